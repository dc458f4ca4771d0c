import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { IDBFactory } from 'fake-indexeddb';
import { b2h, getML, setML, sha256, validNick, rnd } from '../src/core/engine.js';
import { openStore, IDB, unprotectSecret } from '../src/core/store.js';
import * as me from '../src/core/identity.js';

const { nickFromHash, buildIdentity, restoreIdentity, addLateMLKEM, forgetIdentity } = me;
const P256 = { name: 'ECDH', namedCurve: 'P-256' };
const ML = getML();

beforeEach(() => {
  setML(ML);
  forgetIdentity();
  openStore(new IDBFactory());
});

// A hash with chosen bytes from 16 on (the nick's bytes); the rest zero.
const hashWith = (from16) => {
  const h = new Uint8Array(32);
  h.set(from16, 16);
  return h;
};

test('nick from the identity hash', async (t) => {
  const cases = [
    ['32 zero bytes', new Uint8Array(32), 'Stil_Vos10'],
    ['32 bytes of 255', new Uint8Array(32).fill(255), 'Fel+Cobra83'],
    ['byte i is i', Uint8Array.from({ length: 32 }, (_, i) => i), 'vSlangKoe35'],
    ['form 0 cut to 15 characters', hashWith([0, 0, 8, 0, 17, 0, 0, 0]), 'Scherp_Zeehond1'],
    ['form 1: prefix, noun, adjective cut to 3', hashWith([1, 0, 28, 0, 13, 0, 0, 0, 2]), 'kTijgerHan10'],
    ['form 1 with the empty prefix', hashWith([1, 0, 0, 0, 0, 0, 0, 0, 9]), 'VosSti10'],
    ['form 2: noun, symbol, second adjective', hashWith([2, 0, 0, 0, 14, 6, 0, 0, 0, 0, 29]), 'Adelaar#Rustig'],
    ['form 3: prefix, noun, digits', hashWith([3, 0, 0, 0, 9, 0, 3, 131, 8]), 'rUil99'],
    ['form 4: adjective cut to 4, noun, digits', hashWith([4, 0, 21, 0, 17, 0, 0, 0]), 'HeldZeehond10'],
  ];
  for (const [name, h, want] of cases) {
    await t.test(name, () => assert.equal(nickFromHash(h), want));
  }
  await t.test('every nick is 5 to 15 characters and a valid nick', () => {
    for (let i = 0; i < 3000; i++) {
      const nick = nickFromHash(rnd(32));
      assert.ok(nick.length >= 5 && nick.length <= 15 && validNick(nick), nick);
    }
  });
});

const rawPublic = async (kp) => new Uint8Array(await crypto.subtle.exportKey('raw', kp.publicKey));

// Both private keys agree with each other's public key: the key pair works.
async function assertAgrees(kpA, kpB) {
  const ab = await crypto.subtle.deriveBits({ name: 'ECDH', public: kpB.publicKey }, kpA.privateKey, 256);
  const ba = await crypto.subtle.deriveBits({ name: 'ECDH', public: kpA.publicKey }, kpB.privateKey, 256);
  assert.deepEqual(new Uint8Array(ab), new Uint8Array(ba));
}

const peer = () => crypto.subtle.generateKey(P256, true, ['deriveBits']);

test('a new identity, and the same one restored', async () => {
  await buildIdentity();
  const raw = await rawPublic(me.myKP);
  const hash = await sha256(raw);
  assert.deepEqual(me.myIdentityHash, hash);
  assert.equal(me.myNick, nickFromHash(hash));
  const bundle = JSON.parse(me.myBundle);
  assert.deepEqual(Object.keys(bundle), ['ecdh', 'nick', 'mlkem']);
  assert.equal(bundle.ecdh, b2h(raw));
  assert.equal(bundle.mlkem, b2h(me.myMLK.publicKey));
  assert.equal(me.myBundle.length, 2530 + me.myNick.length);
  assert.equal(me.avatarHint(), b2h(hash.subarray(0, 8)));

  const rec = await IDB.loadIdentity();
  assert.equal(rec.ecdhPriv.extractable, false);
  assert.deepEqual(rec.ecdhPriv.usages, ['deriveBits']);
  assert.equal(rec.mlkemPub, bundle.mlkem);
  assert.deepEqual(await unprotectSecret(rec.mlkemPriv), me.myMLK.secretKey);
  assert.deepEqual([rec.nick, rec.bundle], [me.myNick, me.myBundle]);

  const before = { bundle: me.myBundle, nick: me.myNick, hash: me.myIdentityHash, sk: me.myMLK.secretKey.slice(), pk: me.myMLK.publicKey };
  forgetIdentity();
  assert.ok(before.sk.some((b) => b !== 0));
  assert.equal(await restoreIdentity(), true);
  assert.equal(me.myBundle, before.bundle);
  assert.equal(me.myNick, before.nick);
  assert.deepEqual(me.myIdentityHash, before.hash);
  assert.deepEqual(me.myMLK.publicKey, before.pk);
  assert.deepEqual(me.myMLK.secretKey, before.sk);
  await assertAgrees(me.myKP, await peer());
});

