// The built page in Chromium: identity kept across reloads, protected key
// fields, older stored forms, refused storage, the card's buttons, the
// fixed engine operations and the frame guard.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { launchChromium } from '../lib/chromium.mjs';
import { decodePng } from '../lib/png.mjs';
import { webDir } from '../lib/paths.mjs';
import { serveDirectory } from '../lib/serve.mjs';
import { scratchDir } from '../lib/scratch.mjs';

const require = createRequire(new URL('../../web/package.json', import.meta.url));
const jsQR = require('jsqr');
const { ml_kem768 } = await import(new URL('../../web/node_modules/@noble/post-quantum/ml-kem.js', import.meta.url));

let browser;
let server;
before(async () => {
  server = await serveDirectory();
  browser = await launchChromium();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

async function openPage(context) {
  const page = await context.newPage();
  await page.goto(server.url);
  await waitForIdentity(page);
  return page;
}

const waitForIdentity = (page) =>
  page.waitForFunction(() => document.getElementById('my-key-prev').dataset.full);

// What the card shows, and the avatar's pixels.
const card = (page) => page.evaluate(() => {
  const $ = (id) => document.getElementById(id);
  const av = $('my-avatar');
  return {
    nick: $('my-nick').textContent,
    text: $('my-key-prev').textContent,
    bundle: $('my-key-prev').dataset.full,
    badge: getComputedStyle($('pq-badge')).display !== 'none',
    badgeTitle: $('pq-badge').title,
    avatar: Array.from(av.getContext('2d').getImageData(0, 0, av.width, av.height).data).join(),
  };
});

// Raw access to the page's database, as any script of its origin has it.
const IDB_HELPERS = `
  const openDb = () => new Promise((ok, no) => {
    const r = indexedDB.open('keldorix-v5');
    r.onsuccess = () => ok(r.result);
    r.onerror = () => no(r.error);
  });
  const req = (r) => new Promise((ok, no) => { r.onsuccess = () => ok(r.result); r.onerror = () => no(r.error); });
`;
const readRecord = (page) => page.evaluate(`(async () => {
  ${IDB_HELPERS}
  const db = await openDb();
  const rec = await req(db.transaction('id').objectStore('id').get('main'));
  const stores = Array.from(db.objectStoreNames);
  const version = db.version;
  db.close();
  if (!rec) return { stores, version, rec: null };
  const priv = rec.ecdhPriv;
  const sk = rec.mlkemPriv && typeof rec.mlkemPriv === 'object'
    ? new Uint8Array(await crypto.subtle.decrypt({ name: 'AES-GCM', iv: rec.mlkemPriv.iv }, rec.mlkemPriv.key, rec.mlkemPriv.ct))
    : null;
  return {
    stores, version,
    rec: {
      fields: Object.keys(rec),
      ecdhPub: rec.ecdhPub, mlkemPub: rec.mlkemPub, nick: rec.nick, bundle: rec.bundle,
      privIsKey: priv instanceof CryptoKey, privExtractable: priv.extractable, privUsages: priv.usages,
      privType: priv.type, wrapIsKey: rec.mlkemPriv?.key instanceof CryptoKey,
      wrapExtractable: rec.mlkemPriv?.key?.extractable,
      sk: sk && Array.from(sk, (b) => b.toString(16).padStart(2, '0')).join(''),
    },
  };
})()`);
const writeRecord = (page, fields) => page.evaluate(`(async (fields) => {
  ${IDB_HELPERS}
  const db = await openDb();
  const tx = db.transaction('id', 'readwrite');
  tx.objectStore('id').put({ k: 'main', ...fields });
  await new Promise((ok) => { tx.oncomplete = ok; });
  db.close();
})(${JSON.stringify(fields)})`);

const hex = (bytes) => Buffer.from(bytes).toString('hex');

test('the identity is kept across reloads', async () => {
  const context = await browser.newContext();
  try {
    const page = await openPage(context);
    const first = await card(page);
    const bundle = JSON.parse(first.bundle);
    assert.deepEqual(Object.keys(bundle), ['ecdh', 'nick', 'mlkem']);
    assert.match(bundle.ecdh, /^04[0-9a-f]{128}$/);
    assert.match(bundle.mlkem, /^[0-9a-f]{2368}$/);
    assert.equal(bundle.nick, first.nick);
    assert.equal(first.text, first.bundle);
    assert.equal(first.badge, true);
    assert.equal(first.badgeTitle, '', 'a new identity is not "loaded"');
    assert.match(first.avatar, /[1-9]/, 'avatar drawn');

    const { version, stores, rec } = await readRecord(page);
    assert.equal(version, 2);
    assert.deepEqual(stores.sort(), ['id', 'n']);
    assert.deepEqual(rec.fields, ['k', 'ecdhPub', 'ecdhPriv', 'mlkemPub', 'mlkemPriv', 'nick', 'bundle']);
    assert.equal(rec.bundle, first.bundle);
    assert.deepEqual([rec.privIsKey, rec.privType, rec.privExtractable, rec.privUsages],
      [true, 'private', false, ['deriveBits']]);
    assert.deepEqual([rec.wrapIsKey, rec.wrapExtractable], [true, false]);
    assert.equal(rec.sk.length, 4800);

    await page.reload();
    await waitForIdentity(page);
    const again = await card(page);
    assert.deepEqual({ ...again, badgeTitle: '' }, first);
    assert.equal(again.badgeTitle, 'Identiteit geladen uit lokale opslag');
  } finally {
    await context.close();
  }
});

test('stored forms of earlier versions', async (t) => {
  // Keys made outside the page, stored as the earlier plain record held them.
  const plain = async (page, { withMLKEM }) => page.evaluate(async (withMLKEM) => {
    const kp = await crypto.subtle.generateKey({ name: 'ECDH', namedCurve: 'P-256' }, true, ['deriveBits']);
    const h = (buf) => Array.from(new Uint8Array(buf), (b) => b.toString(16).padStart(2, '0')).join('');
    return {
      ecdhPub: h(await crypto.subtle.exportKey('raw', kp.publicKey)),
      ecdhPriv: h(await crypto.subtle.exportKey('pkcs8', kp.privateKey)),
      withMLKEM,
    };
  }, withMLKEM);

  await t.test('a plain record is used and written back protected', async () => {
    const context = await browser.newContext();
    try {
      const page = await openPage(context);
      const p256 = await plain(page, { withMLKEM: true });
      const mlk = ml_kem768.keygen();
      const bundle = JSON.stringify({ ecdh: p256.ecdhPub, nick: 'Oud_Vos10', mlkem: hex(mlk.publicKey) });
      await writeRecord(page, {
        ecdhPub: p256.ecdhPub, ecdhPriv: p256.ecdhPriv, mlkemPub: hex(mlk.publicKey), mlkemPriv: hex(mlk.secretKey),
        nick: 'Oud_Vos10', bundle,
      });
      await page.reload();
      await waitForIdentity(page);
      assert.equal((await card(page)).bundle, bundle, 'the stored bundle, byte for byte');
      const { rec } = await readRecord(page);
      assert.deepEqual([rec.privIsKey, rec.privExtractable], [true, false]);
      assert.equal(rec.sk, hex(mlk.secretKey));
      assert.deepEqual([rec.ecdhPub, rec.nick, rec.bundle], [p256.ecdhPub, 'Oud_Vos10', bundle]);
    } finally {
      await context.close();
    }
  });

  await t.test('a record without ML-KEM gains it as the last bundle member', async () => {
    const context = await browser.newContext();
    try {
      const page = await openPage(context);
      const p256 = await plain(page, { withMLKEM: false });
      const classical = JSON.stringify({ ecdh: p256.ecdhPub, nick: 'Oud_Vos10' });
      await writeRecord(page, { ...p256, mlkemPub: null, mlkemPriv: null, nick: 'Oud_Vos10', bundle: classical });
      await page.reload();
      await waitForIdentity(page);
      const shown = await card(page);
      assert.equal(shown.bundle.slice(0, classical.length - 1), classical.slice(0, -1));
      assert.deepEqual(Object.keys(JSON.parse(shown.bundle)), ['ecdh', 'nick', 'mlkem']);
      assert.equal(shown.badge, true);
      assert.equal((await readRecord(page)).rec.bundle, shown.bundle);
    } finally {
      await context.close();
    }
  });

  await t.test('an unreadable record is replaced by a new identity', async () => {
    const context = await browser.newContext();
    try {
      const page = await openPage(context);
      await writeRecord(page, { ecdhPub: 'not a key', ecdhPriv: 'x', mlkemPub: null, mlkemPriv: null, nick: 'X', bundle: 'x' });
      await page.reload();
      await waitForIdentity(page);
      const shown = await card(page);
      assert.match(JSON.parse(shown.bundle).ecdh, /^04[0-9a-f]{128}$/);
      assert.equal((await readRecord(page)).rec.bundle, shown.bundle);
    } finally {
      await context.close();
    }
  });
});

test('refused storage: a fresh identity on every load, nothing hangs', async () => {
  const context = await browser.newContext();
  try {
    await context.addInitScript(() => {
      Object.defineProperty(window, 'indexedDB', {
        get() { throw new DOMException('The user denied permission to access the database.', 'SecurityError'); },
      });
    });
    const page = await openPage(context);
    const first = await card(page);
    assert.equal(first.badge, true);
    await page.reload();
    await waitForIdentity(page);
    assert.notEqual((await card(page)).bundle, first.bundle);
  } finally {
    await context.close();
  }
});

test('identity card buttons', async (t) => {
  const context = await browser.newContext({ acceptDownloads: true });
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: server.url });
  const page = await openPage(context);
  t.after(() => context.close());
  // The card sits in the application's sidebar.
  await page.click('text=Start gratis →');

  await t.test('copy puts the bundle on the clipboard and answers on the button', async () => {
    const { bundle } = await card(page);
    await page.click('#copy-key-btn');
    assert.equal(await page.textContent('#copy-key-btn'), '✓ Gekopieerd!');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), bundle);
    await page.waitForFunction(() => document.getElementById('copy-key-btn').textContent === '📋 Kopieer',
      null, { timeout: 20000 });
  });

  await t.test('the QR code carries the whole bundle: scanned, it connects with the ML-KEM key', async () => {
    const { bundle, nick } = await card(page);
    await page.click('text=📷 QR-code');
    assert.equal(await page.isVisible('#qr-panel'), true);
    // What a camera sees: the box, whose white padding is the quiet zone.
    const shot = decodePng(await page.locator('#qr-box').screenshot());
    const code = jsQR(Uint8ClampedArray.from(shot.pixels), shot.width, shot.height);
    const { ecdh, mlkem } = JSON.parse(bundle);
    assert.equal(code?.data, BigInt(`0x${ecdh}${mlkem}`).toString());
    // Version 29 at level M, two pixels a module, within the sidebar.
    assert.equal(code.version, 29);
    assert.deepEqual(await page.evaluate(() => document.querySelector('#qr-box canvas').width), 266);
    await page.click('text=📷 QR-code');
    assert.equal(await page.isVisible('#qr-panel'), false);

    // Another person types what their scanner read into the connect screen.
    const other = await browser.newContext();
    try {
      const peer = await openPage(other);
      await peer.click('text=Start gratis →');
      await peer.click('#new-btn');
      await peer.fill('#peer-key', code.data);
      await peer.waitForFunction((n) => document.getElementById('peer-name').value === n, nick);
      await peer.click('#conn-btn');
      await peer.waitForFunction(() => document.getElementById('chat-head').style.display === 'flex');
      assert.equal(await peer.textContent('#ch-nm'), nick);
      assert.equal(await peer.textContent('#au-kx'), 'ECDH P-256 (ML-KEM-768 vanaf pakket 9)');
    } finally {
      await other.close();
    }
  });

  await t.test('new address without conversations asks nothing and keeps the nonce log', async () => {
    let asked = false;
    page.on('dialog', (d) => { asked = true; d.dismiss(); });
    await page.evaluate(`(async () => {
      ${IDB_HELPERS}
      const db = await openDb();
      const tx = db.transaction('n', 'readwrite');
      tx.objectStore('n').put({ id: 'r:1:abcdef01', ts: 1 });
      await new Promise((ok) => { tx.oncomplete = ok; });
      db.close();
    })()`);
    const before = await card(page);
    await page.click('text=↺ Nieuw adres');
    await page.waitForFunction((old) => document.getElementById('my-key-prev').dataset.full !== old, before.bundle);
    const after = await card(page);
    assert.equal(asked, false);
    assert.notEqual(after.nick + after.avatar, before.nick + before.avatar);
    assert.equal((await readRecord(page)).rec.bundle, after.bundle);
    const nonce = await page.evaluate(`(async () => {
      ${IDB_HELPERS}
      const db = await openDb();
      const n = await req(db.transaction('n').objectStore('n').get('r:1:abcdef01'));
      db.close();
      return n;
    })()`);
    assert.deepEqual(nonce, { id: 'r:1:abcdef01', ts: 1 });
  });

  await t.test('download saves the whole page and shows the toast', async () => {
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('text=⬇ Download')]);
    assert.equal(download.suggestedFilename(), 'keldorix-lokaal.html');
    const chunks = [];
    for await (const c of await download.createReadStream()) chunks.push(c);
    const html = Buffer.concat(chunks).toString('utf8');
    assert.ok(html.startsWith('<!DOCTYPE html>\n<html'));
    assert.ok(html.includes('id="my-key-prev"') && html.includes('</script>'));
    const toast = page.getByText('🔒 Lokale kluis opgeslagen — open keldorix-lokaal.html in elke browser, volledig offline.');
    await toast.waitFor({ timeout: 20000 });
    assert.equal(await toast.evaluate((el) => getComputedStyle(el).backgroundColor), 'rgb(15, 76, 58)');
  });
});

