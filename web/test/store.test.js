import { test } from 'node:test';
import assert from 'node:assert/strict';
import { IDBFactory } from 'fake-indexeddb';
import { createStore, protectSecret, unprotectSecret, DB_NAME } from '../src/core/store.js';

const idbRequest = (req) => new Promise((ok, no) => { req.onsuccess = () => ok(req.result); req.onerror = () => no(req.error); });

async function rawNonces(factory) {
  const db = await idbRequest(factory.open(DB_NAME));
  try {
    return await idbRequest(db.transaction('n').objectStore('n').getAll());
  } finally {
    db.close();
  }
}

const identity = (nick) => ({
  ecdhPub: '04'.padEnd(130, 'a'), ecdhPriv: 'priv', mlkemPub: null, mlkemPriv: null, nick, bundle: `{"nick":"${nick}"}`,
});

test('operations called before the database is open finish after it, in call order', async () => {
  const store = createStore(new IDBFactory());
  const order = [];
  const track = (name, p) => p.then((v) => { order.push(name); return v; });
  const results = await Promise.all([
    track('save', store.saveIdentity(identity('Een'))),
    track('load', store.loadIdentity()),
    track('add', store.addNonce('r:1:aabbccdd')),
    track('has', store.hasNonce('r:1:aabbccdd')),
    track('clear', store.clearIdentity()),
    track('load again', store.loadIdentity()),
    track('has other', store.hasNonce('r:2:aabbccdd')),
  ]);
  assert.deepEqual(order, ['save', 'load', 'add', 'has', 'clear', 'load again', 'has other']);
  const [saved, loaded, added, has, cleared, reloaded, hasOther] = results;
  assert.equal(saved, true);
  assert.deepEqual(Object.keys(loaded), ['k', 'ecdhPub', 'ecdhPriv', 'mlkemPub', 'mlkemPriv', 'nick', 'bundle']);
  assert.equal(loaded.nick, 'Een');
  assert.deepEqual([added, has, cleared, reloaded, hasOther], [true, true, true, null, false]);
});

test('an operation called just after opening waits for the ones called before it', async () => {
  // Called at the moment the database has opened, before anything queued has run.
  const real = new IDBFactory();
  let late;
  const factory = {
    open(...args) {
      const req = real.open(...args);
      req.addEventListener('success', () => queueMicrotask(() => { late = store.hasNonce('r:1:aabbccdd'); }));
      return req;
    },
  };
  const store = createStore(factory);
  const added = store.addNonce('r:1:aabbccdd');
  assert.equal(await added, true);
  assert.equal(await late, true);
});

test('a blocked open answers what waits, and a later open is used', async () => {
  const factory = new IDBFactory();
  // Another page holds version 1 and does not let go.
  const older = await idbRequest(factory.open(DB_NAME, 1));
  older.onversionchange = () => {};
  const store = createStore(factory);
  assert.deepEqual(await Promise.all([store.hasNonce('r:1:00000000'), store.addNonce('r:1:00000000'), store.loadIdentity()]),
    [false, false, null]);
  older.close();
  // The upgrade goes on once the other page let go; from then on it is used.
  let written = false;
  for (let i = 0; i < 1000 && !written; i++) {
    written = await store.addNonce('r:2:00000000');
    if (!written) await new Promise((r) => setTimeout(r, 1));
  }
  assert.equal(written, true);
  assert.equal(await store.hasNonce('r:2:00000000'), true);
});

