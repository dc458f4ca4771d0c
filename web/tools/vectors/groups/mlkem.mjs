// ML-KEM-768 as the product uses it: key pairs from a 64-byte seed d ‖ z,
// encapsulation with a 32-byte m, implicit rejection recognised, and the
// choice of the secret key that opens a peer's kemCt.
import { shake256 } from '@noble/hashes/sha3.js';
import { engine, conversations, packets } from '../page.mjs';
import { hexFor, withScriptedRandom } from '../scripted-crypto.mjs';
import { flipDigit as flip } from '../vector-file.mjs';

const { b2h, h2b, kemDecap, kemEncap, kemKeygen, sha256 } = engine;

export const file = 'mlkem.json';

const pairFrom = async (seed) => (await withScriptedRandom(seed, 'mlkem', () => kemKeygen())).value;
const encapsulate = async (publicKeyHex, m) => (await withScriptedRandom(m, 'mlkem', () => kemEncap(publicKeyHex))).value;

// A conversation's key ring: the identity pair, ratchet pairs by seq, and
// the one the peer is known to have used.
async function ring(inputs) {
  const conv = conversations.newConv(1, 'vector');
  conv.identity = { myMLK: await pairFrom(inputs.identitySeed) };
  const bySeq = new Map();
  for (const { seq, seed } of inputs.ratchet) {
    const pair = await pairFrom(seed);
    conversations.addRatchetKey(conv, pair, seq);
    bySeq.set(seq, pair);
  }
  if (inputs.accepted !== null) conversations.acceptKemKey(conv, bySeq.get(inputs.accepted));
  return { conv, bySeq };
}

export async function run(type, inputs) {
  if (type === 'SeedExpansion') {
    const pair = await pairFrom(inputs.seed);
    return { result: 'valid', outputs: { publicKey: b2h(pair.publicKey), secretKeySha256: b2h(await sha256(pair.secretKey)) } };
  }
  if (type === 'Encapsulation') {
    const { ct, ss } = await encapsulate(inputs.publicKey, inputs.m);
    return { result: 'valid', outputs: { ct, ss: b2h(ss) } };
  }
  if (type === 'ImplicitRejection') {
    const pair = await pairFrom(inputs.seed);
    const ct = h2b(inputs.ct);
    const z = pair.secretKey.subarray(pair.secretKey.length - 32);
    const rejection = shake256(new Uint8Array([...z, ...ct]), { dkLen: 32 });
    const conv = conversations.newConv(1, 'vector');
    conv.identity = { myMLK: pair };
    const found = conversations.findKemSecret(conv, inputs.ct);
    const outputs = { decapsulated: b2h(kemDecap(inputs.ct, pair.secretKey)), rejection: b2h(rejection) };
    return found
      ? { result: 'valid', outputs: { ...outputs, ss: b2h(found.ss) } }
      : { result: 'invalid', outputs, error: packets.KEM_FAILED };
  }
  if (type === 'CandidateSelection') {
    const { conv, bySeq } = await ring(inputs);
    const found = conversations.findKemSecret(conv, inputs.kemCt);
    if (!found) return { result: 'invalid', error: packets.KEM_FAILED };
    const seq = [...bySeq].find(([, pair]) => pair === found.pair)?.[0];
    return { result: 'valid', outputs: { taken: seq ?? 'identity', ss: b2h(found.ss) } };
  }
  throw new Error(`unknown test type ${type}`);
}

// Inputs made with the page's own keygen and encapsulation at generation time.
const SEEDS = [1, 2, 3, 4].map((n) => hexFor(`mlkem/seed/${n}`, 64));
const publicKeyOf = async (seed) => b2h((await pairFrom(seed)).publicKey);
const PK = await publicKeyOf(SEEDS[0]);
const CT = (await encapsulate(PK, hexFor('mlkem/m/1', 32))).ct;

