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
  acceptRequest, connectTo, conv, copyPacket, person, recvTexts, rows, sendText as send, waitForRecvTexts,
  waitRelayLabel as waitLabel, waitSeesOnline,
} from './people.mjs';
import { appFixture } from './app-fixture.mjs';
import { until } from '../lib/until.mjs';
import { peerIdentity } from '../lib/peer-identity.mjs';

const fx = appFixture({ relay: true });

const label = (p) => p.page.textContent('#rl-lbl');
const presence = (p) => p.page.$$eval('#ledger-entries .pr-row', (els) => els.map((e) => e.textContent));
// A real key of another client's, announced with its own hint.
const real = peerIdentity();
const validBundle = (nick) => JSON.stringify({ ecdh: real.hex, nick });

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
      // A key off the curve; hints that are not the key's.
      { pType: 'presence', nick: 'Scheef', bundle: JSON.stringify({ ecdh: `04${'ab'.repeat(64)}` }), avatarHint: real.hint, ts: 1 },
      { pType: 'presence', nick: 'Vreemd', bundle: validBundle('Vreemd'), avatarHint: 'a1b2c3d4e5f60718', ts: 1 },
      { pType: 'presence', nick: 'Geen', bundle: validBundle('Geen'), avatarHint: 5, ts: 1 },
      { pType: 'conn_request', nick: 'Vreemd', bundle: validBundle('Vreemd'), avatarHint: '', targetHash: ownHash, ts: 1 },
    ];
    for (const payload of bad) rogue.send(presenceOf(payload));
    rogue.send(presenceOf({ pType: 'presence', nick: 'Echte Vos', bundle: validBundle('Echte Vos'), avatarHint: real.hint, ts: 2 }));
    // The rows are drawn once, after the last announcement: the bad ones came
    // before it. The row bears the nick the key derives.
    await p.page.waitForFunction((nick) => document.getElementById('ledger-entries').textContent.includes(nick), real.nick);
    assert.deepEqual(await presence(p), ['WIE IS ONLINE', `${real.nick}● onlineVerbind`]);
    assert.equal(await p.page.isVisible('#incoming-request-toast'), false);
    assert.equal(await p.page.evaluate(() => window.pwned), undefined);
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
  await connectTo(a, addrB);
  await acceptRequest(b);
  await send(a, 'voor de storing');
  await waitForRecvTexts(b.page, 1);

  const port = fx.relay.port;
  await fx.relay.stop();
  await Promise.all([waitLabel(a, '⏳ Verbinden…'), waitLabel(b, '⏳ Verbinden…')]);
  // The countdown shows while connecting (both drawn in one step; a failed
  // retry would hide it again, so they are read together).
  await a.page.waitForFunction(() => document.getElementById('rl-lbl').textContent === '⏳ Verbinden…'
    && document.getElementById('relay-countdown-badge').style.display !== 'none');
  await send(a, 'tijdens de storing');
  const lines = await rows(a.page, '.row.sent .pkt-line');
  assert.equal(lines.at(-1), '🔒 pakket tonen ›', 'sent while down: no relay mark');
  const packet = await copyPacket(a);
  assert.match(packet, /"ct":"[0-9a-f]+"/, 'still available to copy');

  fx.relay = await startRelay({ port });
  // Online means the rooms were joined again (in the same step); a packet
  // that reaches the relay before the peer's join is kept and re-sent to it.
  await Promise.all([waitLabel(a, '🟢 Online'), waitLabel(b, '🟢 Online')]);
  await send(a, 'na de storing');
  await send(b, 'terug van weggeweest');
  await b.page.waitForFunction(() => window.kdx.shadow().textContent.includes('na de storing'));
  const got = (await recvTexts(b.page)).map((m) => m.replace(/\d\d:\d\d$/, '').trim());
  assert.ok(got.includes('na de storing'), JSON.stringify(got));
  await a.page.waitForFunction(() => window.kdx.shadow().textContent.includes('terug van weggeweest'));
  assert.deepEqual(await conv(a.page).then((c) => c.chatId), await conv(b.page).then((c) => c.chatId));
});

// The chat header's status line says whether packets go over the relay and
// whether the peer is in the room to take them; it follows both while the
// conversation stays on screen.
test('the open conversation\'s header follows the relay and the peer', async (t) => {
  const p = await person(fx.browser, fx.pages.test);
  const peers = [];
  t.after(() => {
    for (const peer of peers) peer.close();
    return p.close();
  });
  await waitLabel(p, '🟢 Online');
  const room = 'abcdef0123456789';
  const id = await p.page.evaluate((chatId) => window.kdx.makeConv({ name: 'Karin', chatId }), room);
  await p.page.click(`#ci-${id}`);
  const ON = '📡 Relay · Verbonden · quantum-veilig 🔒';
  const OFF = 'Verbonden · quantum-veilig 🔒';
  const header = (text) => p.page.waitForFunction((want) => document.getElementById('ch-st').textContent === want, text,
    { timeout: 30000 });
  const peerJoins = async () => {
    const peer = await relayClient(fx.relay.wsUrl);
    peers.push(peer);
    peer.send({ type: 'join', chatHash: room, nick: 'karin' });
    return peer;
  };
  // Online, but nobody has said the peer is there.
  await header('⏳ wacht op Karin');
  const peer = await peerJoins();
  await p.page.click('#relay-btn');
  await header(OFF);
  await p.page.click('#relay-btn');
  await waitLabel(p, '🟢 Online');
  await header(ON);
  peer.close();
  await header('⚠️ Karin is weg · je berichten wachten');

  const port = fx.relay.port;
  await fx.relay.stop();
  await waitLabel(p, '⏳ Verbinden…');
  await header(OFF);
  fx.relay = await startRelay({ port });
  await peerJoins();
  await waitLabel(p, '🟢 Online');
  await header(ON);
  assert.equal(await p.page.evaluate(() => window.kdx.activeId), id, 'the same conversation all along');
});

