// What arrives over the relay and what goes out: room dispatch to the real
// conversations, per-conversation reading order, the early-packet buffer,
// refused joins and pre-joins, and the ledger entries of own packets. Two
// peers made in this process stand in for the other side; the socket is a
// recorder.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';

globalThis.WebSocket ??= { CONNECTING: 0, OPEN: 1 };
const fetched = [];
globalThis.fetch = async (url) => {
  fetched.push(String(url));
  return { json: async () => ({ ok: true, online: 1, messages: 2, chats: 1 }) };
};

const { on } = await import('../src/core/events.js');
const { DECRYPT_FAILED } = await import('../src/core/engine.js');
const { connectConversation, convs, endConversation, newConv } = await import('../src/core/conversations.js');
const { enqueueRead } = await import('../src/core/packets.js');
const { deriveEndpoints } = await import('../src/config/endpoints.js');
const { relayState } = await import('../src/relay/socket.js');
const { onRelayMsg } = await import('../src/relay/inbox.js');
const rooms = await import('../src/relay/rooms.js');
const outbox = await import('../src/relay/outbox.js');
const { sendPayload } = outbox;
const { ledgerAll } = await import('../src/relay/ledger.js');
const { connectPair, freshPage, received, send } = await import('./support/peers.js');

let sent;
const online = [];
on('online', (n) => online.push(n));

beforeEach(() => {
  freshPage();
  sent = [];
  online.length = 0;
  fetched.length = 0;
  ledgerAll.length = 0;
  rooms.clearEarlyPackets();
  rooms.onSocketClosed();
  relayState.endpoints = deriveEndpoints({ relay: 'ws://relay.test', pageHost: 'app.test' });
  relayState.relayOn = true;
  relayState.relayWS = { readyState: 1, send: (text) => sent.push(JSON.parse(text)) };
});

// A relay message as the relay forwards a packet: `seq` in the envelope,
// every other member but `v` in the payload.
function frame(room, packet, extra = {}) {
  const { v, seq, ...payload } = packet;
  return { type: 'packet', chatHash: room, seq, payload: { ...payload, ...extra } };
}
// A made-up packet, for what never reaches a conversation.
const packet = (chatHash, seq, payload = { iv: 'aa', ct: 'bb', type: 'text' }) => ({ type: 'packet', chatHash, seq, payload });

// Two peers whose packets `texts` A has made; A's conversation then leaves
// this page's list (its keys untouched), as if it lived on another page.
async function fromPeer(texts) {
  const { A, B, idA, idB } = await connectPair();
  const packets = [];
  for (const text of texts) packets.push(await send(A, text));
  convs.splice(convs.indexOf(A), 1);
  return { A, B, idA, idB, packets };
}

// Every read queued so far for the conversation has been handled.
const settle = (conv) => enqueueRead(conv, () => {});
const notices = (conv) => conv.msgs.filter((m) => m.dir === 'sys').map((m) => m.data.text);
const flipHex = (hex, at) => hex.slice(0, at) + (hex[at] === '0' ? '1' : '0') + hex.slice(at + 1);
const digestOf = (chatId) => createHash('sha256').update(chatId, 'utf8').digest('hex').slice(0, 12);

// A conversation of this page known by its room alone.
function ownRoom(chatId) {
  const conv = newConv(convs.length + 1, 'x');
  Object.assign(conv, { chatId, connected: true });
  convs.push(conv);
  return conv;
}

test('online counts from frames', () => {
  const cases = [
    [{ type: 'joined', peers: 3, online: 0 }, [0, 3]], // ends at 3
    [{ type: 'joined', peers: 3, online: 7 }, [7, 7]],
    [{ type: 'anything', online: 5 }, [5]],
    [{ type: 'peer_joined', peers: 2 }, [2]],
    [{ type: 'peer_left', nick: 'x', peers: 1 }, [1]],
  ];
  for (const [message, want] of cases) {
    online.length = 0;
    onRelayMsg(message);
    assert.deepEqual(online, want, JSON.stringify(message));
  }
});

test('a packet as the reading side takes it: version, text unless typed, the envelope\'s seq', () => {
  assert.deepEqual(rooms.packetFromRelay({ seq: 5, payload: { iv: 'aa', ct: 'bb' } }),
    { v: 'keldorix-v2', type: 'text', seq: 5, iv: 'aa', ct: 'bb' });
  assert.equal(rooms.packetFromRelay({ seq: 1, payload: { type: 'file' } }).type, 'file');
});

