// AES-256-GCM as packets use it: the plaintext padded to a multiple of 32
// bytes, the associated data "keldorix:" seq ":" type, a 12-byte IV.
import { engine } from '../page.mjs';
import { hexFor, withScriptedRandom } from '../scripted-crypto.mjs';
import { flipDigit as flip, outcomeOf as outcome } from '../vector-file.mjs';

const { aesDec, aesEnc, b2h, h2b, pad32, unpad32, utf8 } = engine;

export const file = 'aead_packet.json';

const ad = (seq, type) => `keldorix:${seq}:${type}`;
const text = (bytes) => new TextDecoder().decode(bytes);

export async function run(type, inputs, label) {
  if (type === 'PacketSeal') {
    const { value, random } = await withScriptedRandom(inputs.random, label, () =>
      aesEnc(h2b(inputs.key), pad32(utf8(inputs.plaintext)), utf8(ad(inputs.seq, inputs.type))));
    const padded = pad32(utf8(inputs.plaintext));
    return {
      inputs: { ...inputs, random },
      result: 'valid',
      outputs: { ad: ad(inputs.seq, inputs.type), padded: b2h(padded), iv: b2h(value.iv), ct: b2h(value.ct) },
    };
  }
  if (type === 'PacketOpen') {
    return outcome(async () => {
      const padded = await aesDec(h2b(inputs.key), h2b(inputs.iv), h2b(inputs.ct), utf8(ad(inputs.seq, inputs.type)));
      return { plaintext: text(unpad32(padded)) };
    });
  }
  if (type === 'Padding') return outcome(async () => ({ padded: b2h(pad32(h2b(inputs.bytes) ?? new Uint8Array(0))) }));
  if (type === 'Unpadding') return outcome(async () => ({ bytes: b2h(unpad32(h2b(inputs.padded) ?? new Uint8Array(0))) }));
  throw new Error(`unknown test type ${type}`);
}

// A sealed packet body made outside the page's packet code (for bodies it
// would never make: bad padding); plain GCM, tag appended.
async function seal(keyHex, ivHex, plainHex, adText) {
  const key = await engine.subtle.importKey('raw', h2b(keyHex), { name: 'AES-GCM' }, false, ['encrypt']);
  const plain = h2b(plainHex) ?? new Uint8Array(0);
  return b2h(new Uint8Array(await engine.subtle.encrypt({ name: 'AES-GCM', iv: h2b(ivHex), additionalData: utf8(adText) }, key, plain)));
}

const KEY = hexFor('aead/key', 32);
const IV = hexFor('aead/iv', 12);
const padHex = (s) => b2h(pad32(utf8(s)));
const GOOD = await seal(KEY, IV, padHex('hallo amice'), ad(5, 'text'));
const open = (comment, flags, fields) => ({ comment, flags, inputs: { key: KEY, iv: IV, ct: GOOD, seq: 5, type: 'text', ...fields } });
const badPad = async (comment, plainHex) => open(comment, ['BadPadding'], { ct: await seal(KEY, IV, plainHex, ad(5, 'text')) });

export const spec = {
  algorithm: 'KELDORIX-AEAD-PACKET',
  header: [
    'AES-256-GCM with 12-byte IV and 16-byte tag appended to the ciphertext; associated data is the UTF-8 text "keldorix:<seq>:<type>" (seq in decimal).',
    'The plaintext is padded with p bytes of value p (1 ≤ p ≤ 32) so that its length is a multiple of 32.',
    'A refusal carries the exact error text the receiver shows.',
  ],
  notes: {
    Tampered: { bugType: 'AUTH_BYPASS', description: 'The ciphertext or its tag was changed: authentication fails.' },
    AdMismatch: { bugType: 'AUTH_BYPASS', description: 'seq or type differ from what was sealed: the associated data binds them.' },
    BadPadding: { bugType: 'MODIFIED_PARAMETER', description: 'Authentic, but the plaintext does not end in valid padding.' },
  },
  groups: [
    {
      type: 'PacketSeal',
      note: 'inputs: key, seq, type, plaintext (text), random (the IV drawn); outputs: ad, padded, iv, ct (ciphertext ‖ tag)',
      cases: [
        { comment: 'text at seq 0', inputs: { key: KEY, seq: 0, type: 'text', plaintext: 'hallo' } },
        { comment: 'empty text: one block of padding', inputs: { key: KEY, seq: 1, type: 'text', plaintext: '' } },
        { comment: '31 bytes: one byte of padding', inputs: { key: KEY, seq: 2, type: 'text', plaintext: 'a'.repeat(31) } },
        { comment: '32 bytes: a whole block of padding', inputs: { key: KEY, seq: 3, type: 'text', plaintext: 'b'.repeat(32) } },
        { comment: 'non-ASCII text (UTF-8)', inputs: { key: KEY, seq: 8, type: 'text', plaintext: 'één 🔐 bericht' } },
        { comment: 'file type at a large seq', inputs: { key: KEY, seq: 9007199254740991, type: 'file', plaintext: '{"name":"a.txt","mime":"text/plain","size":1,"data":"YQ=="}' } },
      ],
    },
    {
      type: 'PacketOpen',
      note: 'inputs: key, iv, ct, seq, type; outputs: plaintext (text) or the error',
      cases: [
        open('authentic text at seq 5', []),
        open('last tag bit flipped', ['Tampered'], { ct: flip(GOOD, GOOD.length - 1) }),
        open('first ciphertext byte changed', ['Tampered'], { ct: flip(GOOD, 0) }),
        open('seq 6 instead of 5', ['AdMismatch'], { seq: 6 }),
        open('type file instead of text', ['AdMismatch'], { type: 'file' }),
        open('IV changed', ['Tampered'], { iv: flip(IV, 3) }),
        await badPad('last byte 0', `${'61'.repeat(31)}00`),
        await badPad('last byte 33', `${'61'.repeat(31)}21`),
        await badPad('last byte 3, byte before it 2', `${'61'.repeat(29)}020303`),
        await badPad('empty plaintext', ''),
      ],
    },
    {
      type: 'Padding',
      note: 'inputs: bytes (hex); outputs: padded',
      cases: [0, 1, 31, 32, 33].map((n) => ({ comment: `${n} bytes`, inputs: { bytes: '5a'.repeat(n) } })),
    },
    {
      type: 'Unpadding',
      note: 'inputs: padded (hex); outputs: bytes or the error',
      cases: [
        { comment: 'one byte of padding', inputs: { padded: `${'5a'.repeat(31)}01` } },
        { comment: 'a whole block of padding', inputs: { padded: '20'.repeat(32) } },
        { comment: 'value 0', flags: ['BadPadding'], inputs: { padded: '00'.repeat(32) } },
        { comment: 'value 33', flags: ['BadPadding'], inputs: { padded: '21'.repeat(32) } },
        { comment: 'inconsistent bytes', flags: ['BadPadding'], inputs: { padded: `${'5a'.repeat(29)}010303` } },
        { comment: 'more padding than bytes', flags: ['BadPadding'], inputs: { padded: '0505' } },
      ],
    },
  ],
};