test('no stored identity: restore answers false', async () => {
  assert.equal(await restoreIdentity(), false);
  assert.equal(me.myKP, null);
});

// A record in the earlier plain form: PKCS#8 and ML-KEM secret as hex text.
async function plainRecord({ withMLKEM = true, bundle } = {}) {
  const kp = await crypto.subtle.generateKey(P256, true, ['deriveBits']);
  const raw = await rawPublic(kp);
  const nick = nickFromHash(await sha256(raw));
  const mlk = withMLKEM ? ML.keygen() : null;
  const fields = {
    ecdhPub: b2h(raw),
    ecdhPriv: b2h(new Uint8Array(await crypto.subtle.exportKey('pkcs8', kp.privateKey))),
    mlkemPub: mlk ? b2h(mlk.publicKey) : null,
    mlkemPriv: mlk ? b2h(mlk.secretKey) : null,
    nick,
    bundle: bundle ?? JSON.stringify(mlk ? { ecdh: b2h(raw), nick, mlkem: b2h(mlk.publicKey) } : { ecdh: b2h(raw), nick }),
  };
  await IDB.saveIdentity(fields);
  return { kp, mlk, fields };
}

test('a plain record is read and written back in protected form', async () => {
  const { kp, mlk, fields } = await plainRecord();
  assert.equal(await restoreIdentity(), true);
  assert.equal(me.myBundle, fields.bundle);
  assert.deepEqual(me.myMLK.secretKey, mlk.secretKey);
  await assertAgrees(me.myKP, kp);

  const rec = await IDB.loadIdentity();
  assert.equal(typeof rec.ecdhPriv, 'object');
  assert.equal(rec.ecdhPriv.extractable, false);
  assert.deepEqual(await unprotectSecret(rec.mlkemPriv), mlk.secretKey);
  assert.deepEqual([rec.ecdhPub, rec.mlkemPub, rec.nick, rec.bundle],
    [fields.ecdhPub, fields.mlkemPub, fields.nick, fields.bundle]);

  forgetIdentity();
  assert.equal(await restoreIdentity(), true, 'the written-back record reads again');
  assert.equal(me.myBundle, fields.bundle);
  assert.deepEqual(me.myMLK.secretKey, mlk.secretKey);
});

test('a record without ML-KEM gains it, with mlkem as the last bundle member', async (t) => {
  for (const [name, storedBundle] of [['stored bundle', undefined], ['empty bundle field', '']]) {
    await t.test(name, async () => {
      openStore(new IDBFactory());
      const { fields } = await plainRecord({ withMLKEM: false, bundle: storedBundle });
      const classical = JSON.stringify({ ecdh: fields.ecdhPub, nick: fields.nick });
      assert.equal(await restoreIdentity(), true);
      assert.ok(me.myMLK);
      assert.equal(me.myBundle, `${classical.slice(0, -1)},"mlkem":"${b2h(me.myMLK.publicKey)}"}`);
      const rec = await IDB.loadIdentity();
      assert.equal(rec.bundle, me.myBundle);
      assert.equal(rec.mlkemPub, b2h(me.myMLK.publicKey));
      assert.deepEqual(await unprotectSecret(rec.mlkemPriv), me.myMLK.secretKey);

      const bundle = me.myBundle;
      forgetIdentity();
      await restoreIdentity();
      assert.equal(me.myBundle, bundle, 'added once, then kept');
    });
  }
});

