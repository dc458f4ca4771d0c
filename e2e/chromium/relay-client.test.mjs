// Two people, each in a browser context of their own, on one real relay:
// online by themselves, finding each other in the presence list, connecting
// with one click and an accepted request, and talking through the relay.
// (A relay that goes away and comes back: relay-faults.)
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash, randomBytes } from 'node:crypto';
import {
  acceptRequest, conv, person, recvTexts, rows, sendText, waitForRecvTexts, waitRelayLabel,
} from './people.mjs';
import { appFixture } from './app-fixture.mjs';

const fx = appFixture({ relay: true });

const text = (page, id) => page.textContent(`#${id}`);
const nickOf = (p) => text(p.page, 'my-nick');
const presenceNicks = (page) => page.evaluate(() =>
  [...document.querySelectorAll('#ledger-entries .pr-row')].map((r) => r.textContent));
const sentRows = (page) => page.evaluate(() => window.kdx.activeConv().msgs.filter((m) => m.dir === 'sent').length);

async function sendFiles(p, files) {
  const before = (await conv(p.page)).sendSeq;
  await p.page.setInputFiles('#file-inp', files);
  await p.page.waitForFunction((n) => window.kdx.activeConv().sendSeq >= n, before + files.length);
}

const receivedFileNames = (page) => page.evaluate(() =>
  [...window.kdx.shadow().querySelectorAll('.row.recv .file-name')].map((f) => f.textContent));

