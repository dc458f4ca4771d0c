// Files between two people on the built page in Chromium: the size limit,
// picking and dropping, the progress row, and saving a received file.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { randomBytes } from 'node:crypto';
import { toasts } from './app-page.mjs';
import {
  conv, copyPacket, notices, pairByPaste, pasteInOverlay,
} from './people.mjs';
import { appFixture } from './app-fixture.mjs';

const MB10 = 10485760;

const fx = appFixture();

const pair = () => pairByPaste(fx.browser, fx.pages.test);

const fileRows = (page, dir) => page.evaluate((d) =>
  [...window.kdx.shadow().querySelectorAll(`.row.${d} .file`)].map((f) => f.textContent), dir);
const progress = (page) => page.evaluate(() =>
  [...window.kdx.shadow().querySelectorAll('.prog-bar')].map((bar) => ({
    width: bar.style.width, status: bar.parentElement.nextElementSibling.textContent,
  })));

// Sends files the way the 📎 button does and waits until `count` more are sent.
async function pick(p, files, count = files.length) {
  const before = (await conv(p.page)).sendSeq;
  // Handing 10 MB to the page takes a while on a loaded machine.
  await p.page.setInputFiles('#file-inp', files, { timeout: 180000 });
  if (count) {
    await p.page.waitForFunction((n) => window.kdx.activeConv().sendSeq >= n, before + count, { timeout: 180000 });
  }
}

// Drops files made in the page on the message area; answers whether the
// page claimed the drag-over and the drop, and how many files it started
// (a progress bar each, drawn in the drop itself).
const drop = (page, specs) => page.evaluate((list) => {
  const bars = () => window.kdx.shadow().querySelectorAll('.prog-bar').length;
  const before = bars();
  const dt = new DataTransfer();
  for (const [name, size] of list) dt.items.add(new File([new Uint8Array(size).fill(65)], name, { type: 'text/plain' }));
  const target = document.getElementById('msgs-host') ?? document.body;
  const over = new DragEvent('dragover', { dataTransfer: dt, bubbles: true, cancelable: true });
  const dropped = new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true });
  target.dispatchEvent(over);
  target.dispatchEvent(dropped);
  return [over.defaultPrevented, dropped.defaultPrevented, bars() - before];
}, specs);

test('the size limit: exactly 10 MB goes, one byte more does not', async () => {
  const { a, close } = await pair();
  try {
    await pick(a, [{ name: 'precies.bin', mimeType: 'application/octet-stream', buffer: Buffer.alloc(MB10, 7) }]);
    await a.page.waitForFunction(() => [...window.kdx.shadow().querySelectorAll('.prog-bar')]
      .some((bar) => bar.parentElement.nextElementSibling.textContent === '✓ Verstuurd!'), null, { timeout: 180000 });
    assert.deepEqual(await progress(a.page), [{ width: '100%', status: '✓ Verstuurd!' }]);
    assert.deepEqual(await fileRows(a.page, 'sent'), ['📄precies.bin10.0MB']);
    const packet = await a.page.evaluate(() => {
      const { pkt } = window.kdx.activeConv().msgs.find((m) => m.dir === 'sent').data;
      return { length: pkt.length, type: JSON.parse(pkt).type };
    });
    assert.equal(packet.type, 'file');
    assert.ok(packet.length > 2 * MB10 * 4 / 3, 'base64 in hex: about 28 million characters');
    // The row goes 2.5 s after the send.
    await a.page.waitForFunction(() => !window.kdx.shadow().querySelector('.prog-bar'));

    await pick(a, [{ name: 'te-groot.bin', mimeType: 'application/octet-stream', buffer: Buffer.alloc(MB10 + 1, 7) }], 0);
    await a.page.waitForFunction(() => [...window.kdx.shadow().querySelectorAll('.bbl-sys')]
      .some((n) => n.textContent.includes('te groot')));
    assert.equal((await notices(a.page)).at(-1), '⛔ te-groot.bin is te groot (max 10 MB)');
    assert.equal((await conv(a.page)).sendSeq, 1);
    assert.deepEqual(await progress(a.page), []);
    assert.deepEqual(a.errors, []);
  } finally {
    await close();
  }
});