test('an unreadable stored ML-KEM secret is replaced by a new key pair', async () => {
  await buildIdentity();
  const rec = await IDB.loadIdentity();
  const oldPub = rec.mlkemPub;
  await IDB.saveIdentity({ ...rec, mlkemPriv: { ...rec.mlkemPriv, iv: new Uint8Array(12) } });
  forgetIdentity();
  assert.equal(await restoreIdentity(), true);
  assert.notEqual(b2h(me.myMLK.publicKey), oldPub);
  assert.equal(JSON.parse(me.myBundle).mlkem, b2h(me.myMLK.publicKey));
  assert.equal((await IDB.loadIdentity()).mlkemPub, b2h(me.myMLK.publicKey));
});

test('records that cannot be read answer false', async (t) => {
  await buildIdentity();
  const good = await IDB.loadIdentity();
  const other = await crypto.subtle.generateKey(P256, true, ['deriveBits']);
  const cases = [
    ['public key of the wrong length', { ecdhPub: good.ecdhPub.slice(0, 128) }],
    ['public key not hex', { ecdhPub: `zz${good.ecdhPub.slice(2)}` }],
    ['public key not on the curve', { ecdhPub: `04${'11'.repeat(64)}` }],
    ['no private key', { ecdhPriv: null }],
    ['private key of another kind', { ecdhPriv: 42 }],
    ['private key hex that is not PKCS#8', { ecdhPriv: 'deadbeef' }],
    ['a public key object in place of the private one', { ecdhPriv: other.publicKey }],
  ];
  for (const [name, change] of cases) {
    await t.test(name, async () => {
      await IDB.saveIdentity({ ...good, ...change });
      forgetIdentity();
      assert.equal(await restoreIdentity(), false);
    });
  }
});

test('without an ML-KEM implementation', async (t) => {
  await t.test('a new identity is classical; ML-KEM added later keeps keys and nick', async () => {
    setML(null);
    await buildIdentity();
    assert.equal(me.myMLK, null);
    const classical = me.myBundle;
    assert.deepEqual(Object.keys(JSON.parse(classical)), ['ecdh', 'nick']);
    assert.equal(classical.length, 151 + me.myNick.length);
    assert.equal(await addLateMLKEM(), false, 'still absent');

    setML(ML);
    const { myNick: nick, myIdentityHash: hash } = me;
    assert.equal(await addLateMLKEM(), true);
    assert.equal(me.myBundle, `${classical.slice(0, -1)},"mlkem":"${b2h(me.myMLK.publicKey)}"}`);
    assert.deepEqual([me.myNick, me.myIdentityHash], [nick, hash]);
    assert.equal(await addLateMLKEM(), false, 'only once');
    const rec = await IDB.loadIdentity();
    assert.equal(rec.bundle, me.myBundle);
    assert.deepEqual(await unprotectSecret(rec.mlkemPriv), me.myMLK.secretKey);
  });

  await t.test('a stored ML-KEM identity restores without it and is left as stored', async () => {
    await buildIdentity();
    const stored = await IDB.loadIdentity();
    setML(null);
    forgetIdentity();
    assert.equal(await restoreIdentity(), true);
    assert.equal(me.myMLK, null);
    assert.equal(me.myBundle, stored.bundle);
    const after = await IDB.loadIdentity();
    assert.deepEqual([after.mlkemPub, after.mlkemPriv.ct], [stored.mlkemPub, stored.mlkemPriv.ct]);
  });

  await t.test('a late addition leaves the record of another identity alone', async () => {
    setML(null);
    await buildIdentity();
    const mine = await IDB.loadIdentity();
    await IDB.saveIdentity({ ...mine, ecdhPub: `04${'22'.repeat(64)}` });
    setML(ML);
    assert.equal(await addLateMLKEM(), true);
    assert.equal((await IDB.loadIdentity()).mlkemPub, null);
  });

  await t.test('ML-KEM key generation failing leaves a classical identity', async () => {
    setML({ ...ML, keygen() { throw new Error('no randomness'); } });
    await buildIdentity();
    assert.equal(me.myMLK, null);
    assert.equal((await IDB.loadIdentity()).mlkemPriv, null);
  });
});