test('a packet reaches the conversation its room names, whole or as a prefix, and is filed', async () => {
  const { B, packets: [p0, p1] } = await fromPeer(['een', 'twee']);
  const { type, ...untyped } = p1;
  onRelayMsg(frame(`${B.chatId.slice(0, 8)}…`, p0));
  onRelayMsg(frame(B.chatId, untyped));
  await settle(B);
  assert.deepEqual(received(B), ['een', 'twee']);
  // Each read packet is filed under its room's digest, as the relay files it.
  assert.deepEqual(ledgerAll.map((e) => [e.h, e.s]), [[digestOf(B.chatId), 1], [digestOf(B.chatId), 0]]);
});

test('one conversation reads strictly in arrival order', async () => {
  const texts = ['m0', 'm1', 'm2', 'm3', 'm4'];
  const { B, packets } = await fromPeer(texts);
  for (const p of packets) onRelayMsg(frame(B.chatId, p));
  await settle(B);
  assert.deepEqual(received(B), texts);
  assert.deepEqual([B.recvSeq, notices(B)], [5, []]);
});

test('without a matching conversation: held until it exists, never read in another one', async () => {
  const { A, B, packets } = await fromPeer(Array.from({ length: 21 }, (_, i) => `m${i}`));
  const other = ownRoom('1111111111111111');
  onRelayMsg(packet('2222222222222222', 1));
  // The presence room is open to anyone: a packet there without pType is no
  // conversation's, and is not held either.
  onRelayMsg(packet('__presence__', 1));
  await settle(other);
  assert.deepEqual([received(other), notices(other)], [[], []]);
  assert.deepEqual([...rooms.earlyPacketBuffer.keys()], ['2222222222222222']);

  rooms.clearEarlyPackets();
  convs.splice(convs.indexOf(B), 1);
  for (const p of packets) onRelayMsg(frame(A.chatId, p));
  onRelayMsg({ type: 'packet', chatHash: A.chatId, seq: 99, payload: { pType: 'presence' } });
  assert.equal(rooms.earlyPacketBuffer.get(A.chatId).length, 20, 'the 21st is dropped');
  onRelayMsg(packet('', 1));
  assert.equal(rooms.earlyPacketBuffer.size, 1, 'no room text: dropped');

  // The conversation comes (as when a request is accepted): what was held is read.
  convs.push(B);
  rooms.replayBuffered(B);
  await settle(B);
  assert.deepEqual(received(B), packets.slice(0, 20).map((_, i) => `m${i}`));
  assert.deepEqual([rooms.earlyPacketBuffer.size, rooms.earlyBytesHeld()], [0, 0]);
});

test('the holding area is bounded in rooms and bytes; the oldest room goes first', () => {
  for (let i = 0; i < rooms.EARLY_ROOMS + 10; i++) onRelayMsg(packet(`room${i}`, 1));
  assert.equal(rooms.earlyPacketBuffer.size, rooms.EARLY_ROOMS);
  assert.deepEqual([...rooms.earlyPacketBuffer.keys()].slice(0, 2), ['room10', 'room11'], 'the first ten went');

  rooms.clearEarlyPackets();
  const big = (room, seq) => packet(room, seq, { iv: 'aa', ct: 'b'.repeat(rooms.EARLY_BYTES / 4) });
  for (const room of ['a', 'b', 'c']) onRelayMsg(big(room, 1));
  onRelayMsg(big('d', 1));
  assert.deepEqual([...rooms.earlyPacketBuffer.keys()], ['b', 'c', 'd'], 'room a freed for the bytes');
  assert.ok(rooms.earlyBytesHeld() <= rooms.EARLY_BYTES);
  onRelayMsg(packet('e', 1, { iv: 'aa', ct: 'b'.repeat(rooms.EARLY_BYTES + 1) }));
  assert.deepEqual([...rooms.earlyPacketBuffer.keys()], ['b', 'c', 'd'], 'one message beyond the budget is dropped');
});

test('failures: stale ones are silent, others become a notice', async () => {
  const texts = ['m0', 'm1', 'm2', 'm3', 'm4', 'm5'];
  const { B, packets } = await fromPeer(texts);
  for (const p of packets.slice(0, 5)) onRelayMsg(frame(B.chatId, p));
  await settle(B);
  const damaged = (p) => ({ ...p, ct: flipHex(p.ct, 4) });
  const cases = [
    [frame(B.chatId, damaged(packets[3])), []], // below the receive counter
    [frame(B.chatId, damaged(packets[5]), { replayed: true }), []], // a kept packet sent again
    [frame(B.chatId, damaged(packets[5])), [`⚠️ ${DECRYPT_FAILED}`]],
  ];
  for (const [message, want] of cases) {
    const before = notices(B).length;
    onRelayMsg(message);
    await settle(B);
    assert.deepEqual(notices(B).slice(before), want, JSON.stringify(message.payload).slice(0, 40));
  }
  onRelayMsg(frame(B.chatId, packets[5]));
  await settle(B);
  assert.deepEqual(received(B), texts, 'the intact copy still reads');
});