test('two people meet on the relay and talk through it', async (t) => {
  const a = await person(fx.browser, fx.pages.test);
  const b = await person(fx.browser, fx.pages.test);
  t.after(async () => { await a.close(); await b.close(); });
  const [nickA, nickB] = [await nickOf(a), await nickOf(b)];

  await t.test('both go online by themselves after opening the app', async () => {
    await Promise.all([waitRelayLabel(a, '🟢 Online'), waitRelayLabel(b, '🟢 Online')]);
  });

  await t.test('each sees the other under "WIE IS ONLINE"', async () => {
    for (const [p, other] of [[a, nickB], [b, nickA]]) {
      await p.page.click('#ledger-btn');
      await p.page.waitForFunction((nick) => [...document.querySelectorAll('#ledger-entries .pr-row')]
        .some((r) => r.textContent.includes(nick)), other, { timeout: 20000 });
      const rowsShown = await presenceNicks(p.page);
      assert.equal(rowsShown[0], 'WIE IS ONLINE');
    }
  });

  let early;
  await t.test('one click on the row connects; the other accepts the request', async () => {
    await a.page.click(`#ledger-entries .pr-row:has-text("${nickB}") >> text=Verbind`);
    await a.page.waitForFunction(() => document.getElementById('peer-key').value.includes('"ecdh"'));
    await a.page.click('#conn-btn');
    await a.page.waitForFunction(() => document.getElementById('chat-head').style.display === 'flex');
    // Sent before B has accepted: B holds it until its conversation exists.
    await sendText(a, 'vroeg bericht');
    early = 'vroeg bericht';
    await b.page.waitForSelector('#incoming-request-toast', { timeout: 30000 });
    assert.ok((await b.page.textContent('#incoming-request-toast')).includes(`${nickA.slice(0, 20)} wil verbinden`));
    await acceptRequest(b);
    assert.equal((await conv(a.page)).chatId, (await conv(b.page)).chatId);
  });

  await t.test('a packet sent before accepting arrives once the conversation exists', async () => {
    await b.page.waitForFunction((m) => window.kdx.shadow().textContent.includes(m), early);
  });

  await t.test('20 messages each way arrive in order, marked as relayed', async () => {
    for (let i = 1; i <= 20; i++) {
      await sendText(a, `a→b ${i}`);
      await sendText(b, `b→a ${i}`);
    }
    const want = (prefix) => Array.from({ length: 20 }, (_, i) => `${prefix} ${i + 1}`);
    await waitForRecvTexts(b.page, 21);
    await waitForRecvTexts(a.page, 20);
    const textsB = (await recvTexts(b.page)).filter((m) => m.startsWith('a→b'));
    const textsA = (await recvTexts(a.page)).filter((m) => m.startsWith('b→a'));
    assert.deepEqual(textsB.map((m) => m.replace(/\d\d:\d\d$/, '').trim()), want('a→b'));
    assert.deepEqual(textsA.map((m) => m.replace(/\d\d:\d\d$/, '').trim()), want('b→a'));
    const lines = await rows(a.page, '.row.sent .pkt-line');
    assert.equal(lines.length, await sentRows(a.page));
    assert.ok(lines.every((l) => l.startsWith('✓ · ')), lines.find((l) => !l.startsWith('✓ · ')));
  });

  await t.test('three files each way arrive intact in name', async () => {
    const files = (who) => [1, 2, 3].map((n) => ({ name: `${who}-${n}.bin`, mimeType: 'application/octet-stream', buffer: randomBytes(20000 * n) }));
    await sendFiles(a, files('a'));
    await sendFiles(b, files('b'));
    await b.page.waitForFunction(() => window.kdx.shadow().querySelectorAll('.row.recv .file').length >= 3, null, { timeout: 30000 });
    await a.page.waitForFunction(() => window.kdx.shadow().querySelectorAll('.row.recv .file').length >= 3, null, { timeout: 30000 });
    assert.deepEqual((await receivedFileNames(b.page)).sort(), ['a-1.bin', 'a-2.bin', 'a-3.bin']);
    assert.deepEqual((await receivedFileNames(a.page)).sort(), ['b-1.bin', 'b-2.bin', 'b-3.bin']);
  });

  await t.test('the ledger column shows both sides\' entries once each', async () => {
    // A sent 24 packets (1 early, 20 texts, 3 files) and read B's 23. A
    // rejoin may bring some of B's packets again, each read quietly and
    // entered once more; the relay's copies of the same packets are not.
    await a.page.waitForFunction(() => window.kdx.ledgerAll.length >= 47);
    const own = await a.page.evaluate(() => window.kdx.ledgerAll.length);
    // Hide and show the column: showing it merges the relay's ledger.
    await a.page.click('#ledger-btn');
    const merged = a.page.waitForResponse((r) => r.url().endsWith('/api/ledger'));
    await a.page.click('#ledger-btn');
    await merged;
    // The merge redraws the column once it has read the answer.
    await a.page.waitForFunction((n) => document.getElementById('ledger-load-more')?.textContent
      === `↓ Meer laden (${n} totaal)`, own);
    const hashes = await a.page.$$eval('#ledger-entries .ledger-row', (els) => els.map((e) => e.textContent));
    // The relay and the page file the room under one digest: nothing of the
    // chat id shows.
    const chatId = (await conv(a.page)).chatId;
    const digest = createHash('sha256').update(chatId).digest('hex').slice(0, 12);
    assert.equal(hashes.length, 30);
    assert.ok(hashes.every((h) => h.startsWith(`${digest}…`)), hashes[0]);
    assert.ok(hashes.every((h) => !h.includes(chatId.slice(0, 8))), hashes[0]);
  });

  await t.test('searching by the chat id finds the room\'s entries', async () => {
    const chatId = (await conv(a.page)).chatId;
    await a.page.fill('#ledger-search', chatId.slice(0, 6));
    await a.page.waitForFunction(() => document.querySelectorAll('#ledger-entries .ledger-row').length === 30);
    await a.page.fill('#ledger-search', 'ffffffffffffffff');
    await a.page.waitForFunction(() => document.querySelectorAll('#ledger-entries .ledger-row').length === 0);
    await a.page.fill('#ledger-search', '');
  });

  await t.test('the statistics cells and the counter show the relay\'s figures', async () => {
    const stats = await (await fetch(`${fx.relay.httpUrl}/api/stats`)).json();
    await a.page.waitForFunction((n) => document.getElementById('ls-msgs').textContent === n.toLocaleString('nl-NL'),
      stats.messages, { timeout: 20000 });
    assert.equal(await text(a.page, 'counter'), `${stats.online} actief`);
    assert.equal(await text(a.page, 'ls-online'), String(stats.online));
  });
});