const ID_SEED = hexFor('mlkem/ring/identity', 64);
const RATCHET = [8, 16].map((seq) => ({ seq, seed: hexFor(`mlkem/ring/${seq}`, 64) }));
const STRANGER = hexFor('mlkem/ring/stranger', 64);
async function candidate(comment, target, accepted = null, ratchet = RATCHET) {
  const seed = target === 'identity' ? ID_SEED : target === 'stranger' ? STRANGER : ratchet.find((r) => r.seq === target).seed;
  const kemCt = (await encapsulate(await publicKeyOf(seed), hexFor(`mlkem/ring/m/${comment}`, 32))).ct;
  return { comment, inputs: { identitySeed: ID_SEED, ratchet, accepted, target, kemCt } };
}

export const spec = {
  algorithm: 'KELDORIX-MLKEM-768',
  header: [
    'FIPS 203 ML-KEM-768. A key pair comes from 64 random bytes d ‖ z (key generation with the standard expansion G(d ‖ k)); encapsulation takes 32 random bytes m.',
    'Decapsulation with the wrong secret key yields J(z ‖ c) = SHAKE256(z ‖ c, 32): the product takes a candidate only when its result differs from that.',
    'Candidates, newest first: the kept ratchet pairs, then the identity pair until the peer is known to have used a ratchet pair; a used pair wipes the older ones.',
  ],
  notes: {
    ImplicitRejection: { bugType: 'MODIFIED_PARAMETER', description: 'A ciphertext that does not re-encrypt: decapsulation gives the rejection secret, which is refused.' },
    Candidate: { bugType: 'FUNCTIONALITY', description: 'Which of the kept secret keys opens the kemCt.' },
  },
  groups: [
    {
      type: 'SeedExpansion',
      note: 'inputs: seed (d ‖ z); outputs: publicKey, secretKeySha256',
      cases: SEEDS.slice(0, 2).map((seed, i) => ({ comment: `seed ${i + 1}`, inputs: { seed } })),
    },
    {
      type: 'Encapsulation',
      note: 'inputs: publicKey, m; outputs: ct, ss',
      cases: [1, 2].map((n) => ({ comment: `m ${n}`, inputs: { publicKey: PK, m: hexFor(`mlkem/m/${n}`, 32) } })),
    },
    {
      type: 'ImplicitRejection',
      note: 'inputs: seed of the receiving pair, ct; outputs: decapsulated, rejection (J(z ‖ c)), ss when taken',
      cases: [
        { comment: 'intact ciphertext: taken', inputs: { seed: SEEDS[0], ct: CT } },
        { comment: 'first byte changed', flags: ['ImplicitRejection'], inputs: { seed: SEEDS[0], ct: flip(CT, 0) } },
        { comment: 'last byte changed', flags: ['ImplicitRejection'], inputs: { seed: SEEDS[0], ct: flip(CT, CT.length - 1) } },
        { comment: 'made for another key', flags: ['ImplicitRejection'], inputs: { seed: SEEDS[1], ct: CT } },
      ],
    },
    {
      type: 'CandidateSelection',
      note: 'inputs: identitySeed, ratchet [{seq, seed}], accepted (seq of the pair the peer used, or null), target (what the kemCt was made for), kemCt; outputs: taken (seq or "identity"), ss',
      cases: [
        await candidate('identity pair only', 'identity', null, []),
        await candidate('identity pair while ratchet pairs are kept', 'identity'),
        await candidate('ratchet pair 8', 8),
        await candidate('ratchet pair 16', 16),
        await candidate('pair 8 used: pair 16 still offered', 16, 8),
        await candidate('pair 16 used: the identity pair no longer offered', 'identity', 16),
        await candidate('pair 16 used: pair 8 wiped', 8, 16),
        await candidate('a key that is none of ours', 'stranger'),
      ].map((c) => ({ ...c, flags: ['Candidate'] })),
    },
  ],
};
