// Two people whose pages reach the real relay: what connecting sends (room
// joins and the connection request, only while the relay is on), a packet
// sent before the peer's conversation exists, and messages with KEM steps
// that arrive by themselves.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { relayClient, startRelay } from '../lib/relay.mjs';
import { until } from '../lib/until.mjs';
import { peerIdentity } from '../lib/peer-identity.mjs';
import { serveAppPages } from './app-page.mjs';
import {
  acceptRequest, connectTo, conv, copyAddress, person, recvTexts, rows, say, waitForRecvTexts, waitSeesOnline,
} from './people.mjs';
import { appFixture } from './app-fixture.mjs';

// Every frame the page writes to its relay socket.
const RECORD_FRAMES = `(() => {
  const frames = [];
  window.__relayFrames = frames;
  const send = WebSocket.prototype.send;
  WebSocket.prototype.send = function recorded(data) {
    try { frames.push(JSON.parse(data)); } catch { /* not ours */ }
    return send.call(this, data);
  };
})()`;

const fx = appFixture({ relay: true });

async function online(url = fx.pages.test) {
  const p = await person(fx.browser, url, { init: RECORD_FRAMES });
  await p.page.waitForFunction(() => window.kdx.relay.relayOn);
  return p;
}

const frames = (page) => page.evaluate(() => window.__relayFrames.filter((f) => !(f.payload?.pType === 'presence')
  && !(f.type === 'join' && f.chatHash === '__presence__')));

test('through the relay: joins, the request, an early packet and KEM steps', async () => {
  const a = await online();
  const b = await online();
  try {
    await waitSeesOnline(a, await b.page.textContent('#my-nick'));
    const addrA = await copyAddress(a);
    const addrB = await copyAddress(b);

    await connectTo(a, addrB);
    const { chatId } = await conv(a.page);
    await a.page.waitForFunction((room) => window.__relayFrames
      .filter((f) => f.type === 'join' && f.chatHash === room).length === 2, chatId);
    const sentA = await frames(a.page);
    const joins = sentA.filter((f) => f.type === 'join' && f.chatHash === chatId);
    assert.equal(joins.length, 2, 'joined at once and again 1.5 s later');
    const requests = sentA.filter((f) => f.payload?.pType === 'conn_request');
    assert.ok(requests.length >= 1);
    const targetHash = Buffer.from(await crypto.subtle.digest('SHA-256', Buffer.from(JSON.parse(addrB).ecdh, 'hex'))).subarray(0, 8).toString('hex');
    assert.equal(requests[0].payload.targetHash, targetHash);

    // Sent before the peer's conversation exists: held, then read once it
    // does. The peer connects back by accepting the request.
    await say(a, 'vroeg');
    await acceptRequest(b);
    assert.equal((await conv(b.page)).chatId, chatId);
    await waitForRecvTexts(b.page, 1);
    assert.deepEqual(await recvTexts(b.page), ['vroeg']);

    // Nine each way, so each side makes a KEM step; nothing is pasted.
    for (let i = 0; i < 9; i++) {
      await say(a, `a${i}`);
      await say(b, `b${i}`);
    }
    await waitForRecvTexts(b.page, 10);
    await waitForRecvTexts(a.page, 9);
    assert.deepEqual(await recvTexts(b.page), ['vroeg', ...Array.from({ length: 9 }, (_, i) => `a${i}`)]);
    assert.deepEqual(await recvTexts(a.page), Array.from({ length: 9 }, (_, i) => `b${i}`));
    assert.deepEqual([(await conv(a.page)).kemCnt, (await conv(b.page)).kemCnt], [2, 2]);
    // Packets the relay took are marked on the packet line.
    const lines = await rows(a.page, '.row.sent .pkt-line');
    assert.ok(lines.every((l) => l.startsWith('✓ · ')), lines[0]);
    assert.deepEqual([a.errors, b.errors], [[], []]);
  } finally {
    await a.close();
    await b.close();
  }
});