// A later conversation with the same peer shares the room; the nonce log
// knows what was read in the first one.
test('a packet read before: silent either way, and only the relay\'s replay mark spares the count', async () => {
  const { A, B, idA, idB, packets: [p0] } = await fromPeer(['een']);
  onRelayMsg(frame(B.chatId, p0));
  await settle(B);
  endConversation(B);
  const { conv: again } = await connectConversation(idA.bundle, '', idB);
  assert.equal(again.chatId, A.chatId);
  onRelayMsg(frame(again.chatId, p0, { replayed: true }));
  await settle(again);
  assert.deepEqual([again.repCnt, notices(again)], [0, []], 'a kept packet sent again on join');
  onRelayMsg(frame(again.chatId, p0));
  await settle(again);
  assert.deepEqual([again.repCnt, notices(again), again.recvSeq], [1, [], 0], 'counted as a replay, told nowhere');
});

test('joins only while the relay is on, under the page\'s own name', () => {
  rooms.relayJoin('abcdef0123456789');
  assert.deepEqual(sent.at(-1), { type: 'join', chatHash: 'abcdef0123456789', nick: rooms.PAGE_NAME });
  relayState.relayOn = false;
  sent = [];
  rooms.relayJoin('abcdef0123456789');
  assert.deepEqual(sent, []);
});

// A sent message waits until the relay is on and the peer is in the room;
// it is "sent" once the socket has handed it on (its buffer empty again).
test('a message waits for the relay and the peer, goes in order, and is filed once handed on', async (t) => {
  t.mock.timers.enable({ apis: ['setInterval'] });
  const { A } = await connectPair();
  const room = A.chatId;
  relayState.relayOn = false;
  const made = [];
  for (const text of ['een', 'twee']) made.push(await sendPayload(A, text));
  assert.deepEqual([sent, made.map((m) => m.record.data.state)], [[], ['wait', 'wait']]);
  relayState.relayOn = true;
  onRelayMsg({ type: 'joined', chatHash: room, peers: 1 });
  assert.deepEqual(sent, [], 'alone in the room: still waiting');
  onRelayMsg({ type: 'peer_joined', chatHash: room, nick: 'p1', peers: 2 });
  assert.deepEqual(sent, made.map((m) => frame(room, m.packet)), 'both, in order');
  // The socket closes before handing them on: they go again on the next one.
  rooms.onSocketClosed();
  outbox.onSocketLost();
  relayState.relayWS.bufferedAmount = 10;
  sent = [];
  onRelayMsg({ type: 'joined', chatHash: room, peers: 2 });
  assert.deepEqual(sent.map((f) => f.seq), [0, 1]);
  t.mock.timers.tick(100);
  assert.deepEqual(made.map((m) => m.record.data.state), ['wait', 'wait'], 'not handed on yet');
  relayState.relayWS.bufferedAmount = 0;
  t.mock.timers.tick(100);
  assert.deepEqual(made.map((m) => m.record.data.state), ['sent', 'sent']);
  // The entries wait for the room's digest.
  while (ledgerAll.length < 2) await new Promise((r) => setImmediate(r));
  assert.deepEqual(ledgerAll.map((e) => [e.h, e.s]), [[digestOf(room), 1], [digestOf(room), 0]], 'newest first');
  assert.deepEqual(fetched, ['http://relay.test/api/stats']);
});

