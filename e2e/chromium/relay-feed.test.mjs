// The relay feed page against a real relay: blocks for relayed packets, the
// statistics, markup shown as text, and a relay that goes away.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { createHash } from 'node:crypto';
import { launchChromium } from '../lib/chromium.mjs';
import { serveDirectory } from '../lib/serve.mjs';
import { buildPage } from '../lib/build-page.mjs';
import { startRelay, relayClient } from '../lib/relay.mjs';

let browser;
let site;
let relay;
before(async () => {
  relay = await startRelay();
  site = await serveDirectory(buildPage({ relayUrl: relay.wsUrl }));
  browser = await launchChromium();
});
after(async () => {
  await browser?.close();
  await site?.close();
  await relay?.stop();
});

const text = (page, id) => page.locator(`#${id}`).textContent();

// Resolves once `test` holds for a frame the client has received.
async function received(client, test) {
  while (!client.received.some(test)) await new Promise((r) => setTimeout(r, 20));
}

async function sendPackets(room, count) {
  const a = await relayClient(relay.wsUrl);
  const b = await relayClient(relay.wsUrl);
  a.send({ type: 'join', chatHash: room, nick: 'a' });
  await received(a, (f) => f.type === 'joined');
  b.send({ type: 'join', chatHash: room, nick: 'b' });
  await received(b, (f) => f.type === 'joined');
  for (let seq = 1; seq <= count; seq++) {
    a.send({ type: 'packet', chatHash: room, seq, payload: { v: 1, seq, ct: 'ab'.repeat(seq * 10) } });
  }
  // The relay has taken every packet once the other member has it.
  await received(b, (f) => f.seq === count);
  return { a, b };
}

test('an empty relay: zero figures and the empty feed text', async () => {
  const page = await browser.newPage();
  await page.goto(new URL('/relay-feed.html', site.url).href);
  await page.waitForFunction(() => document.getElementById('feed-count').textContent === '0 entries');
  assert.match(await text(page, 'feed'), /Geen pakketten in de laatste 5 minuten\./);
  assert.equal(await text(page, 's-msgs'), '0');
  assert.equal(await text(page, 's-uptime'), '0m');
  await page.close();
});

test('relayed packets become numbered blocks, newest first, with the statistics', async () => {
  const clients = await sendPackets('0123456789abcdef', 3);
  const page = await browser.newPage();
  await page.goto(new URL('/relay-feed.html', site.url).href);
  await page.waitForFunction(() => document.getElementById('feed-count').textContent === '3 entries');
  const blocks = await page.locator('.feed-block').evaluateAll((els) => els.map((e) => ({
    num: e.querySelector('.block-num').textContent,
    hash: e.querySelector('.block-hash').textContent,
    isNew: e.classList.contains('new'),
  })));
  assert.deepEqual(blocks.map((b) => b.num), ['#001', '#002', '#003']);
  // The feed shows the room's public digest, never digits of the room itself.
  const digest = createHash('sha256').update('0123456789abcdef').digest('hex').slice(0, 12);
  assert.ok(blocks.every((b) => b.hash === `${digest}…`), JSON.stringify(blocks));
  assert.ok(blocks.every((b) => !b.isNew), 'the first answer marks nothing new');
  assert.equal(await text(page, 'hdr-online'), '2');
  assert.equal(await text(page, 's-online'), '2');
  assert.equal(await text(page, 's-msgs'), '3');
  assert.equal(await text(page, 's-chats'), '1');
  const dot = await page.locator('#live-dot').evaluate((e) => getComputedStyle(e).backgroundColor);
  assert.equal(dot, 'rgb(20, 184, 166)');
  const lastBar = await page.locator('#activity-graph > :last-child').evaluate((e) => e.style.height);
  assert.equal(lastBar, '44px');

  // The next cycle is a refresh: its first three blocks are marked new, and
  // the blocks drawn before stay the same elements.
  await page.evaluate(() => { window.firstBlock = document.querySelector('.feed-block'); });
  await page.waitForFunction(() => document.querySelectorAll('.feed-block.new').length === 3);
  assert.equal(await page.evaluate(() => window.firstBlock === document.querySelector('.feed-block')), true);
  clients.a.close();
  clients.b.close();
  await page.close();
});

// Our relay only publishes hex room prefixes; another relay might publish
// anything, so a stand-in relay answers with hostile and unusual content.
test('another relay: markup shown as text, 1000 blocks, unreadable answer turns the dot red', async (t) => {
  let ledger = { ok: true, entries: [] };
  const now = Date.now();
  ledger.entries.push({ chatHash: '<img src=x onerror=window.pwned=1>…', seq: 1, bytes: 10, timestamp: now });
  for (let i = 1; i < 1000; i++) ledger.entries.push({ chatHash: 'abcdef012345…', seq: i, bytes: 100, timestamp: now - i * 100 });
  let broken = false;
  const fake = createServer((req, res) => {
    res.setHeader('access-control-allow-origin', '*');
    if (broken) return res.end('<html>not json</html>');
    const body = req.url === '/api/stats' ? { ok: true, online: 0, messages: 12345, chats: 7, uptime_s: 3600 } : ledger;
    res.end(JSON.stringify(body));
  });
  await new Promise((ok) => fake.listen(0, '127.0.0.1', ok));
  const fakeSite = await serveDirectory(buildPage({ relayUrl: `ws://127.0.0.1:${fake.address().port}` }));
  t.after(async () => { await fakeSite.close(); fake.close(); });

  const page = await browser.newPage();
  await page.goto(new URL('/relay-feed.html', fakeSite.url).href);
  await page.waitForFunction(() => document.getElementById('feed-count').textContent === '1000 entries');
  assert.equal(await page.locator('.feed-block').last().locator('.block-num').textContent(), '#1000');
  assert.equal(await page.locator('.feed-block').first().locator('.block-hash').textContent(),
    '<img src=x onerror=window.pwned=1>…');
  assert.equal(await page.evaluate(() => window.pwned), undefined);
  assert.equal(await page.locator('#feed img').count(), 0);
  assert.equal(await text(page, 's-msgs'), '12.345');
  assert.equal(await text(page, 's-uptime'), '1u 0m');
  const dotColour = () => page.locator('#live-dot').evaluate((e) => getComputedStyle(e).backgroundColor);
  assert.equal(await dotColour(), 'rgb(51, 65, 85)'); // nobody online

  broken = true;
  await page.waitForFunction(() => getComputedStyle(document.getElementById('live-dot')).backgroundColor === 'rgb(239, 68, 68)');
  assert.equal(await text(page, 'feed-count'), '1000 entries');
  await page.close();
});

test('when the relay goes away the page keeps what it showed', async () => {
  const page = await browser.newPage();
  await page.goto(new URL('/relay-feed.html', site.url).href);
  await page.waitForFunction(() => document.querySelectorAll('.feed-block').length > 0);
  const before = await text(page, 'feed-count');
  await relay.stop();
  await page.waitForTimeout(6000);
  assert.equal(await text(page, 'feed-count'), before);
  await page.close();
});
