// The page's crypto engine: hex, randomness, text checks, HKDF-SHA-256,
// SHA-256, the chain step, AES-256-GCM, block padding, safety numbers, chat
// ids and the ML-KEM-768 wrappers. Stateless; runs on the platform's Web
// Crypto and on the ML-KEM-768 implementation carried in the page.
import { ml_kem768 } from '@noble/post-quantum/ml-kem.js';

// The platform methods are taken once, when the page loads, so a script that
// later swaps a method on the shared SubtleCrypto prototype does not reach us.
const platform = globalThis.crypto;
const S = platform.subtle;
export const subtle = Object.freeze({
  importKey: S.importKey.bind(S),
  exportKey: S.exportKey.bind(S),
  generateKey: S.generateKey.bind(S),
  deriveBits: S.deriveBits.bind(S),
  digest: S.digest.bind(S),
  encrypt: S.encrypt.bind(S),
  decrypt: S.decrypt.bind(S),
});
const getRandomValues = platform.getRandomValues.bind(platform);

// Packets between KEM steps on a send chain.
export const KEM_IV = 8;

export const DECRYPT_FAILED = 'Ontsleutelen mislukt — controleer of je het goede pakket hebt geplakt.';
export const BAD_PADDING = 'Ongeldige padding';
export const CORRUPT_PADDING = 'Padding corrupt';

const encoder = new TextEncoder();
export const utf8 = (text) => encoder.encode(text);

// ---- hex ------------------------------------------------------------------
// One pass over byte arrays: a file packet holds up to about 14 MB of
// ciphertext, which text built pair by pair takes seconds to write or read.

const DIGITS = utf8('0123456789abcdef');
const NIBBLE = new Int8Array(128).fill(-1);
for (let i = 0; i < 16; i++) {
  NIBBLE[DIGITS[i]] = i;
  if (i > 9) NIBBLE[DIGITS[i] - 32] = i; // A-F
}
// Pure ASCII: the UTF-8 decoder's fast path.
const ascii = new TextDecoder();

export function b2h(bytes) {
  const out = new Uint8Array(bytes.length * 2);
  for (let i = 0; i < bytes.length; i++) {
    out[2 * i] = DIGITS[bytes[i] >> 4];
    out[2 * i + 1] = DIGITS[bytes[i] & 15];
  }
  return ascii.decode(out);
}

const nibble = (c) => (c < 128 ? NIBBLE[c] : -1);

// A pair that is not two hex digits reads as 0; callers check lengths or let
// the next cryptographic step refuse the bytes.
export function h2b(text) {
  if (typeof text !== 'string') return null;
  const s = /\s/.test(text) ? text.replace(/\s+/g, '') : text;
  const n = s.length >> 1;
  if (n === 0) return null;
  const out = new Uint8Array(n);
  for (let i = 0; i < n; i++) {
    const hi = nibble(s.charCodeAt(2 * i));
    const lo = nibble(s.charCodeAt(2 * i + 1));
    out[i] = hi < 0 || lo < 0 ? 0 : (hi << 4) | lo;
  }
  return out;
}

export function isHex(value, length) {
  return typeof value === 'string' && value.length === length && /^[0-9a-fA-F]*$/.test(value);
}

// ---- randomness and text ----------------------------------------------------

// getRandomValues fills at most 65,536 bytes per call.
export function rnd(n) {
  const out = new Uint8Array(n);
  for (let i = 0; i < n; i += 65536) getRandomValues(out.subarray(i, Math.min(n, i + 65536)));
  return out;
}

const ENTITIES = { '<': '&lt;', '>': '&gt;', '&': '&amp;', '"': '&quot;', "'": '&#39;', '`': '&#96;' };

