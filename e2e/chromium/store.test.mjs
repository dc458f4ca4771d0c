// The local store on Chromium's own IndexedDB.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchChromium } from '../lib/chromium.mjs';
import { bundle, openModulesPage, serveBlank } from './page-modules.mjs';

let browser;
let server;
let storeScript;
before(async () => {
  server = await serveBlank();
  browser = await launchChromium();
  storeScript = await bundle(`
    import { createStore } from './core/store.js';
    window.createStore = createStore;
  `);
});
after(async () => {
  await browser?.close();
  await server?.close();
});

// Each case gets its own origin storage (a fresh browser context).
const freshPage = () => openModulesPage(browser, server, storeScript);

test('operations called while opening finish afterwards, in call order', async () => {
  const { page, close } = await freshPage();
  try {
    const { order, results } = await page.evaluate(async () => {
      const store = window.createStore(indexedDB);
      const order = [];
      const track = (name, p) => p.then((v) => { order.push(name); return v; });
      const results = await Promise.all([
        track('save', store.saveIdentity({ ecdhPub: 'a', ecdhPriv: 'b', nick: 'N', bundle: '{}' })),
        track('add', store.addNonce('r:0:00000000')),
        track('load', store.loadIdentity()),
        track('has', store.hasNonce('r:0:00000000')),
        track('clear', store.clearIdentity()),
        track('load again', store.loadIdentity()),
      ]);
      return { order, results: results.map((r) => (r && typeof r === 'object' ? r.nick : r)) };
    });
    assert.deepEqual(order, ['save', 'add', 'load', 'has', 'clear', 'load again']);
    assert.deepEqual(results, [true, true, 'N', true, true, null]);
  } finally {
    await close();
  }
});

test('a version-1 database keeps its nonce log', async () => {
  const { page, close } = await freshPage();
  try {
    const got = await page.evaluate(async () => {
      await new Promise((ok) => {
        const r = indexedDB.open('keldorix-v5', 1);
        r.onupgradeneeded = () => {
          const n = r.result.createObjectStore('n', { keyPath: 'id' });
          n.put({ id: 'r:3:0badf00d', ts: 3 });
        };
        r.onsuccess = () => { r.result.close(); ok(); };
      });
      const store = window.createStore(indexedDB);
      return [await store.hasNonce('r:3:0badf00d'), await store.saveIdentity({ nick: 'N' }), (await store.loadIdentity())?.nick];
    });
    assert.deepEqual(got, [true, true, 'N']);
  } finally {
    await close();
  }
});

test('a write the database refuses completes with false', async () => {
  const { page, close } = await freshPage();
  try {
    const got = await page.evaluate(async () => {
      const store = window.createStore(indexedDB);
      return [await store.saveIdentity({ nick: 'N', ecdhPriv: () => 1 }), await store.loadIdentity()];
    });
    assert.deepEqual(got, [false, null]);
  } finally {
    await close();
  }
});
