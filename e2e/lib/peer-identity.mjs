// Another client's P-256 identity, as tests play it over the relay: its raw
// key, the avatar hint and address hash it announces (the first 8 bytes of
// the key's SHA-256), the nick the key derives, and the room the page would
// derive with it.
import { createECDH, createHash, hkdfSync } from 'node:crypto';
import { nickFromHash } from '../../web/src/core/identity.js';

const sha256 = (bytes) => createHash('sha256').update(bytes).digest();
const hkdf = (secret, info, length = 32) => Buffer.from(hkdfSync('sha256', secret, Buffer.alloc(32), info, length));

// The name and hint a raw public key gives its owner.
export function keyFacts(raw) {
  const hash = sha256(raw);
  return { hex: Buffer.from(raw).toString('hex'), hint: hash.subarray(0, 8).toString('hex'), nick: nickFromHash(hash) };
}

export function peerIdentity() {
  const ecdh = createECDH('prime256v1');
  ecdh.generateKeys();
  return { ecdh, ...keyFacts(ecdh.getPublicKey()) };
}

// The room (chat id) of the conversation two keys make, from their shared
// ECDH x coordinate.
export function roomOf(sharedX) {
  const master = hkdf(sharedX, 'keldorix-master-v1');
  return hkdf(hkdf(master, 'keldorix-chat-id-v2'), 'keldorix-chat-id-v1', 8).toString('hex');
}