export function san(value, max = 50) {
  if (typeof value !== 'string') return '';
  return value.replace(/[<>&"'`]/g, (c) => ENTITIES[c]).slice(0, max);
}

export function validNick(value) {
  return typeof value === 'string' && /^[A-Za-z0-9_\-.!~@#+ ]{1,20}$/.test(value);
}

// ---- digests and key derivation --------------------------------------------

const HKDF_SALT = new Uint8Array(32);

export async function hkdf(secret, info, length = 32) {
  const ikm = await subtle.importKey('raw', secret, 'HKDF', false, ['deriveBits']);
  const bits = await subtle.deriveBits(
    { name: 'HKDF', hash: 'SHA-256', salt: HKDF_SALT, info: utf8(info) },
    ikm,
    length * 8,
  );
  return new Uint8Array(bits);
}

export async function sha256(bytes) {
  return new Uint8Array(await subtle.digest('SHA-256', bytes));
}

// One step of a chain. The message key comes from the chain key alone; a KEM
// secret only changes the chain keys after it. Both inputs are wiped.
export async function ratchet(ck, kem) {
  let material = ck;
  if (kem) {
    material = new Uint8Array(ck.length + kem.length);
    material.set(ck);
    material.set(kem, ck.length);
  }
  try {
    const nextCK = await hkdf(material, kem ? 'kem-ratchet' : 'chain');
    const msgKey = await hkdf(ck, 'msg');
    return { nextCK, msgKey };
  } finally {
    ck.fill(0);
    if (kem) {
      kem.fill(0);
      material.fill(0);
    }
  }
}

// ---- AES-256-GCM ------------------------------------------------------------

const gcm = (iv, ad) => (ad ? { name: 'AES-GCM', iv, additionalData: ad } : { name: 'AES-GCM', iv });

async function importMessageKey(key, usage) {
  try {
    return await subtle.importKey('raw', key, { name: 'AES-GCM' }, false, [usage]);
  } finally {
    key.fill(0);
  }
}

export async function aesEnc(key, plaintext, ad) {
  const iv = rnd(12);
  const k = await importMessageKey(key, 'encrypt');
  const ct = new Uint8Array(await subtle.encrypt(gcm(iv, ad), k, plaintext));
  return { iv, ct };
}

export async function aesDec(key, iv, ct, ad) {
  const k = await importMessageKey(key, 'decrypt');
  try {
    return new Uint8Array(await subtle.decrypt(gcm(iv, ad), k, ct));
  } catch {
    throw new Error(DECRYPT_FAILED);
  }
}

// ---- padding ----------------------------------------------------------------

export function pad32(bytes) {
  const p = 32 - (bytes.length % 32);
  const out = new Uint8Array(bytes.length + p);
  out.set(bytes);
  out.fill(p, bytes.length);
  return out;
}

export function unpad32(bytes) {
  const p = bytes.length ? bytes[bytes.length - 1] : 0;
  if (p < 1 || p > 32) throw new Error(BAD_PADDING);
  // Fewer than p bytes cannot hold p bytes of padding.
  if (p > bytes.length) throw new Error(CORRUPT_PADDING);
  for (let i = bytes.length - p; i < bytes.length; i++) {
    if (bytes[i] !== p) throw new Error(CORRUPT_PADDING);
  }
  return bytes.slice(0, bytes.length - p);
}

// ---- conversation-derived values --------------------------------------------

export async function safetyNums(secret) {
  const h = await sha256(secret);
  const groups = [];
  for (let i = 0; i < 8; i++) {
    const v = h[4 * i] * 65536 + h[4 * i + 1] * 256 + h[4 * i + 2];
    groups.push(String(v % 100000).padStart(5, '0'));
  }
  return groups;
}

// The caller keeps its key: we derive from a copy and wipe only the copy.
export async function chatIdFrom(key) {
  const copy = key.slice();
  try {
    return b2h(await hkdf(copy, 'keldorix-chat-id-v1', 8));
  } finally {
    copy.fill(0);
  }
}

// ---- ML-KEM-768 ---------------------------------------------------------------

// FIPS 203 sizes for ML-KEM-768, in bytes; hex text takes twice as many digits.
export const ML_PUB_BYTES = 1184;
export const ML_SK_BYTES = 2400;
export const ML_CT_BYTES = 1088;

// A key pair whose two keys have the sizes of ML-KEM-768.
export const isKemPair = (kp) => kp?.publicKey?.length === ML_PUB_BYTES && kp?.secretKey?.length === ML_SK_BYTES;

// keygen(seed): 64 bytes d ‖ z; encapsulate(publicKey, m): m is 32 bytes.
// The randomness comes from us (the source captured at load), never from
// whatever a later script leaves on `crypto`.
const nobleKEM = Object.freeze({
  keygen: (seed) => ml_kem768.keygen(seed),
  encapsulate: (publicKey, m) => ml_kem768.encapsulate(publicKey, m),
  decapsulate: (cipherText, secretKey) => ml_kem768.decapsulate(cipherText, secretKey),
});

let kemImpl = nobleKEM;

// Replaces the ML-KEM-768 implementation (null: absent). The page carries
// one from the start; this lets an implementation arrive or leave later and
// is how the paths for an identity without ML-KEM are exercised.
export function setML(impl) {
  kemImpl = impl;
}

export function getML() {
  return kemImpl;
}

export function mlOK() {
  try {
    const m = getML();
    return !!m && ['keygen', 'encapsulate', 'decapsulate'].every((f) => typeof m[f] === 'function');
  } catch {
    return false;
  }
}

// Runs `use` on n fresh random bytes and wipes them after.
function withRandom(n, use) {
  const r = rnd(n);
  try {
    return use(r);
  } finally {
    r.fill(0);
  }
}

// A fresh key pair ({publicKey, secretKey}); throws when ML-KEM is absent
// or gives a pair of the wrong size.
export function kemKeygen() {
  const kp = withRandom(64, (seed) => getML().keygen(seed));
  if (!isKemPair(kp)) {
    kp?.secretKey?.fill?.(0);
    throw new Error('ML-KEM-768 key pair of the wrong size');
  }
  return { publicKey: kp.publicKey, secretKey: kp.secretKey };
}

// The encapsulation-key check of FIPS 203: 1,184 bytes whose 768 12-bit
// coefficients are all below q = 3329.
export function kemKeyOK(pk) {
  if (pk?.length !== ML_PUB_BYTES) return false;
  for (let i = 0; i < 1152; i += 3) {
    if ((pk[i] | ((pk[i + 1] & 15) << 8)) > 3328 || ((pk[i + 1] >> 4) | (pk[i + 2] << 4)) > 3328) return false;
  }
  return true;
}

export function kemEncap(publicKeyHex) {
  if (!mlOK() || !publicKeyHex) return null;
  try {
    const pk = h2b(publicKeyHex);
    if (!pk) return null;
    const { cipherText, sharedSecret } = withRandom(32, (m) => getML().encapsulate(pk, m));
    return { ct: b2h(cipherText), ss: sharedSecret };
  } catch {
    return null;
  }
}

export function kemDecap(cipherTextHex, secretKey) {
  if (!mlOK() || !cipherTextHex || !secretKey) return null;
  try {
    const ct = h2b(cipherTextHex);
    if (!ct) return null;
    return getML().decapsulate(ct, secretKey);
  } catch {
    return null;
  }
}