test('switched off by the user, the relay stays off', async () => {
  const p = await person(fx.browser, fx.pages.test);
  try {
    await waitLabel(p, '🟢 Online');
    // Whatever the switch sets off runs on the page's clock: past every
    // retry delay (4 s, 8 s over Tor) and the second wake-up (15 s).
    await p.page.clock.install();
    await p.page.click('#relay-btn');
    assert.equal(await label(p), 'Offline');
    await p.page.clock.runFor(20000);
    assert.equal(await label(p), 'Offline');
    assert.deepEqual(await p.page.evaluate(() => [window.kdx.relay.relayWant, window.kdx.relay.relayWS]), [false, null]);
  } finally {
    await p.close();
  }
});

// A stand-in for another relay: it completes WebSocket handshakes, reads
// nothing, can push frames of its own to every page on it, and answers the
// HTTP API with `api(path)`.
async function standInRelay(api) {
  const sockets = [];
  const server = createServer((req, res) => {
    res.setHeader('access-control-allow-origin', '*');
    res.end(JSON.stringify(api(req.url)));
  });
  server.on('upgrade', (req, socket) => {
    const accept = createHash('sha1')
      .update(`${req.headers['sec-websocket-key']}258EAFA5-E914-47DA-95CA-C5AB0DC85B11`).digest('base64');
    socket.write(`HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ${accept}\r\n\r\n`);
    socket.on('data', () => {});
    socket.on('error', () => {});
    sockets.push(socket);
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  // One unmasked text frame (server to client), lengths up to 64 KB.
  const frame = (message) => {
    const body = Buffer.from(JSON.stringify(message));
    const head = body.length < 126 ? Buffer.from([0x81, body.length]) : Buffer.from([0x81, 126, body.length >> 8, body.length & 255]);
    return Buffer.concat([head, body]);
  };
  return {
    url: `ws://127.0.0.1:${server.address().port}`,
    sockets,
    push: (message) => { for (const socket of sockets) socket.write(frame(message)); },
    close: () => { server.closeAllConnections(); server.close(); for (const socket of sockets) socket.destroy(); },
  };
}

// A relay that passes everything on: what reaches the page from rooms that
// are not a conversation's own is never read in a conversation.
test('packets of the presence room or of another room are read in no conversation', async (t) => {
  const relay = await standInRelay(() => ({ ok: true, online: 1, messages: 0, chats: 0, entries: [] }));
  const pages = await serveAppPages({ relayUrl: relay.url });
  t.after(async () => { await pages.close(); relay.close(); });
  const p = await person(fx.browser, pages.test);
  t.after(() => p.close());
  await waitLabel(p, '🟢 Online');
  await until(() => relay.sockets.length === 1, 'the page on the stand-in');
  const room = 'feedfacecafebeef';
  await p.page.evaluate((chatId) => window.kdx.makeConv({ chatId }), room);
  const garbage = { iv: '00'.repeat(12), ct: '00'.repeat(32) };
  relay.push({ type: 'packet', chatHash: '__presence__', seq: 1, payload: garbage });
  relay.push({ type: 'packet', chatHash: '0000000000000000', seq: 2, payload: garbage });
  // Then one of the conversation's own room: its failure shows, and the
  // reads of one conversation keep their arrival order, so a notice of the
  // others would come first.
  relay.push({ type: 'packet', chatHash: room, seq: 3, payload: garbage });
  const warnings = () => p.page.evaluate(() => window.kdx.convs[0].msgs
    .filter((m) => m.dir === 'sys').map((m) => m.data.text));
  await p.page.waitForFunction(() => window.kdx.convs[0].msgs.some((m) => m.dir === 'sys'));
  assert.deepEqual(await warnings(), ['⚠️ Ontsleutelen mislukt — controleer of je het goede pakket hebt geplakt.']);
});

// Our relay publishes digests only; another relay might publish markup.
test('another relay\'s ledger made of markup shows as plain text', async (t) => {
  const hostile = '<img src=x onerror=window.pwned=1>';
  const relay = await standInRelay((url) => (url === '/api/ledger'
    ? { ok: true, entries: [{ chatHash: `${hostile}…`, seq: 1, bytes: 1536, timestamp: Date.now() }] }
    : { ok: true, online: 1, messages: 1, chats: 1 }));
  const hostilePages = await serveAppPages({ relayUrl: relay.url });
  t.after(async () => { await hostilePages.close(); relay.close(); });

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
