// What the relay (or another client through it) can do wrong: bad
// announcements and requests, a relay killed mid-conversation, the user
// switching the relay off.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { createServer } from 'node:http';
import { startRelay, relayClient } from '../lib/relay.mjs';
import { serveAppPages } from './app-page.mjs';
import {
  conv, copyPacket, person, recvTexts, rows, waitForRecvTexts, waitSeesOnline,
} from './people.mjs';
import { appFixture } from './app-fixture.mjs';
import { until } from '../lib/until.mjs';

const fx = appFixture({ relay: true });

const label = (p) => p.page.textContent('#rl-lbl');
const waitLabel = (p, text, timeout = 15000) =>
  p.page.waitForFunction((t) => document.getElementById('rl-lbl').textContent === t, text, { timeout });
const presence = (p) => p.page.$$eval('#ledger-entries .pr-row', (els) => els.map((e) => e.textContent));
const validBundle = (nick) => JSON.stringify({ ecdh: `04${'ab'.repeat(64)}`, nick });

test('bad announcements and requests from another client change nothing', async () => {
  const p = await person(fx.browser, fx.pages.test);
  try {
    await waitLabel(p, '🟢 Online');
    await p.page.click('#ledger-btn');
    const rogue = await relayClient(fx.relay.wsUrl);
    rogue.send({ type: 'join', chatHash: '__presence__', nick: 'rogue' });
    // The page joins the presence room with its first announcement, which
    // can come up to 10 s after going online while the identity was still
    // being made; what the rogue sends before that reaches nobody.
    const nick = await p.page.textContent('#my-nick');
    await until(() => rogue.received.some((m) => m.payload?.pType === 'presence' && m.payload.nick === nick),
      'the page\'s announcement', 30000);
    const own = await p.page.evaluate(() => document.getElementById('my-key-prev').dataset.full);
    const ownHash = await p.page.evaluate(async (bundle) => {
      const hex = JSON.parse(bundle).ecdh;
      const bytes = new Uint8Array(hex.match(/../g).map((h) => parseInt(h, 16)));
      const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
      return [...digest.slice(0, 8)].map((b) => b.toString(16).padStart(2, '0')).join('');
    }, own);
    const presenceOf = (payload) => ({ type: 'packet', chatHash: '__presence__', seq: Date.now(), payload });
    const bad = [
      { pType: 'presence', nick: 'x'.repeat(21), bundle: validBundle('x'), ts: 1 },
      { pType: 'presence', nick: 'Kort', bundle: JSON.stringify({ ecdh: `04${'ab'.repeat(63)}` }), ts: 1 },
      { pType: 'presence', nick: 'Geen<b>json', bundle: 'geen json', ts: 1 },
      { pType: 'presence', nick: '<img src=x onerror=window.pwned=1>', bundle: validBundle('y'), ts: 1 },
      { pType: 'conn_request', nick: 'Ander', bundle: validBundle('Ander'), targetHash: '0000000000000000', ts: 1 },
      { pType: 'conn_request', nick: 'Fout', bundle: JSON.stringify({ ecdh: 'zz' }), targetHash: ownHash, ts: 1 },
    ];
    for (const payload of bad) rogue.send(presenceOf(payload));
    rogue.send(presenceOf({ pType: 'presence', nick: 'Echte Vos', bundle: validBundle('Echte Vos'), avatarHint: 5, ts: 2 }));
    await p.page.waitForFunction(() => document.getElementById('ledger-entries').textContent.includes('Echte Vos'));
    await p.page.waitForTimeout(800);
    assert.deepEqual(await presence(p), ['WIE IS ONLINE', 'EEchte Vos● onlineVerbind']);
    assert.equal(await p.page.isVisible('#incoming-request-toast'), false);
    assert.equal(await p.page.evaluate(() => window.pwned), undefined);
    // A packet for a room nobody here has is held, not shown.
    rogue.send({ type: 'join', chatHash: 'ffffffffffffffff', nick: 'rogue' });
    rogue.send({ type: 'packet', chatHash: 'ffffffffffffffff', seq: 1, payload: { iv: '00', ct: '00' } });
    await p.page.waitForTimeout(300);
    assert.equal(await label(p), '🟢 Online');
    rogue.close();
  } finally {
    await p.close();
  }
});