test('no other script can replace the engine operations', async () => {
  const context = await browser.newContext();
  try {
    const page = await openPage(context);
    const names = ['hkdf', 'sha256', 'ratchet', 'aesEnc', 'aesDec', 'safetyNums', 'pad32', 'unpad32', 'chatIdFrom'];
    // An ordinary (non-module, sloppy) script, as another script in the page would be.
    await page.addScriptTag({
      content: `window.__attempts = ${JSON.stringify(names)}.map((n) => {
        const orig = window[n];
        window[n] = function evil() {};
        let redefined = true;
        try { Object.defineProperty(window, n, { value: function evil() {} }); } catch { redefined = false; }
        const deleted = delete window[n];
        return { n, kept: window[n] === orig && typeof orig === 'function', redefined, deleted };
      });`,
    });
    const attempts = await page.evaluate(() => window.__attempts);
    for (const a of attempts) assert.deepEqual(a, { n: a.n, kept: true, redefined: false, deleted: false });
    const padded = await page.evaluate(() => Array.from(window.pad32(new Uint8Array(31))).at(-1));
    assert.equal(padded, 1);
  } finally {
    await context.close();
  }
});

test('the logo moves on a logo canvas that exists', async () => {
  const context = await browser.newContext();
  try {
    const page = await openPage(context);
    // The logo on screen: canvases out of sight are left alone. The drift is
    // slow, so this waits for the next picture that differs.
    const frames = await page.evaluate(async () => {
      const cv = document.getElementById('hero-main-cv');
      const grab = () => cv.getContext('2d').getImageData(0, 0, 80, 80).data.join();
      const nextFrame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      await nextFrame();
      const a = grab();
      let b = a;
      while (b === a) {
        await nextFrame();
        b = grab();
      }
      return [a, b, new Array(80 * 80 * 4).fill(0).join()];
    });
    assert.notEqual(frames[0], frames[2], 'drawn');
    assert.notEqual(frames[0], frames[1], 'moving');
  } finally {
    await context.close();
  }
});