test('the peer leaves: what is typed waits; a message that fails says why and can go again', async (t) => {
  t.mock.timers.enable({ apis: ['setInterval'] });
  const { A } = await connectPair();
  const room = A.chatId;
  onRelayMsg({ type: 'peer_joined', chatHash: room, nick: 'p1', peers: 2 });
  onRelayMsg({ type: 'peer_left', chatHash: room, nick: 'p1', peers: 1 });
  assert.match(notices(A).at(-1), /is weg/);
  const { record } = await sendPayload(A, 'later');
  assert.deepEqual([sent, record.data.state], [[], 'wait']);
  relayState.relayWS = { readyState: 1, bufferedAmount: 0, send: () => { throw new Error('gesloten'); } };
  onRelayMsg({ type: 'peer_joined', chatHash: room, nick: 'p1', peers: 2 });
  assert.deepEqual([record.data.state, record.data.why], ['fail', 'gesloten']);
  relayState.relayWS = { readyState: 1, bufferedAmount: 0, send: (text) => sent.push(JSON.parse(text)) };
  outbox.retry(A);
  assert.deepEqual(sent.map((f) => f.seq), [0]);
  t.mock.timers.tick(100);
  assert.equal(record.data.state, 'sent');
  // Back under another name: a page that started over.
  onRelayMsg({ type: 'peer_joined', chatHash: room, nick: 'p2', peers: 2 });
  assert.match(notices(A).at(-1), /opnieuw begonnen/);
  assert.equal(A.peer, 'anew');
});

test('presence echoes and unknown kinds are dropped', async () => {
  const own = ownRoom('abcdef0123456789');
  onRelayMsg({ type: 'packet', chatHash: '__presence__', seq: 1, payload: { pType: 'mystery' } });
  onRelayMsg({ type: 'packet', chatHash: '__presence__', seq: 1, payload: { pType: 'presence', nick: 'x' } });
  await settle(own);
  assert.deepEqual(own.msgs, []);
  assert.equal(rooms.earlyPacketBuffer.size, 0);
});

test('a refused join of an own room: told once, pre-joins let go, one retry', async (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const own = ownRoom('abcdef0123456789');
  for (const room of ['1111111111111111', '2222222222222222']) rooms.preJoinRoom(room);
  onRelayMsg(packet('1111111111111111', 1)); // held for a request
  sent = [];
  onRelayMsg({ type: 'join_refused', chatHash: own.chatId, reason: 'room_limit' });
  assert.equal(notices(own).length, 1);
  assert.match(notices(own)[0], /te veel kamers/);
  assert.deepEqual(sent, [
    { type: 'leave', chatHash: '1111111111111111' },
    { type: 'leave', chatHash: '2222222222222222' },
  ]);
  assert.equal(rooms.earlyPacketBuffer.size, 0, 'what was held for them goes too');
  t.mock.timers.tick(rooms.REJOIN_AFTER_REFUSAL_MS);
  assert.deepEqual(sent.at(-1), { type: 'join', chatHash: own.chatId, nick: rooms.PAGE_NAME });
  onRelayMsg({ type: 'join_refused', chatHash: own.chatId, reason: 'rate' });
  t.mock.timers.tick(rooms.REJOIN_AFTER_REFUSAL_MS * 10);
  assert.equal(sent.filter((f) => f.type === 'join').length, 1, 'only one retry');
  assert.equal(notices(own).length, 2);
  assert.match(notices(own)[1], /te veel aanmeldingen/);
  // Refusals of other rooms, and unknown frames, change nothing.
  onRelayMsg({ type: 'join_refused', chatHash: '9999999999999999', reason: 'bad_name' });
  onRelayMsg({ type: 'who_knows', chatHash: own.chatId });
  assert.equal(notices(own).length, 2);
});

test('pre-joins: few at a time, held until answered, never the own rooms', () => {
  const own = ownRoom('abcdef0123456789');
  rooms.preJoinRoom(own.chatId);
  assert.deepEqual(sent, [], 'an own room is joined as such');
  const requests = Array.from({ length: rooms.MAX_PRE_JOINS + 1 }, (_, i) => `${i}`.repeat(16));
  for (const room of requests) rooms.preJoinRoom(room);
  assert.deepEqual(sent.filter((f) => f.type === 'join').map((f) => f.nick), requests.map(() => rooms.SEEN));
  assert.deepEqual(sent.filter((f) => f.type === 'leave').map((f) => f.chatHash), [requests[0]], 'the oldest made way');
  // One is accepted: left as a pre-join and joined as an own room, so that
  // the requester sees it come.
  const accepted = ownRoom(requests[1]);
  sent = [];
  rooms.relayJoin(accepted.chatId);
  assert.deepEqual(sent, [
    { type: 'leave', chatHash: requests[1] },
    { type: 'join', chatHash: requests[1], nick: rooms.PAGE_NAME },
  ]);
  // One is declined: the requester is told by the name of a short join.
  sent = [];
  rooms.releasePreJoin(requests[2], true);
  assert.deepEqual(sent, [
    { type: 'join', chatHash: requests[2], nick: rooms.DECLINED },
    { type: 'leave', chatHash: requests[2] },
  ]);
  assert.deepEqual([...rooms.preJoins], requests.slice(3));
});