test('refused storage: everything completes at once with "nothing stored"', async (t) => {
  const refusals = [
    ['no IndexedDB at all', undefined],
    ['open throws', { open() { throw new Error('InvalidStateError'); } }],
    ['open fails', {
      open() {
        const req = {};
        setTimeout(() => req.onerror?.({ preventDefault() {} }), 5);
        return req;
      },
    }],
  ];
  const answers = (store) => Promise.all([
    store.loadIdentity(), store.hasNonce('r:1:00000000'), store.saveIdentity(identity('X')),
    store.addNonce('r:1:00000000'), store.clearIdentity(),
  ]);
  for (const [name, factory] of refusals) {
    await t.test(name, async () => {
      const store = createStore(factory);
      assert.deepEqual(await answers(store), [null, false, false, false, false], 'queued while opening');
      await new Promise((r) => setTimeout(r, 20));
      assert.deepEqual(await answers(store), [null, false, false, false, false], 'long after the failure');
    });
  }
});

test('a version-1 database keeps its nonce log and gains the identity store', async () => {
  const factory = new IDBFactory();
  const v1 = factory.open(DB_NAME, 1);
  v1.onupgradeneeded = () => {
    const n = v1.result.createObjectStore('n', { keyPath: 'id' });
    n.put({ id: 'r:0:11111111', ts: 1 });
    n.put({ id: 'r:1:22222222', ts: 2 });
  };
  (await idbRequest(v1)).close();

  const store = createStore(factory);
  assert.equal(await store.hasNonce('r:0:11111111'), true);
  assert.equal(await store.hasNonce('r:1:22222222'), true);
  assert.equal(await store.saveIdentity(identity('Twee')), true);
  assert.equal((await store.loadIdentity()).nick, 'Twee');
  assert.equal((await rawNonces(factory)).length, 2);
});

test('nonce log and identity record', async (t) => {
  const factory = new IDBFactory();
  const store = createStore(factory);

  await t.test('adding a nonce twice keeps one record with the later time', async () => {
    await store.addNonce('r:5:abcdef01');
    const [first] = await rawNonces(factory);
    await new Promise((r) => setTimeout(r, 5));
    await store.addNonce('r:5:abcdef01');
    const all = await rawNonces(factory);
    assert.equal(all.length, 1);
    assert.deepEqual(Object.keys(all[0]), ['id', 'ts']);
    assert.ok(all[0].ts > first.ts);
  });

  await t.test('saving replaces the record whole; clearing leaves the nonce log', async () => {
    await store.saveIdentity({ ...identity('Drie'), extra: 'dropped' });
    await store.saveIdentity(identity('Vier'));
    const rec = await store.loadIdentity();
    assert.equal(rec.nick, 'Vier');
    assert.equal('extra' in rec, false);
    await store.clearIdentity();
    assert.equal(await store.loadIdentity(), null);
    assert.equal(await store.hasNonce('r:5:abcdef01'), true);
  });

  await t.test('a request that fails after opening completes with "nothing"', async () => {
    assert.equal(await store.hasNonce(undefined), false, 'invalid key');
    assert.equal(await store.addNonce(undefined), false, 'invalid key');
    assert.equal(await store.saveIdentity({ ...identity('X'), ecdhPriv: () => 1 }), false, 'value that cannot be stored');
    assert.equal(await store.loadIdentity(), null);
  });
});

test('a newer page upgrading the database is not blocked; our operations then answer "nothing"', async () => {
  const factory = new IDBFactory();
  const store = createStore(factory);
  await store.addNonce('r:1:00000000');
  const newer = factory.open(DB_NAME, 3);
  newer.onblocked = () => assert.fail('upgrade blocked');
  (await idbRequest(newer)).close();
  assert.equal(await store.hasNonce('r:1:00000000'), false);
  assert.equal(await store.addNonce('r:2:00000000'), false);
});

test('protected secret: encrypted under a key object that cannot be exported', async () => {
  const secret = Uint8Array.from({ length: 2400 }, (_, i) => i & 255);
  const field = await protectSecret(secret);
  assert.equal(field.key.extractable, false);
  assert.notDeepEqual(field.ct.subarray(0, 2400), secret);
  assert.deepEqual(await unprotectSecret(field), secret);
  await assert.rejects(unprotectSecret('00ff'));
  await assert.rejects(unprotectSecret({ ...field, iv: new Uint8Array(12) }));
});
