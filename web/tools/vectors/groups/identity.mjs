// An identity from its secrets: the P-256 scalar gives the public key, its
// SHA-256 the identity hash, the hash the nick and the avatar hint; with the
// ML-KEM-768 key from a 64-byte seed they make the exact bundle text. And
// addresses as a peer reads them.
import { engine, identity, conversations } from '../page.mjs';
import { hexFor } from '../scripted-crypto.mjs';
import { buildParty } from '../parties.mjs';
import { outcomeOf as outcome } from '../vector-file.mjs';

const { b2h, h2b, sha256 } = engine;

export const file = 'identity.json';

export async function run(type, inputs) {
  if (type === 'Identity') {
    const party = await buildParty(inputs.scalar, inputs.mlkemSeed);
    const raw = new Uint8Array(await engine.subtle.exportKey('raw', party.myKP.publicKey));
    return {
      result: 'valid',
      outputs: {
        publicKey: b2h(raw),
        hash: b2h(party.myIdentityHash),
        nick: party.myNick,
        avatarHint: identity.avatarHint(party.myIdentityHash),
        mlkemPublicKeySha256: party.myMLK ? b2h(await sha256(party.myMLK.publicKey)) : null,
        bundle: party.myBundle,
      },
    };
  }
  if (type === 'Nick') return { result: 'valid', outputs: { nick: identity.nickFromHash(h2b(inputs.hash)) } };
  if (type === 'Address') {
    return outcome(async () => {
      const a = conversations.parseAddress(inputs.text);
      return { publicKey: b2h(a.key), named: a.named, mlkem: a.mlkem !== null, requestBundle: a.requestBundle };
    });
  }
  if (type === 'QrNumber') return { result: 'valid', outputs: { number: conversations.keysAsNumber(inputs.ecdh, inputs.mlkem) } };
  throw new Error(`unknown test type ${type}`);
}

// Hashes chosen to give each of the five nick forms (byte 16 mod 5).
const hashWithForm = (form, n) => {
  const h = h2b(hexFor(`nick/${form}/${n}`, 32));
  h[16] = form + 5 * n;
  return b2h(h);
};

const SCALAR = hexFor('identity/scalar/1', 32);
const SEED = hexFor('identity/seed/1', 64);
const PUB = '046b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c2964fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5';
const PUB_EDITED = `${PUB.slice(0, 128)}f6`; // no longer on the curve

export const spec = {
  algorithm: 'KELDORIX-IDENTITY',
  header: [
    'An identity is a P-256 scalar and a 64-byte ML-KEM-768 seed d ‖ z (FIPS 203 key generation).',
    'publicKey is the raw uncompressed point (65 bytes); hash = SHA-256(publicKey); avatarHint = hex of hash[0..8); the nick comes from hash[16..27).',
    'bundle is the exact JSON text {"ecdh","nick","mlkem"} in that member order, no white space; a classic identity has no "mlkem".',
    'Address tests: how a pasted address (bundle, QR number or bare key) is read; refusals carry the exact error text.',
  ],
  notes: {
    Classic: { bugType: 'FUNCTIONALITY', description: 'No ML-KEM implementation: the bundle has no mlkem member.' },
    NickForm: { bugType: 'FUNCTIONALITY', description: 'One of the five nick forms (byte 16 of the hash mod 5), cut to 15 characters.' },
    InvalidAddress: { bugType: 'MODIFIED_PARAMETER', description: 'The text yields no point on P-256.' },
  },
  groups: [
    {
      type: 'Identity',
      note: 'inputs: scalar (hex), mlkemSeed (hex, 64 bytes, or null); outputs: publicKey, hash, nick, avatarHint, mlkemPublicKeySha256, bundle',
      cases: [
        { comment: 'identity with ML-KEM-768', inputs: { scalar: SCALAR, mlkemSeed: SEED } },
        { comment: 'another identity with ML-KEM-768', inputs: { scalar: hexFor('identity/scalar/2', 32), mlkemSeed: hexFor('identity/seed/2', 64) } },
        { comment: 'scalar 1: the public key is the generator', inputs: { scalar: `${'00'.repeat(31)}01`, mlkemSeed: hexFor('identity/seed/3', 64) } },
        { comment: 'classic identity, no ML-KEM', flags: ['Classic'], inputs: { scalar: SCALAR, mlkemSeed: null } },
      ],
    },
    {
      type: 'Nick',
      note: 'inputs: hash (hex, 32 bytes); outputs: nick',
      cases: [0, 1, 2, 3, 4].flatMap((form) => [0, 1].map((n) => ({
        comment: `form ${form}, hash ${n + 1}`, flags: ['NickForm'], inputs: { hash: hashWithForm(form, n) },
      }))),
    },
    {
      type: 'Address',
      note: 'inputs: text; outputs: publicKey, named, mlkem (whether a valid ML-KEM-768 key came with it), requestBundle; or the error',
      cases: [
        { comment: 'bare key', inputs: { text: PUB } },
        { comment: 'bare key in capitals with white space', inputs: { text: ` ${PUB.slice(0, 60).toUpperCase()}\n${PUB.slice(60)} ` } },
        { comment: 'bundle with a nick', inputs: { text: JSON.stringify({ ecdh: PUB, nick: 'Stil_Vos10' }) } },
        { comment: 'bundle with an invalid nick and an extra member', inputs: { text: JSON.stringify({ ecdh: PUB, nick: '<b>x</b>', extra: 1 }) } },
        { comment: 'bundle with a wrong-size mlkem: counts as absent', inputs: { text: JSON.stringify({ ecdh: PUB, mlkem: 'ab'.repeat(10) }) } },
        { comment: 'QR number of a bare key', inputs: { text: BigInt(`0x${PUB}`).toString() } },
        { comment: 'point not on the curve', flags: ['InvalidAddress'], inputs: { text: PUB_EDITED } },
        { comment: 'compressed point', flags: ['InvalidAddress'], inputs: { text: `02${PUB.slice(2, 66)}` } },
        { comment: 'empty text', flags: ['InvalidAddress'], inputs: { text: '' } },
        { comment: 'JSON without ecdh', flags: ['InvalidAddress'], inputs: { text: '{"nick":"Stil_Vos10"}' } },
      ],
    },
    {
      type: 'QrNumber',
      note: 'inputs: ecdh (hex), mlkem (hex or empty); outputs: number (decimal text)',
      cases: [{ comment: 'bare key', inputs: { ecdh: PUB, mlkem: '' } }],
    },
  ],
};
