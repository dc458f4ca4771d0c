// Randomness the vectors can replay. The page's engine takes
// `globalThis.crypto` once, when it loads; installing this first hands it a
// crypto object whose random bytes come from a script, and whose P-256 key
// generation draws its private scalar from that script too. Everything else
// goes to the platform's own Web Crypto.
//
// A run either records (bytes from a labelled SHA-256 stream, kept in order)
// or replays (exactly the bytes a vector lists; drawing more is an error).
import { createECDH, createHash, webcrypto } from 'node:crypto';

const real = webcrypto;
let source = null;

const hex = (bytes) => Buffer.from(bytes).toString('hex');
const b64u = (bytes) => Buffer.from(bytes).toString('base64url');

// An endless stream of bytes from a label: SHA-256(label ‖ counter) blocks.
function labelledStream(label) {
  let counter = 0;
  let block = new Uint8Array(0);
  return (n) => {
    const out = new Uint8Array(n);
    let filled = 0;
    while (filled < n) {
      if (block.length === 0) {
        block = new Uint8Array(createHash('sha256').update(`${label}/${counter++}`).digest());
      }
      const take = Math.min(block.length, n - filled);
      out.set(block.subarray(0, take), filled);
      block = block.subarray(take);
      filled += take;
    }
    return out;
  };
}

function draw(n) {
  if (!source) throw new Error('random bytes drawn outside a scripted run');
  return source(n);
}

function getRandomValues(array) {
  const bytes = new Uint8Array(array.buffer, array.byteOffset, array.byteLength);
  bytes.set(draw(bytes.length));
  return array;
}

// A P-256 key pair whose scalar is the next 32 scripted bytes.
export async function p256FromScalar(scalar, extractable = false) {
  const ecdh = createECDH('prime256v1');
  ecdh.setPrivateKey(Buffer.from(scalar));
  const raw = new Uint8Array(ecdh.getPublicKey());
  const jwk = { kty: 'EC', crv: 'P-256', d: b64u(scalar), x: b64u(raw.subarray(1, 33)), y: b64u(raw.subarray(33)) };
  const P256 = { name: 'ECDH', namedCurve: 'P-256' };
  const privateKey = await real.subtle.importKey('jwk', jwk, P256, extractable, ['deriveBits']);
  const publicKey = await real.subtle.importKey('raw', raw, P256, true, []);
  return { publicKey, privateKey, raw };
}

const subtle = {
  importKey: (...a) => real.subtle.importKey(...a),
  exportKey: (...a) => real.subtle.exportKey(...a),
  deriveBits: (...a) => real.subtle.deriveBits(...a),
  digest: (...a) => real.subtle.digest(...a),
  encrypt: (...a) => real.subtle.encrypt(...a),
  decrypt: (...a) => real.subtle.decrypt(...a),
  async generateKey(algorithm, extractable, usages) {
    if (algorithm?.name === 'ECDH' && algorithm.namedCurve === 'P-256') {
      const { publicKey, privateKey } = await p256FromScalar(draw(32), extractable);
      return { publicKey, privateKey };
    }
    return real.subtle.generateKey(algorithm, extractable, usages);
  },
};

// Must run before the page's engine is imported.
export function installScriptedCrypto() {
  Object.defineProperty(globalThis, 'crypto', {
    value: { subtle, getRandomValues, randomUUID: () => real.randomUUID() },
    configurable: true,
    enumerable: true,
  });
}

// Runs `task` with scripted randomness. `random`: hex of the bytes to hand
// out (replay), or undefined to record from a stream named by `label`.
// Answers the task's value and the hex of every byte drawn, in order.
export async function withScriptedRandom(random, label, task) {
  const drawn = [];
  let next;
  if (random === undefined) {
    next = labelledStream(label);
  } else {
    const bytes = Buffer.from(random, 'hex');
    let at = 0;
    next = (n) => {
      if (at + n > bytes.length) throw new Error(`the script ran out of random bytes at ${at} + ${n}`);
      const out = new Uint8Array(bytes.subarray(at, at + n));
      at += n;
      return out;
    };
  }
  source = (n) => {
    const out = next(n);
    drawn.push(hex(out));
    return out;
  };
  try {
    const value = await task();
    return { value, random: drawn.join('') };
  } finally {
    source = null;
  }
}

// Deterministic bytes for fixed inputs (keys, seeds) named by a label.
export const bytesFor = (label, n) => labelledStream(label)(n);
export const hexFor = (label, n) => hex(bytesFor(label, n));