test('dropping files', async (t) => {
  const { a, b, close } = await pair();
  try {
    await t.test('six dropped at once: five go, the sixth is ignored', async () => {
      const claimed = await drop(a.page, [['1.txt', 10], ['2.txt', 20], ['3.txt', 30], ['4.txt', 40], ['5.txt', 50], ['6.txt', 60]]);
      assert.deepEqual(claimed, [true, true, 5]);
      await a.page.waitForFunction(() => window.kdx.shadow().querySelectorAll('.row.sent .file').length >= 5,
        null, { timeout: 60000 });
      assert.equal((await conv(a.page)).sendSeq, 5);
      const names = (await fileRows(a.page, 'sent')).map((r) => r.replace(/^📄/, '').replace(/\d+B$/, ''));
      assert.deepEqual(names.sort(), ['1.txt', '2.txt', '3.txt', '4.txt', '5.txt']);
    });
    await t.test('the five reach the peer as readable files', async () => {
      for (let i = 0; i < 5; i++) assert.equal(await pasteInOverlay(b, await copyPacket(a, i)), '');
      assert.equal((await fileRows(b.page, 'recv')).length, 5);
    });
    await t.test('with no conversation on screen: claimed, and nothing is sent', async () => {
      const before = (await conv(a.page)).sendSeq;
      await a.page.click('#nav-home');
      // Claimed (default prevented), so the browser never opens the file;
      // whether to send is decided in the drop itself.
      assert.deepEqual(await drop(a.page, [['los.txt', 5]]), [true, true, 0]);
      const id = await a.page.evaluate(() => window.kdx.convs[0].id);
      assert.equal(await a.page.evaluate((i) => window.kdx.conv(i).sendSeq, id), before);
    });
    assert.deepEqual(a.errors, []);
  } finally {
    await close();
  }
});

test('received files', async (t) => {
  const { a, b, close } = await pair();
  try {
    const photo = randomBytes(300 * 1024);
    const files = [
      { name: 'foto één.png', mimeType: 'image/png', buffer: photo },
      { name: 'gegevens.kdx', mimeType: '', buffer: Buffer.from([0, 1, 2, 255]) },
      { name: 'leeg.txt', mimeType: 'text/plain', buffer: Buffer.alloc(0) },
    ];
    await pick(a, files);
    // Read in parallel, sent one after another: whichever finished reading first goes first.
    const sentNames = await a.page.evaluate(() => window.kdx.activeConv().msgs
      .filter((m) => m.dir === 'sent').map((m) => m.data.payload.name));
    assert.deepEqual([...sentNames].sort(), files.map((f) => f.name).sort());
    for (let i = 0; i < 3; i++) assert.equal(await pasteInOverlay(b, await copyPacket(a, i)), '');
    const received = await fileRows(b.page, 'recv');
    assert.equal(received.length, 3);
    const bubble = (name) => b.page.evaluateHandle((n) => [...window.kdx.shadow().querySelectorAll('.row.recv .file')]
      .find((f) => f.querySelector('.file-name').textContent === n), name);

    await t.test('what the bubbles show', () => {
      const byName = Object.fromEntries(received.map((r) => [files.find((f) => r.includes(f.name)).name, r]));
      assert.equal(byName['foto één.png'], '🖼️foto één.png300.0KB · Tik om te openen');
      assert.equal(byName['gegevens.kdx'], '📄gegevens.kdx4B · Tik om te openen');
      assert.equal(byName['leeg.txt'], '📄leeg.txt0B · Tik om te openen');
    });
    for (const f of files.slice(0, 2)) {
      await t.test(`${f.name} is saved under its name with its bytes`, async () => {
        const download = b.page.waitForEvent('download');
        await (await bubble(f.name)).click();
        const saved = await download;
        assert.equal(saved.suggestedFilename(), f.name);
        assert.deepEqual(await readFile(await saved.path()), f.buffer);
      });
    }
    await t.test('an empty file is listed, but has nothing to save', async () => {
      await (await bubble('leeg.txt')).click();
      assert.ok((await toasts(b.page)).includes('⚠️ Bestandsdata ontbreekt — ontvang het bestand opnieuw.'));
    });
    await t.test('the sender\'s own file bubble does nothing', async () => {
      const sentBubble = await a.page.evaluateHandle(() => window.kdx.shadow().querySelector('.row.sent .file'));
      const downloads = [];
      a.page.on('download', (d) => downloads.push(d.suggestedFilename()));
      await sentBubble.click();
      // A download of our own after the click: one the click started would come first.
      const marker = a.page.waitForEvent('download');
      await a.page.evaluate(() => {
        const link = Object.assign(document.createElement('a'), { href: URL.createObjectURL(new Blob(['x'])), download: 'merkteken.txt' });
        document.body.append(link);
        link.click();
        link.remove();
      });
      await marker;
      assert.deepEqual(downloads, ['merkteken.txt']);
    });
    const meta = await b.page.evaluate(() => window.kdx.activeConv().msgs
      .filter((m) => m.dir === 'recv').map((m) => m.data.meta.mime));
    assert.ok(meta.includes('application/octet-stream'), 'an unknown type travels as application/octet-stream');
    assert.deepEqual([a.errors, b.errors], [[], []]);
  } finally {
    await close();
  }
});
