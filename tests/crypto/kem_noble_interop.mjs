// The native ML-KEM-768 against the page's (@noble/post-quantum), both ways.
// usage: node kem_noble_interop.mjs <kem_interop_tool> <web dir>
// Fails when the page's node_modules are not installed: the interop is unproven then.
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { randomBytes } from 'node:crypto';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import assert from 'node:assert/strict';

const [tool, webDir] = process.argv.slice(2);
const nobleFile = join(webDir, 'node_modules/@noble/post-quantum/ml-kem.js');
if (!existsSync(nobleFile)) {
  console.error(`FAIL: ${nobleFile} is missing (run scripts/bootstrap)`);
  process.exit(1);
}
const { ml_kem768: noble } = await import(pathToFileURL(nobleFile).href);

const hex = (bytes) => Buffer.from(bytes).toString('hex');
const bytes = (text) => new Uint8Array(Buffer.from(text, 'hex'));
const native = (...args) => execFileSync(tool, args, { encoding: 'utf8' }).trim().split('\n');

// A bridge call through the host's real dispatcher and command table.
const call = (command, args) => {
  const answer = JSON.parse(native('call', command, JSON.stringify(args))[0]);
  assert.ok(answer.ok, `${command} rejected: ${answer.error}`);
  return answer.value;
};

const check = (name, fn) => {
  fn();
  console.log(`ok - ${name}`);
};

for (let round = 0; round < 3; round++) {
  const d = randomBytes(32), z = randomBytes(32), m = randomBytes(32);

  check(`round ${round}: FIPS 203 seed expansion reproduces noble byte for byte`, () => {
    const ref = noble.keygen(new Uint8Array([...d, ...z]));
    const [pk, sk] = native('keygen', hex(d), hex(z), 'd_and_k');
    assert.equal(pk, hex(ref.publicKey));
    assert.equal(sk, hex(ref.secretKey));
    const sent = noble.encapsulate(ref.publicKey, m);
    const [ct, ss] = native('encaps', pk, hex(m));
    assert.equal(ct, hex(sent.cipherText));
    assert.equal(ss, hex(sent.sharedSecret));
    assert.equal(native('decaps', sk, ct)[0], hex(sent.sharedSecret));
  });

  check(`round ${round}: G(d) keys differ from FIPS 203 keys and still work with noble`, () => {
    const [pk, sk] = native('keygen', hex(d), hex(z));
    const fips = noble.keygen(new Uint8Array([...d, ...z]));
    assert.notEqual(pk, hex(fips.publicKey));
    // noble encapsulates to the native key; native decapsulates.
    const sent = noble.encapsulate(bytes(pk), m);
    assert.equal(native('decaps', sk, hex(sent.cipherText))[0], hex(sent.sharedSecret));
    // noble accepts the native secret key (it checks H(ek)) and agrees.
    const [ct, ss] = native('encaps', pk, hex(m));
    assert.equal(hex(noble.decapsulate(bytes(ct), bytes(sk))), ss);
  });

  check(`round ${round}: noble key, native encapsulation, noble decapsulation`, () => {
    const keys = noble.keygen();
    const [ct, ss] = native('encaps', hex(keys.publicKey), hex(m));
    assert.equal(hex(noble.decapsulate(bytes(ct), keys.secretKey)), ss);
  });
}

check('bridge: kem_encapsulate to a noble key, noble decapsulates', () => {
  const keys = noble.keygen();
  const sent = call('kem_encapsulate', { publicKeyHex: hex(keys.publicKey) });
  assert.equal(hex(noble.decapsulate(bytes(sent.ciphertext), keys.secretKey)), sent.shared_secret);
});

check('bridge: noble encapsulates to kem_generate\'s key, kem_decapsulate agrees', () => {
  const pair = call('kem_generate', {});
  const sent = noble.encapsulate(bytes(pair.public_key));
  const shared = call('kem_decapsulate', {
    secretKeyHex: pair.secret_key,
    ciphertextHex: hex(sent.cipherText),
  });
  assert.equal(shared, hex(sent.sharedSecret));
  // noble takes the bridge's secret key as well.
  assert.equal(hex(noble.decapsulate(sent.cipherText, bytes(pair.secret_key))), shared);
});

check('bridge: generate_identity\'s KEM key works with noble', () => {
  const identity = JSON.parse(call('generate_identity', {}));
  const sent = noble.encapsulate(bytes(identity.kem));
  assert.equal(sent.cipherText.length, 1088);
});
