// The host's eleven bridge commands: arguments → the exact value or error
// text, with the random bytes a command draws scripted. Values come from the
// page's engine where it computes the same thing (hashes, HKDF, AES-GCM,
// ECDH, ML-KEM encapsulation); refusal texts are the host's own words, as
// docs/bridge.md gives them. The page calls none of these commands, so only
// the host's side (C++) reproduces this file.
import { readFileSync } from 'node:fs';
import { engine, p256 } from '../page.mjs';
import { hexFor, p256FromScalar, withScriptedRandom } from '../scripted-crypto.mjs';

const { b2h, h2b, hkdf, kemEncap, kemDecap, sha256, utf8 } = engine;

export const file = 'bridge_commands.json';

const VERSION = /project\(keldorix VERSION ([0-9.]+)/.exec(
  readFileSync(new URL('../../../../CMakeLists.txt', import.meta.url), 'utf8'),
)[1];
const APP_IDENTIFIER = 'app.keldorix.messenger';

// The host's texts.
const ODD = 'Odd number of digits';
const badChar = (c, i) => `Invalid character '${c}' at position ${i}`;
const KEY_SIZE = 'Key moet 32 bytes zijn';
const DECRYPTION_FAILED = 'Decryption failed — wrong key or tampered message';
const HKDF_TOO_LONG = 'HKDF expand failed';
const BAD_ECDH_KEY = 'Invalid key: Ongeldige ECDH public key';
const BAD_KEM_PUBLIC = 'Invalid key: Ongeldige KEM public key';
const BAD_KEM_SECRET = 'Invalid key: Ongeldige KEM secret key';
const BAD_CIPHERTEXT = 'KEM error: Ongeldige ciphertext';
const COUNT = 'a whole number from 0 to 18446744073709551615';

const bytesOf = (hex) => h2b(hex) ?? new Uint8Array(0);
const ad = (seq, type) => utf8(`keldorix:${seq}:${type}`);
const importAes = (key, usage) => engine.subtle.importKey('raw', bytesOf(key), { name: 'AES-GCM' }, false, [usage]);

// What the page's engine says each command answers.
const COMPUTE = {
  sha256_hash: async (a) => b2h(await sha256(bytesOf(a.dataHex))),
  hkdf_derive: async (a) => b2h(await hkdf(bytesOf(a.ikmHex), a.info, a.length)),
  derive_master_key: async (a) => b2h(await hkdf(bytesOf(a.ecdhHex + a.kemHex), 'keldorix-master-v1')),
  async aes_encrypt(a) {
    const iv = engine.rnd(12);
    const key = await importAes(a.keyHex, 'encrypt');
    const ct = await engine.subtle.encrypt({ name: 'AES-GCM', iv, additionalData: ad(a.seq, a.msgType) }, key, utf8(a.plaintext));
    return { nonce: b2h(iv), ciphertext: b2h(new Uint8Array(ct)), seq: a.seq };
  },
  async aes_decrypt(a) {
    const key = await importAes(a.keyHex, 'decrypt');
    const plain = await engine.subtle.decrypt({ name: 'AES-GCM', iv: bytesOf(a.nonce), additionalData: ad(a.seq, a.msgType) }, key, bytesOf(a.ciphertext));
    return new TextDecoder('utf-8', { fatal: true }).decode(plain);
  },
  async ecdh_exchange(a) {
    const ours = await p256FromScalar(engine.rnd(32));
    const shared = await p256.ecdhWith(ours.privateKey, bytesOf(a.theirPublicHex));
    return { our_public: b2h(ours.raw), shared: b2h(shared) };
  },
  kem_encapsulate: async (a) => {
    const { ct, ss } = kemEncap(a.publicKeyHex);
    return { ciphertext: ct, shared_secret: b2h(ss) };
  },
  kem_decapsulate: async (a) => b2h(kemDecap(a.ciphertextHex, bytesOf(a.secretKeyHex))),
  get_relay_config: async (a, inputs) => ({
    relay_url: inputs.relay.url, relay_onion: inputs.relay.onion, version: VERSION, app_identifier: APP_IDENTIFIER,
  }),
};

// The host's key generation expands d alone (G(d)) where the page's follows
// FIPS 203 (G(d ‖ k)): its key pairs cannot come from the page's engine. What
// is fixed instead: the P-256 key, and where the seed's z lands.
const KEYGEN = {
  async generate_identity(random) {
    const ours = await p256FromScalar(h2b(random.slice(0, 64)));
    return { ecdh: b2h(ours.raw), kemZ: random.slice(192) };
  },
  kem_generate: async (random) => ({ kemZ: random.slice(64) }),
};

export async function run(type, inputs, label) {
  if (type === 'Refusal') {
    const { expect, ...stored } = inputs;
    return { inputs: stored, result: 'invalid', error: expect };
  }
  if (type === 'HostKeygen') return { result: 'valid', outputs: await KEYGEN[inputs.command](inputs.random) };
  const { value, random } = await withScriptedRandom(inputs.random, label, () => COMPUTE[inputs.command](inputs.args, inputs));
  return { inputs: { ...inputs, random }, result: 'valid', outputs: { value } };
}

const KEY = hexFor('bridge/key', 32);
const IKM = hexFor('bridge/ikm', 32);
const KEM_SEED = hexFor('bridge/kem-seed', 64);
const KEM_PAIR = (await withScriptedRandom(KEM_SEED, 'bridge', () => engine.kemKeygen())).value;
const KEM_PK = b2h(KEM_PAIR.publicKey);
const KEM_SK = b2h(KEM_PAIR.secretKey);
const KEM_CT = (await withScriptedRandom(hexFor('bridge/m', 32), 'bridge', () => kemEncap(KEM_PK))).value.ct;
const PEER = b2h((await p256FromScalar(h2b(hexFor('bridge/peer', 32)))).raw);
const SEALED = (await withScriptedRandom(hexFor('bridge/iv', 12), 'bridge', () =>
  COMPUTE.aes_encrypt({ keyHex: KEY, plaintext: 'hallo amice', seq: 7, msgType: 'text' }))).value;
const sealedBytes = async (plainHex, seq = 0) => {
  const iv = h2b(hexFor('bridge/iv2', 12));
  const key = await importAes(KEY, 'encrypt');
  const ct = await engine.subtle.encrypt({ name: 'AES-GCM', iv, additionalData: ad(seq, 'text') }, key, h2b(plainHex));
  return { nonce: b2h(iv), ciphertext: b2h(new Uint8Array(ct)) };
};
const NOT_UTF8 = await sealedBytes('ff');
const CUT_UTF8 = await sealedBytes('61e282');

const call = (comment, command, args, extra = {}) => ({ comment, inputs: { command, args, ...extra } });
const refuse = (comment, command, args, expect, random = '') => ({ comment, flags: ['Refused'], inputs: { command, args, random, expect } });
const decryptArgs = (over = {}) => ({ keyHex: KEY, nonce: SEALED.nonce, ciphertext: SEALED.ciphertext, seq: 7, msgType: 'text', ...over });

export const spec = {
  algorithm: 'KELDORIX-BRIDGE-COMMANDS',
  header: [
    'Each test is one call through the host\'s dispatcher: inputs.command, inputs.args (the JSON argument object), inputs.random (the bytes the command draws from the system source, in order).',
    'A valid test answers outputs.value exactly (a JSON value); an invalid one rejects with the exact error text.',
    'get_relay_config answers from the endpoints in inputs.relay; version and app_identifier are the build\'s.',
    'HostKeygen tests: the host expands an ML-KEM seed d ‖ z as G(d) (the page as G(d ‖ k)); the test fixes the P-256 key and the z that ends the secret key, and the checker verifies the key pair\'s layout (dk ‖ ek ‖ H(ek) ‖ z) and that it decapsulates what is encapsulated to it.',
    'Not reproduced on the page: the page calls none of these commands.',
  ],
  notes: {
    Refused: { bugType: 'MODIFIED_PARAMETER', description: 'The call is refused with the host\'s exact text.' },
    HostKeygen: { bugType: 'FUNCTIONALITY', description: 'Key generation from scripted randomness; see the header.' },
  },
  groups: [
    {
      type: 'Call',
      note: 'inputs: command, args, random; outputs: value',
      cases: [
        call('sha256_hash of two bytes', 'sha256_hash', { dataHex: '00ff' }),
        call('sha256_hash of nothing', 'sha256_hash', { dataHex: '' }),
        call('sha256_hash in capitals', 'sha256_hash', { dataHex: 'ABCDEF' }),
        call('hkdf_derive under the master label', 'hkdf_derive', { ikmHex: IKM, info: 'keldorix-master-v1', length: 32 }),
        call('hkdf_derive, 8 bytes under the chat-id label', 'hkdf_derive', { ikmHex: IKM, info: 'keldorix-chat-id-v1', length: 8 }),
        call('hkdf_derive, 100 bytes', 'hkdf_derive', { ikmHex: IKM, info: 'msg', length: 100 }),
        call('derive_master_key of ecdh ‖ kem', 'derive_master_key', { ecdhHex: IKM, kemHex: KEY }),
        call('aes_encrypt', 'aes_encrypt', { keyHex: KEY, plaintext: 'hallo amice', seq: 7, msgType: 'text' }),
        call('aes_encrypt of an empty text as a file', 'aes_encrypt', { keyHex: KEY, plaintext: '', seq: 0, msgType: 'file' }),
        call('aes_decrypt', 'aes_decrypt', decryptArgs()),
        call('ecdh_exchange', 'ecdh_exchange', { theirPublicHex: PEER }),
        call('kem_encapsulate', 'kem_encapsulate', { publicKeyHex: KEM_PK }),
        call('kem_decapsulate', 'kem_decapsulate', { secretKeyHex: KEM_SK, ciphertextHex: KEM_CT }),
        call('get_relay_config', 'get_relay_config', {}, { relay: { url: 'wss://relay.example.org/ws', onion: '' } }),
      ],
    },
    {
      type: 'HostKeygen',
      note: 'inputs: command, args, random; outputs: what the scripted randomness fixes',
      cases: [
        { comment: 'kem_generate', flags: ['HostKeygen'], inputs: { command: 'kem_generate', args: {}, random: hexFor('bridge/kem_generate', 64) } },
        { comment: 'generate_identity', flags: ['HostKeygen'], inputs: { command: 'generate_identity', args: {}, random: hexFor('bridge/generate_identity', 96) } },
      ],
    },
    {
      type: 'Refusal',
      note: 'inputs: command, args, random, expect; error: the exact text',
      cases: [
        refuse('hex with an odd number of digits', 'sha256_hash', { dataHex: 'abc' }, ODD),
        refuse('hex with a letter past f', 'sha256_hash', { dataHex: '00fg' }, badChar('g', 3)),
        refuse('hkdf_derive longer than 255 blocks', 'hkdf_derive', { ikmHex: IKM, info: '', length: 8161 }, HKDF_TOO_LONG),
        refuse('aes_encrypt with a 31-byte key', 'aes_encrypt', { keyHex: KEY.slice(2), plaintext: 'x', seq: 0, msgType: 'text' }, KEY_SIZE),
        refuse('aes_decrypt with seq 8 for 7', 'aes_decrypt', decryptArgs({ seq: 8 }), DECRYPTION_FAILED),
        refuse('aes_decrypt with type file for text', 'aes_decrypt', decryptArgs({ msgType: 'file' }), DECRYPTION_FAILED),
        refuse('aes_decrypt with a changed tag', 'aes_decrypt', decryptArgs({ ciphertext: `${SEALED.ciphertext.slice(0, -1)}${SEALED.ciphertext.endsWith('0') ? '1' : '0'}` }), DECRYPTION_FAILED),
        refuse('aes_decrypt with an 11-byte nonce', 'aes_decrypt', decryptArgs({ nonce: SEALED.nonce.slice(2) }), DECRYPTION_FAILED),
        refuse('aes_decrypt of bytes that are no UTF-8', 'aes_decrypt', decryptArgs({ ...NOT_UTF8, seq: 0 }), 'invalid utf-8 sequence of 1 bytes from index 0'),
        refuse('aes_decrypt of a cut UTF-8 sequence', 'aes_decrypt', decryptArgs({ ...CUT_UTF8, seq: 0 }), 'incomplete utf-8 byte sequence from index 1'),
        refuse('ecdh_exchange with a point off the curve', 'ecdh_exchange', { theirPublicHex: `${PEER.slice(0, 128)}${PEER.endsWith('00') ? '01' : '00'}` }, BAD_ECDH_KEY, hexFor('bridge/ecdh-bad', 32)),
        refuse('kem_encapsulate with a short key', 'kem_encapsulate', { publicKeyHex: KEM_PK.slice(2) }, BAD_KEM_PUBLIC),
        refuse('kem_encapsulate with an unreduced coefficient', 'kem_encapsulate', { publicKeyHex: `ffff${KEM_PK.slice(4)}` }, BAD_KEM_PUBLIC),
        refuse('kem_decapsulate with a short ciphertext', 'kem_decapsulate', { secretKeyHex: KEM_SK, ciphertextHex: KEM_CT.slice(2) }, BAD_CIPHERTEXT),
        refuse('kem_decapsulate with a short secret key', 'kem_decapsulate', { secretKeyHex: KEM_SK.slice(2), ciphertextHex: KEM_CT }, BAD_KEM_SECRET),
        refuse('unknown command', 'nope', {}, 'Command nope not found'),
        refuse('missing argument', 'hkdf_derive', { ikmHex: IKM, info: 'x' }, 'command hkdf_derive missing required key length'),
        refuse('count given as text', 'hkdf_derive', { ikmHex: IKM, info: 'x', length: '5' }, `invalid args \`length\` for command \`hkdf_derive\`: invalid type: string "5", expected ${COUNT}`),
        refuse('negative count', 'aes_encrypt', { keyHex: KEY, plaintext: 'x', seq: -1, msgType: 'text' }, `invalid args \`seq\` for command \`aes_encrypt\`: invalid type: negative integer \`-1\`, expected ${COUNT}`),
        refuse('text given as null', 'sha256_hash', { dataHex: null }, 'invalid args `dataHex` for command `sha256_hash`: invalid type: null, expected a string'),
      ],
    },
  ],
};
