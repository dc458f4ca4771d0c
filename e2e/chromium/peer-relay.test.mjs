// The page in Chromium and keldorix-peer talking through the real relay:
// the page accepts the peer's connection request, the peer accepts the
// page's, twenty messages each way with KEM steps that cross in transit,
// equal safety numbers on both sides, and the page's refusals of the
// packets the peer's tamper options damage.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { appFixture } from './app-fixture.mjs';
import {
  acceptRequest, connectTo, conv, copyAddress, notices, person, recvTexts, rows, sendText, waitForRecvTexts,
  waitSeesOnline,
} from './people.mjs';
import { newPeerIdentity, startPeer } from '../lib/peer.mjs';

const fx = appFixture({ relay: true });

// Messages from the relay reach the page's handlers only while the gate is
// open; shut, they wait in order. So the page can send while it has read
// nothing of what the peer sent meanwhile.
const GATE = `(() => {
  const gate = { shut: false, held: [] };
  window.__relayGate = gate;
  const add = WebSocket.prototype.addEventListener;
  WebSocket.prototype.addEventListener = function gated(type, listener, options) {
    if (type !== 'message') return add.call(this, type, listener, options);
    return add.call(this, type, (event) => {
      if (gate.shut) gate.held.push(() => listener.call(this, event));
      else listener.call(this, event);
    }, options);
  };
})()`;
const shutGate = (page) => page.evaluate(() => { window.__relayGate.shut = true; });
const openGate = (page) => page.evaluate(() => {
  const gate = window.__relayGate;
  gate.shut = false;
  for (const deliver of gate.held.splice(0)) deliver();
});

async function online() {
  const p = await person(fx.browser, fx.pages.test, { init: GATE });
  await p.page.waitForFunction(() => window.kdx.relay.relayOn);
  return p;
}

const relayed = (page) => rows(page, '.row.sent .pkt-line').then((ls) => ls.filter((l) => l.startsWith('✓ · ')).length);

// Types each text and waits until the relay has taken them all.
async function pageSends(p, texts) {
  const before = await relayed(p.page);
  for (const text of texts) await sendText(p, text);
  await p.page.waitForFunction((n) => [...window.kdx.shadow().querySelectorAll('.row.sent .pkt-line')]
    .filter((l) => l.textContent.startsWith('✓ · ')).length >= n, before + texts.length);
}

// The eight groups the page shows under "🔢 Verifieer".
async function pageSafetyNumbers(page) {
  await page.click('#chat-head >> text=🔢 Verifieer');
  const nums = await page.$$eval('#sn-grid > div', (cells) => cells.map((c) => c.textContent));
  await page.click('#sn-modal button[aria-label="Sluiten"]');
  return nums;
}

// A peer that asks the page to connect back; the page accepts. Answers once
// both sides are in the room and a first message has gone from page to peer.
async function acceptedPeer(p, args = []) {
  const identity = newPeerIdentity();
  const peer = startPeer(identity, ['--relay', fx.relay.wsUrl, '--peer', await copyAddress(p), '--request', ...args]);
  const { nick } = await peer.waitFor('the peer\'s identity', (e) => e.event === 'identity');
  await acceptRequest(p);
  assert.equal((await conv(p.page)).name, nick);
  await sendText(p, 'hallo');
  await peer.waitFor('the page\'s first message at the peer', (e) => e.event === 'message' && e.text === 'hallo');
  return { peer, identity, nick };
}

const range = (from, to, prefix) => Array.from({ length: to - from }, (_, i) => `${prefix}${from + i}`);

test('the page accepts the peer\'s request; twenty messages each way, KEM steps crossing', async () => {
  const p = await online();
  const { peer, identity } = await acceptedPeer(p);
  try {
    const { chatId } = await conv(p.page);
    const connected = peer.of('connected')[0];
    assert.equal(connected.chatId, chatId);
    assert.deepEqual(peer.of('safety')[0].numbers, await pageSafetyNumbers(p.page));

    // Three rounds: packets 0-8, 9-16 and 17-19 each way. In each, the peer
    // sends first while the page reads nothing, then the page sends, then
    // the page reads: both KEM packets of a round (8, then 16) were made
    // before the other side's had been read.
    let peerSent = peer.of('sent').length;
    for (const [from, to] of [[0, 9], [9, 17], [17, 20]]) {
      await shutGate(p.page);
      peer.say(...range(from, to, 'peer '));
      peerSent += to - from;
      await peer.waitCount('sent', peerSent);
      await pageSends(p, range(from, to, 'page '));
      if (from === 0) {
        // The page made its KEM step 8 to the key of the peer's address: it
        // had not read the peer's step 8, which was out already.
        const peerKey = await p.page.evaluate(() => window.kdx.activeConv().peerMLKEM);
        assert.equal(peerKey, JSON.parse(identity.bundle).mlkem);
        assert.ok(peer.of('sent').some((s) => s.seq === 8));
      }
      await openGate(p.page);
      await waitForRecvTexts(p.page, to);
      await peer.waitCount('message', 1 + to);
    }

    assert.deepEqual(await recvTexts(p.page), range(0, 20, 'peer '));
    const got = peer.of('message').slice(1);
    assert.deepEqual(got.map((m) => m.text), range(0, 20, 'page '));
    assert.deepEqual(got.map((m) => m.seq), range(1, 21, '').map(Number));
    // The page's packet 0 was "hallo"; ML-KEM protects its packets from 9 on,
    // the peer's likewise, as both sides mark them.
    assert.deepEqual(got.map((m) => m.pq), range(1, 21, '').map((s) => Number(s) >= 9));
    assert.deepEqual(peer.of('sent').map((s) => s.pq), range(0, 20, '').map((s) => Number(s) >= 9));
    const pageMarks = await p.page.evaluate(() => [...window.kdx.shadow().querySelectorAll('.row.recv')]
      .map((r) => r.querySelector('.pq') !== null));
    assert.deepEqual(pageMarks, range(0, 20, '').map((s) => Number(s) >= 9));
    const page = await conv(p.page);
    assert.equal(page.kemCnt, 4);
    assert.equal(page.kxType, 'ECDH P-256 + ML-KEM-768');
    assert.deepEqual(peer.of('error'), []);
    assert.deepEqual(await notices(p.page), [
      `🎉 Verbonden met ${page.name}! Versleuteld via ECDH P-256 (ML-KEM-768 vanaf pakket 9).`,
      '💡 Tip: Bel even en vergelijk de veiligheidsnummers (knop rechtsboven) voor 100% zekerheid.',
    ]);
    assert.deepEqual(p.errors, []);
  } finally {
    await peer.stop();
    await p.close();
  }
});