test('frame guard', async (t) => {
  // One origin that frames its own copy of the page, another that frames ours.
  const dir = scratchDir('frame');
  copyFileSync(join(webDir, 'index.html'), join(dir, 'index.html'));
  writeFileSync(join(dir, 'own.html'), '<iframe src="index.html"></iframe>');
  writeFileSync(join(dir, 'other.html'), `<iframe src="${server.url}index.html"></iframe>`);
  const framer = await serveDirectory(dir);
  const context = await browser.newContext();
  t.after(async () => { await context.close(); await framer.close(); });

  await t.test('the top window is sent to the page', async () => {
    const page = await context.newPage();
    await page.goto(`${framer.url}own.html`);
    await page.waitForURL(`${framer.url}index.html`, { timeout: 20000 });
    await waitForIdentity(page);
  });

  await t.test('when the browser refuses that, the framed page shows nothing', async () => {
    const page = await context.newPage();
    await page.goto(`${framer.url}other.html`);
    const frame = page.frames().find((f) => f.url().startsWith(server.url));
    await frame.waitForLoadState('load');
    assert.equal(page.url(), `${framer.url}other.html`);
    assert.equal(await frame.evaluate(() => document.body.children.length), 0);
    assert.equal(await frame.evaluate(() => document.getElementById('my-key-prev')), null);
  });
});
