// Peer P-256 public keys: the one check every key from outside passes before
// the platform sees it, and the one way such a key is used (ECDH with our
// private key). Some engines' Web Crypto (WebKitGTK's among them) import a
// point that is not on the curve and then compute on another curve, which
// gives a peer our private key modulo small orders. P-256 has cofactor 1,
// so a point on the curve is all there is to check.
import { b2h, subtle } from './engine.js';

export const INVALID_ADDRESS = 'Ongeldig adres. Heb je het volledige adres geplakt?';

const P = 2n ** 256n - 2n ** 224n + 2n ** 192n + 2n ** 96n - 1n;
const B = 0x5ac635d8aa3a93e7b3ebbd55769886bc651d06b0cc53b0f63bce3c3e27d2604bn;

const int = (bytes) => BigInt(`0x${b2h(bytes)}`);

// The raw uncompressed form 0x04 ‖ x ‖ y of a point on the curve:
// x, y < p and y² = x³ − 3x + b (mod p).
export function onCurve(raw) {
  if (raw?.length !== 65 || raw[0] !== 4) return false;
  const x = int(raw.subarray(1, 33));
  const y = int(raw.subarray(33));
  return x < P && y < P && (y * y - x * x * x + 3n * x - B) % P === 0n;
}

// 32 bytes of ECDH between our private key and a peer's raw public key.
export async function ecdhWith(privateKey, raw) {
  if (!onCurve(raw)) throw new Error(INVALID_ADDRESS);
  const peer = await subtle.importKey('raw', raw, { name: 'ECDH', namedCurve: 'P-256' }, false, []);
  return new Uint8Array(await subtle.deriveBits({ name: 'ECDH', public: peer }, privateKey, 256));
}
