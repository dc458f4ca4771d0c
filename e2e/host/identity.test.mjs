// The identity in the real host window: the same after a reload and after a
// restart on the same profile, its private key kept as a key object, the
// engine's operations fixed, and the page download saved.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startHost } from '../lib/host.mjs';

let host;
before(async () => { host = await startHost(); });
after(async () => { await host?.quit(); });

// Waits until the card is filled, then reads it and the stored record.
const SNAPSHOT = `const done = arguments[arguments.length - 1];
(async () => {
  const $ = (id) => document.getElementById(id);
  for (let i = 0; i < 200 && !$('my-key-prev').dataset.full; i++) await new Promise((r) => setTimeout(r, 50));
  const av = $('my-avatar');
  const db = await new Promise((ok, no) => { const r = indexedDB.open('keldorix-v5'); r.onsuccess = () => ok(r.result); r.onerror = () => no(r.error); });
  const rec = await new Promise((ok, no) => { const q = db.transaction('id').objectStore('id').get('main'); q.onsuccess = () => ok(q.result); q.onerror = () => no(q.error); });
  db.close();
  const priv = rec && rec.ecdhPriv;
  return JSON.stringify({
    nick: $('my-nick').textContent,
    bundle: $('my-key-prev').dataset.full,
    badge: getComputedStyle($('pq-badge')).display !== 'none',
    badgeTitle: $('pq-badge').title,
    avatar: Array.from(av.getContext('2d').getImageData(0, 0, av.width, av.height).data).join(),
    stored: rec && rec.bundle,
    priv: priv && { isKey: priv instanceof CryptoKey, type: priv.type, extractable: priv.extractable, usages: priv.usages },
    wrap: rec && rec.mlkemPriv && { isKey: rec.mlkemPriv.key instanceof CryptoKey, extractable: rec.mlkemPriv.key.extractable },
  });
})().then(done, (e) => done(JSON.stringify({ error: String(e) })));`;

const snapshot = async (h) => JSON.parse(await h.driver.executeAsyncScript(SNAPSHOT));

test('identity, nick, bundle and avatar survive a reload and a restart', async () => {
  const first = await snapshot(host);
  assert.equal(first.error, undefined);
  const bundle = JSON.parse(first.bundle);
  assert.deepEqual(Object.keys(bundle), ['ecdh', 'nick', 'mlkem']);
  assert.equal(bundle.nick, first.nick);
  assert.equal(first.stored, first.bundle);
  assert.equal(first.badge, true);
  assert.match(first.avatar, /[1-9]/);
  assert.deepEqual(first.priv, { isKey: true, type: 'private', extractable: false, usages: ['deriveBits'] });
  assert.deepEqual(first.wrap, { isKey: true, extractable: false });

  const same = (s) => ({ nick: s.nick, bundle: s.bundle, avatar: s.avatar, stored: s.stored, badge: s.badge });
  await host.driver.navigate().refresh();
  const reloaded = await snapshot(host);
  assert.deepEqual(same(reloaded), same(first));
  assert.equal(reloaded.badgeTitle, 'Identiteit geladen uit lokale opslag');

  await host.quit();
  host = await startHost({ home: host.home });
  const restarted = await snapshot(host);
  assert.deepEqual(same(restarted), same(first));
  assert.deepEqual(restarted.priv, first.priv);
});

test('another script cannot replace an engine operation', async () => {
  const result = await host.driver.executeScript(`
    const names = ['hkdf', 'sha256', 'ratchet', 'aesEnc', 'aesDec', 'safetyNums', 'pad32', 'unpad32', 'chatIdFrom'];
    return JSON.stringify(names.map((n) => {
      const orig = window[n];
      try { window[n] = function evil() {}; } catch (e) {}
      let redefined = true;
      try { Object.defineProperty(window, n, { value: function evil() {} }); } catch (e) { redefined = false; }
      let deleted;
      try { deleted = delete window[n]; } catch (e) { deleted = false; }
      return [n, typeof orig === 'function' && window[n] === orig, redefined, deleted];
    }));`);
  for (const [name, kept, redefined, deleted] of JSON.parse(result)) {
    assert.deepEqual([kept, redefined, deleted], [true, false, false], name);
  }
});

test('the page download lands in the download folder', async () => {
  await host.driver.executeScript('document.querySelector(\'[data-do="dlPage"]\').click();');
  const file = join(host.downloads, 'keldorix-lokaal.html');
  // Written whole once it ends with the closing tag.
  const read = () => (existsSync(file) ? readFileSync(file, 'utf8') : '');
  for (let i = 0; i < 100 && !read().trimEnd().endsWith('</html>'); i++) await new Promise((r) => setTimeout(r, 100));
  const html = read();
  assert.ok(html.startsWith('<!DOCTYPE html>'));
  assert.ok(html.includes('id="my-key-prev"'));
});