test('with the relay off, connecting sends nothing', async () => {
  const a = await online();
  const b = await person(fx.browser, fx.pages.test);
  try {
    await a.page.click('#relay-btn');
    await a.page.waitForFunction(() => !window.kdx.relay.relayOn);
    const before = (await frames(a.page)).length;
    // The request is sent again after 2 s and 5 s: the page's clock is run
    // past the last of those.
    await a.page.clock.install();
    await connectTo(a, await copyAddress(b));
    await a.page.clock.runFor(6000);
    assert.equal((await frames(a.page)).length, before);
    // Without the relay the packet stays on screen for copying.
    await say(a, 'met de hand');
    const [line] = await rows(a.page, '.row.sent .pkt-line');
    assert.ok(!line.startsWith('✓ · '));
  } finally {
    await a.close();
    await b.close();
  }
});

// Others' connection requests make the page join their rooms ahead of an
// answer. With a relay that lets a socket into three rooms, two such requests
// fill it; the own conversation's join is then refused: the page says so,
// lets the pre-joins go and joins again, and talks through the relay.
test('requests that fill the room limit do not keep the page out of its own room', async (t) => {
  const relay = await startRelay({ args: ['--max-rooms', '3'] });
  const pages = await serveAppPages({ relayUrl: relay.wsUrl });
  const a = await online(pages.test);
  const b = await online(pages.test);
  const rogue = await relayClient(relay.wsUrl);
  t.after(async () => { rogue.close(); await a.close(); await b.close(); await pages.close(); await relay.stop(); });
  await waitSeesOnline(a, await b.page.textContent('#my-nick'));
  await waitSeesOnline(b, await a.page.textContent('#my-nick'));

  // Two requests to A from keys of the rogue's.
  const addrA = JSON.parse(await copyAddress(a)).ecdh;
  const targetHash = createHash('sha256').update(Buffer.from(addrA, 'hex')).digest('hex').slice(0, 16);
  rogue.send({ type: 'join', chatHash: '__presence__', nick: 'rogue' });
  await until(() => rogue.received.some((m) => m.type === 'joined'), 'the rogue in the presence room');
  for (const nick of ['Vos1', 'Vos2']) {
    const { hex, hint } = peerIdentity();
    const bundle = JSON.stringify({ ecdh: hex, nick });
    const payload = { pType: 'conn_request', nick, bundle, avatarHint: hint, targetHash, ts: 1 };
    rogue.send({ type: 'packet', chatHash: '__presence__', seq: 1, payload });
  }
  const roomJoins = (page) => page.evaluate(() => window.__relayFrames
    .filter((f) => f.type === 'join' && f.chatHash !== '__presence__').map((f) => f.chatHash));
  await a.page.waitForFunction(() => window.__relayFrames
    .filter((f) => f.type === 'join' && f.chatHash !== '__presence__').length === 2);
  const preJoined = await roomJoins(a.page);

  // The last request's toast lies over the connect button: the keyboard reaches it.
  await a.page.click('#new-btn');
  await a.page.fill('#peer-key', await copyAddress(b));
  await a.page.focus('#conn-btn');
  await a.page.keyboard.press('Enter');
  await a.page.waitForFunction(() => document.getElementById('chat-head').style.display === 'flex');
  const { chatId } = await conv(a.page);
  await a.page.waitForFunction(() => window.kdx.activeConv().msgs
    .some((m) => m.dir === 'sys' && m.data.text.includes('te veel kamers')));
  // The pre-joins are left, and the own room is joined again.
  await a.page.waitForFunction((room) => window.__relayFrames
    .filter((f) => f.type === 'join' && f.chatHash === room).length >= 3, chatId, { timeout: 20000 });
  const left = await a.page.evaluate(() => window.__relayFrames.filter((f) => f.type === 'leave').map((f) => f.chatHash));
  assert.deepEqual(left.sort(), preJoined.sort());

  await acceptRequest(b);
  await say(a, 'toch binnen');
  await waitForRecvTexts(b.page, 1);
  assert.deepEqual(await recvTexts(b.page), ['toch binnen']);
  assert.deepEqual([a.errors, b.errors], [[], []]);
});
