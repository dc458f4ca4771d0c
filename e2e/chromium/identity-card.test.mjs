// The identity card's start-up and new-address paths that need a hand on
// the page's modules: open conversations, a late ML-KEM implementation and a
// failing start.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchChromium } from '../lib/chromium.mjs';
import { bundle, openModulesPage, serveBlank } from './page-modules.mjs';

const CARD = `
  <canvas id="my-avatar" width="56" height="56"></canvas><div id="my-nick">…</div>
  <div id="pq-badge" style="display:none"></div><div id="my-key-prev">Genereren…</div>
  <button id="copy-key-btn"></button><div id="qr-panel" style="display:none"><div id="qr-box"></div></div>`;

let browser;
let server;
let script;
before(async () => {
  server = await serveBlank(CARD);
  browser = await launchChromium();
  script = await bundle(`
    import { getML, setML } from './core/engine.js';
    import { openStore, IDB } from './core/store.js';
    import { convs, newConv } from './core/conversations.js';
    import { initIdentity, regenIdentity } from './ui/identity-card.js';
    const ml = getML();
    window.t = {
      IDB: () => IDB, openStore, initIdentity, regenIdentity, setML,
      restoreML: () => setML(ml),
      brokenML: () => setML({ ...ml, keygen: () => ({ publicKey: new Uint8Array(1184), secretKey: { length: 2400, fill() {} } }) }),
      // n open conversations, each with its chain keys
      open: (n) => Array.from({ length: n }, (_, i) => {
        const conv = newConv(i + 1, 'Amice');
        conv.sendChainKey = crypto.getRandomValues(new Uint8Array(32));
        conv.recvChainKey = crypto.getRandomValues(new Uint8Array(32));
        convs.push(conv);
        return conv;
      }),
      // How many are open, and whether the keys of those given are all zero.
      conversations: (list) => ({
        open: convs.length,
        wiped: list.every((c) => [...c.sendChainKey, ...c.recvChainKey].every((b) => b === 0)),
      }),
      shown: () => ({
        bundle: document.getElementById('my-key-prev').dataset.full,
        text: document.getElementById('my-key-prev').textContent,
        badge: document.getElementById('pq-badge').style.display !== 'none',
      }),
    };
  `);
});
after(async () => {
  await browser?.close();
  await server?.close();
});

const freshPage = () => openModulesPage(browser, server, script);

test('new address with open conversations', async (t) => {
  for (const [name, accept] of [['declined: everything stays', false], ['accepted: conversations end, a new identity', true]]) {
    await t.test(name, async () => {
      const { page, close } = await freshPage();
      try {
        const dialogs = [];
        page.on('dialog', (d) => { dialogs.push(d.message()); accept ? d.accept() : d.dismiss(); });
        const result = await page.evaluate(async () => {
          t.openStore(indexedDB);
          await t.initIdentity();
          const before = t.shown().bundle;
          const open = t.open(2);
          await t.regenIdentity();
          return {
            before, after: t.shown().bundle, stored: (await t.IDB().loadIdentity()).bundle, conversations: t.conversations(open),
          };
        });
        assert.deepEqual(dialogs, ['Nieuwe identiteit aanmaken? Alle gesprekken worden beëindigd.']);
        if (accept) {
          assert.notEqual(result.after, result.before);
          assert.equal(result.stored, result.after);
          assert.deepEqual(result.conversations, { open: 0, wiped: true });
        } else {
          assert.equal(result.after, result.before);
          assert.equal(result.stored, result.before);
          assert.deepEqual(result.conversations, { open: 2, wiped: false });
        }
      } finally {
        await close();
      }
    });
  }
});

test('ML-KEM that arrives after start-up is added to the shown and stored bundle', async () => {
  const { page, close } = await freshPage();
  try {
    const got = await page.evaluate(async () => {
      t.openStore(indexedDB);
      t.setML(null);
      await t.initIdentity({ lateDelay: 200 });
      const early = t.shown();
      t.restoreML();
      await new Promise((r) => setTimeout(r, 600));
      return { early, late: t.shown(), stored: (await t.IDB().loadIdentity()).bundle };
    });
    assert.deepEqual(Object.keys(JSON.parse(got.early.bundle)), ['ecdh', 'nick']);
    assert.equal(got.early.badge, false);
    assert.equal(got.late.bundle.slice(0, got.early.bundle.length - 1), got.early.bundle.slice(0, -1));
    assert.deepEqual(Object.keys(JSON.parse(got.late.bundle)), ['ecdh', 'nick', 'mlkem']);
    assert.equal(got.late.text, got.late.bundle);
    assert.equal(got.late.badge, true);
    assert.equal(got.stored, got.late.bundle);
  } finally {
    await close();
  }
});

test('a start that fails altogether asks for a reload', async () => {
  const { page, close } = await freshPage();
  try {
    const got = await page.evaluate(async () => {
      t.openStore(indexedDB);
      t.brokenML();
      await t.initIdentity();
      return t.shown();
    });
    assert.deepEqual(got, { bundle: undefined, text: 'Herlaad pagina', badge: false });
  } finally {
    await close();
  }
});
