// Two people whose pages reach the real relay: what connecting sends (room
// joins and the connection request, only while the relay is on), a packet
// sent before the peer's conversation exists, and messages with KEM steps
// that arrive by themselves.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  connectTo, conv, copyAddress, person, recvTexts, rows, say, waitForRecvTexts, waitSeesOnline,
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

async function online() {
  const p = await person(fx.browser, fx.pages.test, { init: RECORD_FRAMES });
  await p.page.waitForFunction(() => window.kdx.relayState.relayOn);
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
    await a.page.waitForTimeout(1800);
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
    await b.page.click('#incoming-request-toast >> text=⚡ Accepteer & verbind');
    await b.page.waitForFunction(() => document.getElementById('chat-head').style.display === 'flex');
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
    await a.page.waitForFunction(() => !window.kdx.relayState.relayOn);
    const before = (await frames(a.page)).length;
    await connectTo(a, await copyAddress(b));
    await a.page.waitForTimeout(1800);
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
