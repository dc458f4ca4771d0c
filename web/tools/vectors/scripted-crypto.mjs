// Randomness the vectors can replay. The page's engine takes
// `globalThis.crypto` once, when it loads; installing this first hands it a
// crypto object whose random bytes come from a script, and whose P-256 key
// generation draws its private scalar from that script too. Everything else
// goes to the platform's own Web Crypto.
//
// A run either records (bytes from a labelled SHA-256 stream, kept in order)
// or replays (exactly the bytes a vector lists; drawing more is an error).
// Nothing here needs Node: the same module runs in a browser.
import { sha256 } from '@noble/hashes/sha2.js';

const real = globalThis.crypto;
let source = null;

const hex = (bytes) => Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
const fromHex = (text) => Uint8Array.from(text.match(/../g) ?? [], (pair) => parseInt(pair, 16));
const fromB64u = (text) => Uint8Array.from(atob(text.replace(/-/g, '+').replace(/_/g, '/')), (c) => c.charCodeAt(0));
const utf8 = (text) => new TextEncoder().encode(text);

// An endless stream of bytes from a label: SHA-256(label ‖ counter) blocks.
function labelledStream(label) {
  let counter = 0;
  let block = new Uint8Array(0);
  return (n) => {
    const out = new Uint8Array(n);
    let filled = 0;
    while (filled < n) {
      if (block.length === 0) {
        block = sha256(utf8(`${label}/${counter++}`));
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

// PKCS #8 of a P-256 private key given by its scalar alone (no public key):
// the platform computes the public key on import.
const PKCS8_HEAD = fromHex('3041020100301306072a8648ce3d020106082a8648ce3d030107042730250201010420');

// The P-256 key pair of a scalar (32 bytes).
export async function p256FromScalar(scalar, extractable = false) {
  const P256 = { name: 'ECDH', namedCurve: 'P-256' };
  const pkcs8 = new Uint8Array(PKCS8_HEAD.length + 32);
  pkcs8.set(PKCS8_HEAD);
  pkcs8.set(scalar, PKCS8_HEAD.length);
  const open = await real.subtle.importKey('pkcs8', pkcs8, P256, true, ['deriveBits']);
  const jwk = await real.subtle.exportKey('jwk', open);
  const raw = new Uint8Array(65);
  raw[0] = 4;
  raw.set(fromB64u(jwk.x), 1);
  raw.set(fromB64u(jwk.y), 33);
  const privateKey = extractable ? open : await real.subtle.importKey('jwk', jwk, P256, false, ['deriveBits']);
  const publicKey = await real.subtle.importKey('raw', raw, P256, true, []);
  return { publicKey, privateKey, raw };
}

// The last AES-GCM plaintext sealed and opened, copied before the page
// wipes its own: the exact bytes a packet carries, padding included.
export const lastAead = { sealed: null, opened: null };
const copyOf = (data) => (ArrayBuffer.isView(data)
  ? new Uint8Array(data.buffer.slice(data.byteOffset, data.byteOffset + data.byteLength))
  : new Uint8Array(data.slice(0)));

const subtle = {
  importKey: (...a) => real.subtle.importKey(...a),
  exportKey: (...a) => real.subtle.exportKey(...a),
  deriveBits: (...a) => real.subtle.deriveBits(...a),
  digest: (...a) => real.subtle.digest(...a),
  encrypt(algorithm, key, data) {
    if (algorithm?.name === 'AES-GCM') lastAead.sealed = copyOf(data);
    return real.subtle.encrypt(algorithm, key, data);
  },
  async decrypt(algorithm, key, data) {
    const opened = await real.subtle.decrypt(algorithm, key, data);
    if (algorithm?.name === 'AES-GCM') lastAead.opened = copyOf(opened);
    return opened;
  },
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
    const bytes = fromHex(random);
    let at = 0;
    next = (n) => {
      if (at + n > bytes.length) throw new Error(`the script ran out of random bytes at ${at} + ${n}`);
      const out = bytes.slice(at, at + n);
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
