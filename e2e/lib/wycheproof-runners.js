// Runs in a browser page, on the page's own engine: one runner per kind of
// Wycheproof file (wycheproof.mjs prepares the cases and judges the
// answers). Each case answers { output } (hex), { error } (the page
// refused it) or { fault } (the page's own checks disagree).
import { aesDec, b2h, getML, h2b, hkdf, kemKeyOK, subtle } from '../../web/src/core/engine.js';
import { ecdhWith } from '../../web/src/core/p256.js';

const bytes = (hex) => (hex ? h2b(hex) : new Uint8Array(0));
const ML = () => getML();

const RUNNERS = {
  // Decryption (tag checked) under the page's AES-256-GCM.
  aesGcm: async ({ key, iv, ct, tag, aad }) => b2h(await aesDec(bytes(key), bytes(iv), bytes(ct + tag), bytes(aad))),

  // The page's HKDF-SHA-256: fixed zero salt, a text label as info.
  hkdf: async ({ ikm, info, size }) => b2h(await hkdf(bytes(ikm), info, size)),

  // The page's one way of using a peer's P-256 key: the on-curve check,
  // then the platform's import and ECDH with our private key.
  ecdh: async ({ jwk, raw }) => {
    const mine = await subtle.importKey('jwk', jwk, { name: 'ECDH', namedCurve: 'P-256' }, false, ['deriveBits']);
    return b2h(await ecdhWith(mine, bytes(raw)));
  },

  mlkemKeygen: async ({ seed }) => {
    const { publicKey, secretKey } = ML().keygen(bytes(seed));
    return b2h(publicKey) + b2h(secretKey);
  },

  // The page checks every key a peer sends (kemKeyOK) and noble checks it
  // again when encapsulating: both must agree.
  mlkemEncaps: async ({ ek, m }) => {
    const checked = kemKeyOK(bytes(ek));
    let made;
    try {
      made = ML().encapsulate(bytes(ek), bytes(m));
    } catch (error) {
      if (checked) return { fault: `kemKeyOK takes a key encapsulate refuses (${error.message})` };
      throw error;
    }
    if (!checked) return { fault: 'kemKeyOK refuses a key encapsulate takes' };
    return b2h(made.cipherText) + b2h(made.sharedSecret);
  },

  mlkemDecaps: async ({ dk, c }) => b2h(ML().decapsulate(bytes(c), bytes(dk))),

  mlkemSeedDecaps: async ({ seed, c }) => {
    const { publicKey, secretKey } = ML().keygen(bytes(seed));
    return b2h(publicKey) + b2h(ML().decapsulate(bytes(c), secretKey));
  },
};

// batch: [{ file, runner, cases: [{ tcId, refused?, ...arguments }] }]
// → { file: [{ tcId, output | error | fault | refused }] }
async function runBatch(batch) {
  const answers = {};
  for (const { file, runner, cases } of batch) {
    const run = RUNNERS[runner];
    answers[file] = [];
    for (const c of cases) {
      let answer;
      if (c.refused) {
        answer = { refused: c.refused };
      } else {
        try {
          const out = await run(c);
          answer = typeof out === 'string' ? { output: out } : out;
        } catch (error) {
          answer = { error: String(error?.message ?? error) };
        }
      }
      answers[file].push({ tcId: c.tcId, ...answer });
    }
  }
  return answers;
}

globalThis.kdxWycheproof = runBatch;