test('the relay killed and restarted mid-conversation', async (t) => {
  const a = await person(fx.browser, fx.pages.test);
  const b = await person(fx.browser, fx.pages.test);
  t.after(async () => { await a.close(); await b.close(); });
  await Promise.all([waitLabel(a, '🟢 Online'), waitLabel(b, '🟢 Online')]);
  const addrB = await b.page.evaluate(() => document.getElementById('my-key-prev').dataset.full);
  await waitSeesOnline(a, await b.page.textContent('#my-nick'));
  await a.page.click('#new-btn');
  await a.page.fill('#peer-key', addrB);
  await a.page.click('#conn-btn');
  await a.page.waitForFunction(() => document.getElementById('chat-head').style.display === 'flex');
  await b.page.click('#incoming-request-toast >> text=⚡ Accepteer & verbind', { timeout: 15000 });
  await b.page.waitForFunction(() => document.getElementById('chat-head').style.display === 'flex');
  const send = async (p, text) => { await p.page.fill('#msg-inp', text); await p.page.press('#msg-inp', 'Enter'); };
  await send(a, 'voor de storing');
  await waitForRecvTexts(b.page, 1);

  const port = fx.relay.port;
  await fx.relay.stop();
  await Promise.all([waitLabel(a, '⏳ Verbinden…'), waitLabel(b, '⏳ Verbinden…')]);
  await send(a, 'tijdens de storing');
  const lines = await rows(a.page, '.row.sent .pkt-line');
  assert.equal(lines.at(-1), '🔒 pakket tonen ›', 'sent while down: no relay mark');
  const packet = await copyPacket(a);
  assert.match(packet, /"ct":"[0-9a-f]+"/, 'still available to copy');

  fx.relay = await startRelay({ port });
  await Promise.all([waitLabel(a, '🟢 Online', 20000), waitLabel(b, '🟢 Online', 20000)]);
  await a.page.waitForTimeout(500); // the rooms are joined again on open
  await send(a, 'na de storing');
  await send(b, 'terug van weggeweest');
  await b.page.waitForFunction(() => window.kdx.messages.getMsgsShadow().textContent.includes('na de storing'));
  const got = (await recvTexts(b.page)).map((m) => m.replace(/\d\d:\d\d$/, '').trim());
  assert.ok(got.includes('na de storing'), JSON.stringify(got));
  await a.page.waitForFunction(() => window.kdx.messages.getMsgsShadow().textContent.includes('terug van weggeweest'));
  assert.deepEqual(await conv(a.page).then((c) => c.chatId), await conv(b.page).then((c) => c.chatId));
});

test('switched off by the user, the relay stays off', async () => {
  const p = await person(fx.browser, fx.pages.test);
  try {
    await waitLabel(p, '🟢 Online');
    await p.page.click('#relay-btn');
    assert.equal(await label(p), 'Offline');
    await p.page.waitForTimeout(6000);
    assert.equal(await label(p), 'Offline');
    assert.deepEqual(await p.page.evaluate(() => [window.kdx.relayState.relayWant, window.kdx.relayState.relayWS]), [false, null]);
  } finally {
    await p.close();
  }
});

// Our relay publishes hex prefixes only; another relay might publish markup.
// The stand-in completes WebSocket handshakes (and then stays silent) and
// answers the ledger with hostile entries.
test('another relay\'s ledger made of markup shows as plain text', async (t) => {
  const hostile = '<img src=x onerror=window.pwned=1>';
  const server = createServer((req, res) => {
    res.setHeader('access-control-allow-origin', '*');
    const body = req.url === '/api/ledger'
      ? { ok: true, entries: [{ chatHash: `${hostile}…`, seq: 1, bytes: 1536, timestamp: Date.now() }] }
      : { ok: true, online: 1, messages: 1, chats: 1 };
    res.end(JSON.stringify(body));
  });
  server.on('upgrade', (req, socket) => {
    const accept = createHash('sha1')
      .update(`${req.headers['sec-websocket-key']}258EAFA5-E914-47DA-95CA-C5AB0DC85B11`).digest('base64');
    socket.write(`HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ${accept}\r\n\r\n`);
    socket.on('data', () => {});
    socket.on('error', () => {});
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  const hostilePages = await serveAppPages({ relayUrl: `ws://127.0.0.1:${server.address().port}` });
  t.after(async () => { await hostilePages.close(); server.closeAllConnections(); server.close(); });

  const p = await person(fx.browser, hostilePages.real);
  try {
    await p.page.waitForFunction((h) => document.getElementById('chain-ticker').textContent.includes(h), hostile);
    assert.equal(await p.page.locator('#chain-ticker img').count(), 0);
    assert.match(await p.page.textContent('#chain-ticker'), /1\.5KB/);
    await waitLabel(p, '🟢 Online');
    await p.page.click('#ledger-btn');
    await p.page.waitForFunction((h) => document.getElementById('ledger-entries').textContent.includes(h), hostile);
    assert.equal(await p.page.locator('#ledger-entries img').count(), 0);
    assert.equal(await p.page.evaluate(() => window.pwned), undefined);
  } finally {
    await p.close();
  }
});
