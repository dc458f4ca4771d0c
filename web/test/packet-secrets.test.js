// Secrets that a failed step leaves behind: the padded plaintext of a packet
// whose padding is bad, the plaintext of a send whose encryption throws, and
// ML-KEM key pairs that are made and then not kept. The platform's AES-GCM
// is recorded (the engine takes the platform methods when it loads, so the
// recorder goes in first).
import { test } from 'node:test';
import assert from 'node:assert/strict';

const proto = Object.getPrototypeOf(crypto.subtle);
const { encrypt, decrypt } = proto;
const decrypted = [];
const encrypted = [];
let failEncrypt = false;
proto.decrypt = async function recorded(...args) {
  const out = await decrypt.apply(this, args);
  decrypted.push(new Uint8Array(out));
  return out;
};
proto.encrypt = async function recorded(algorithm, key, data) {
  encrypted.push(data);
  if (failEncrypt) throw new DOMException('refused', 'OperationError');
  return encrypt.call(this, algorithm, key, data);
};

const { aesEnc, hkdf, setML, getML, utf8, b2h, BAD_PADDING } = await import('../src/core/engine.js');
const { encPayload } = await import('../src/core/packets.js');
const identity = await import('../src/core/identity.js');
const { openStore } = await import('../src/core/store.js');
const { IDBFactory } = await import('fake-indexeddb');
const { connectPair, isZero, read } = await import('./support/peers.js');

const ML = getML();

test('a packet whose padding is bad leaves no plaintext', async () => {
  const { A, B } = await connectPair();
  // Sealed with the real message key, so only the padding is wrong.
  const bad = new Uint8Array(32).fill(0x41);
  bad[31] = 40;
  const { iv, ct } = await aesEnc(await hkdf(A.sendChainKey, 'msg'), bad, utf8('keldorix:0:text'));
  decrypted.length = 0;
  await assert.rejects(read(B, { v: 'keldorix-v2', type: 'text', seq: 0, iv: b2h(iv), ct: b2h(ct) }), { message: BAD_PADDING });
  assert.equal(decrypted.length, 1);
  assert.ok(isZero(decrypted[0]), 'padded plaintext wiped');
  assert.equal(B.recvSeq, 0);
});

test('a send whose encryption throws leaves no plaintext', async () => {
  const { A } = await connectPair();
  encrypted.length = 0;
  failEncrypt = true;
  try {
    await assert.rejects(encPayload(A, 'geheim'));
  } finally {
    failEncrypt = false;
  }
  assert.equal(encrypted.length, 1);
  assert.ok(isZero(encrypted[0]), 'padded plaintext wiped');
});

// A stand-in ML-KEM whose key pairs the test keeps, to look at them later.
function recordingKEM({ skBytes = 2400 } = {}) {
  const made = [];
  return {
    made,
    impl: {
      keygen: () => {
        const kp = { publicKey: new Uint8Array(1184).fill(1), secretKey: new Uint8Array(skBytes).fill(7) };
        made.push(kp);
        return kp;
      },
      encapsulate: ML.encapsulate,
      decapsulate: ML.decapsulate,
    },
  };
}

test('ML-KEM key pairs that are not kept are wiped', async (t) => {
  t.after(() => setML(ML));
  await t.test('a pair of the wrong size, for a new identity', async () => {
    openStore(new IDBFactory());
    const kem = recordingKEM({ skBytes: 2399 });
    setML(kem.impl);
    await identity.buildIdentity();
    assert.equal(identity.myMLK, null);
    assert.equal(kem.made.length, 1);
    assert.ok(isZero(kem.made[0].secretKey));
  });
  await t.test('a late pair whose identity was replaced meanwhile', async () => {
    openStore(new IDBFactory());
    setML(null);
    await identity.buildIdentity();
    const kem = recordingKEM();
    setML(kem.impl);
    const adding = identity.addLateMLKEM();
    identity.forgetIdentity();
    assert.equal(await adding, false);
    assert.equal(kem.made.length, 1);
    assert.ok(isZero(kem.made[0].secretKey));
  });
});