test('the peer accepts the page\'s request and echoes what it reads', async () => {
  const p = await online();
  const identity = newPeerIdentity();
  const peer = startPeer(identity, ['--relay', fx.relay.wsUrl, '--accept', '--echo', '--stay']);
  try {
    const { nick } = await peer.waitFor('the peer\'s identity', (e) => e.event === 'identity');
    // Announced: the relay routes a request to it, and the page lists it.
    await waitSeesOnline(p, nick);
    await connectTo(p, identity.bundle);
    const request = await peer.waitFor('the page\'s request', (e) => e.event === 'request');
    assert.equal(request.nick, await p.page.textContent('#my-nick'));
    assert.equal(request.accepted, true);
    await peer.waitFor('the conversation', (e) => e.event === 'connected');
    assert.equal(peer.of('connected')[0].chatId, (await conv(p.page)).chatId);
    assert.deepEqual(peer.of('safety')[0].numbers, await pageSafetyNumbers(p.page));

    await sendText(p, 'ping');
    await waitForRecvTexts(p.page, 1);
    assert.deepEqual(await recvTexts(p.page), ['ping']);
    assert.deepEqual(peer.of('message').map((m) => m.text), ['ping']);
    assert.deepEqual(p.errors, []);
  } finally {
    await peer.stop();
    await p.close();
  }
});

// The page's texts, as its receive queue posts them ("⚠️ " and the text).
const MISPLACED = 'KEM-stap op een plaats waar die niet hoort. Het pakket is niet gelezen.';
const DECRYPT_FAILED = 'Ontsleutelen mislukt — controleer of je het goede pakket hebt geplakt.';

test('the peer\'s tamper options bring out the page\'s refusals', async (t) => {
  await t.test('damaged members, misplaced KEM members and a damaged KEM step', async () => {
    const p = await online();
    const tampers = ['inject-kempub@1', 'damage-ct@2', 'bad-iv@3', 'inject-kemct@4', 'drop-iv@5', 'far-seq@6',
      'damage-kemct@8'];
    const { peer } = await acceptedPeer(p, tampers.flatMap((k) => ['--tamper', k]));
    try {
      peer.say(...range(0, 10, 't'));
      await peer.waitCount('sent', 10);
      await p.page.waitForFunction(() => [...window.kdx.shadow().querySelectorAll('.bbl-sys')]
        .filter((n) => n.textContent.startsWith('⚠️')).length >= 8);
      assert.deepEqual((await notices(p.page)).slice(2), [
        `⚠️ ${MISPLACED}`,
        `⚠️ ${DECRYPT_FAILED}`,
        '⚠️ Ongeldige IV: verwacht 24 hexadecimale tekens (0-9, a-f).',
        `⚠️ ${MISPLACED}`,
        '⚠️ Pakket mist informatie.',
        '⚠️ Pakket ligt te ver vooruit — te veel pakketten overgeslagen.',
        // t7 read after six positions passed over (1 to 6).
        '6 berichten ontbreken',
        '⚠️ KEM-stap niet te lezen: geen van je sleutels past. Het pakket is niet gelezen.',
        '⚠️ Pakket 8 (een KEM-stap) ontbreekt of was niet te lezen; pas daarna is dit pakket te lezen.',
      ]);
      // Only the intact packets were read; the peer tampered with exactly these.
      assert.deepEqual(await recvTexts(p.page), ['t0', 't7']);
      assert.deepEqual(peer.of('tamper').map((e) => [e.seq, ...e.kinds]),
        tampers.map((k) => { const [kind, seq] = k.split('@'); return [Number(seq), kind]; }));
      assert.deepEqual(p.errors, []);
    } finally {
      await peer.stop();
      await p.close();
    }
  });

  await t.test('a KEM packet stripped of its kemCt: read, and nothing after it', async () => {
    const p = await online();
    const { peer } = await acceptedPeer(p, ['--tamper', 'strip-kemct']);
    try {
      peer.say(...range(0, 10, 's'));
      await peer.waitCount('sent', 10);
      await p.page.waitForFunction(() => [...window.kdx.shadow().querySelectorAll('.bbl-sys')]
        .some((n) => n.textContent.startsWith('⚠️')));
      assert.deepEqual(peer.of('tamper').map((e) => [e.seq, ...e.kinds]), [[8, 'strip-kemct']]);
      assert.deepEqual(await recvTexts(p.page), range(0, 9, 's'));
      assert.deepEqual((await notices(p.page)).slice(2), [`⚠️ ${DECRYPT_FAILED}`]);
      assert.deepEqual(p.errors, []);
    } finally {
      await peer.stop();
      await p.close();
    }
  });
});
