// The local store: the nonce log, the identity record and the profile's
// settings (the relay chosen, notifications, verified keys) in IndexedDB.
// Every operation completes, and all of them run in one order, the order in
// which they were called: before the database is open they wait in that
// order; when storage is refused, the open is blocked, or a request fails,
// they answer "nothing stored" (null / false) instead of hanging or throwing.
import { rnd, subtle } from './engine.js';

export const DB_NAME = 'keldorix-v5';
export const DB_VERSION = 2;
const NONCES = 'n';
const IDENTITY = 'id';
const MAIN = 'main';

// Wraps a request's outcome; the transaction's own completion is what a
// write waits for.
function requestResult(req) {
  return new Promise((resolve, reject) => {
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error);
  });
}

function transactionDone(tx) {
  return new Promise((resolve, reject) => {
    tx.oncomplete = () => resolve(true);
    tx.onerror = () => reject(tx.error);
    tx.onabort = () => reject(tx.error);
  });
}

export function createStore(factory) {
  let state = 'opening';
  let db = null;

  const opened = new Promise((resolve) => {
    const fail = () => {
      state = 'failed';
      resolve();
    };
    let req;
    try {
      req = factory.open(DB_NAME, DB_VERSION);
    } catch {
      fail();
      return;
    }
    // Version 1 held only the nonce log; stores that exist keep their records.
    req.onupgradeneeded = () => {
      const d = req.result;
      if (!d.objectStoreNames.contains(NONCES)) d.createObjectStore(NONCES, { keyPath: 'id' });
      if (!d.objectStoreNames.contains(IDENTITY)) d.createObjectStore(IDENTITY, { keyPath: 'k' });
    };
    req.onsuccess = () => {
      db = req.result;
      // Let a newer page upgrade the database instead of blocking it; our
      // later operations then answer "nothing stored".
      db.onversionchange = () => db.close();
      state = 'open';
      resolve();
    };
    req.onerror = (event) => {
      event?.preventDefault?.();
      fail();
    };
    // Another page holds an older version open: what waits is answered now
    // (nothing stored); should the open still succeed later, the operations
    // called from then on use it.
    req.onblocked = () => {
      state = 'blocked';
      resolve();
    };
  });

  async function exec(body, fallback) {
    try {
      return await body(db);
    } catch {
      return fallback;
    }
  }

  // One chain for every operation: each starts when the one called before
  // it has completed, whether it was called while opening or after.
  let tail = opened;

  function run(body, fallback) {
    if (state === 'failed') return Promise.resolve(fallback);
    const done = tail.then(() => (state === 'open' ? exec(body, fallback) : fallback));
    tail = done;
    return done;
  }

  const read = (store, key) => (d) =>
    requestResult(d.transaction(store, 'readonly').objectStore(store).get(key));

  const write = (store, change) => (d) => {
    const tx = d.transaction(store, 'readwrite');
    change(tx.objectStore(store));
    return transactionDone(tx);
  };

  // Writes answer true once committed, false when nothing was written.
  return Object.freeze({
    hasNonce: (key) => run(async (d) => (await read(NONCES, key)(d)) !== undefined, false),
    addNonce: (key) => run(write(NONCES, (s) => s.put({ id: key, ts: Date.now() })), false),
    saveIdentity: (fields) =>
      run(
        write(IDENTITY, (s) =>
          s.put({
            k: MAIN,
            ecdhPub: fields.ecdhPub,
            ecdhPriv: fields.ecdhPriv,
            mlkemPub: fields.mlkemPub ?? null,
            mlkemPriv: fields.mlkemPriv ?? null,
            nick: fields.nick,
            bundle: fields.bundle,
          }),
        ),
        false,
      ),
    loadIdentity: () => run(async (d) => (await read(IDENTITY, MAIN)(d)) ?? null, null),
    clearIdentity: () => run(write(IDENTITY, (s) => s.delete(MAIN)), false),
    // Settings of this profile beside the identity: {k: name, v: value}.
    saveSetting: (k, v) => run(write(IDENTITY, (s) => s.put({ k, v })), false),
    loadSetting: (k) => run(async (d) => (await read(IDENTITY, k)(d))?.v, undefined),
  });
}

// The page's one store, opened at start-up.
export let IDB = null;
export let NDB = null;

export function openStore(factory) {
  IDB = createStore(factory);
  NDB = Object.freeze({ has: IDB.hasNonce, add: IDB.addNonce });
  return IDB;
}

// ---- protected secret fields ------------------------------------------------
// The ML-KEM secret key is stored encrypted under an AES-256-GCM key object
// that cannot be exported; the key object sits beside the ciphertext.

export async function protectSecret(bytes) {
  const key = await subtle.generateKey({ name: 'AES-GCM', length: 256 }, false, ['encrypt', 'decrypt']);
  const iv = rnd(12);
  const ct = new Uint8Array(await subtle.encrypt({ name: 'AES-GCM', iv }, key, bytes));
  return { key, iv, ct };
}

export async function unprotectSecret(field) {
  if (!field || typeof field !== 'object' || !field.key || !field.iv || !field.ct) {
    throw new Error('not a protected field');
  }
  return new Uint8Array(await subtle.decrypt({ name: 'AES-GCM', iv: field.iv }, field.key, field.ct));
}
