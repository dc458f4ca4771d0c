// Room dispatch, per-conversation ordering and the early-packet buffer, with
// the socket and the messaging core replaced by recorders.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';

globalThis.WebSocket ??= { CONNECTING: 0, OPEN: 1 };
const { relayState } = await import('../src/relay/connection.js');
const { linkRelayClient } = await import('../src/relay/links.js');
const rooms = await import('../src/relay/rooms.js');

let sent;
let decrypted;
let notices;
let online;
let convs;
let decryptImpl;

// Reads of one conversation, one after another, as the messaging core does.
const queues = new Map();
function enqueueRead(conv, task) {
  const next = (queues.get(conv) ?? Promise.resolve()).then(task, task);
  queues.set(conv, next);
  return next;
}

beforeEach(() => {
  queues.clear();
  sent = [];
  decrypted = [];
  notices = [];
  online = [];
  convs = [];
  decryptImpl = async (conv, packet, options) => { decrypted.push([conv.chatId, packet.seq, packet, options]); };
  rooms.clearEarlyPackets();
  rooms.onSocketClosed();
  relayState.relayOn = true;
  relayState.relayWS = { readyState: 1, send: (text) => sent.push(JSON.parse(text)) };
  linkRelayClient({
    conversations: () => convs,
    decryptPacket: (conv, packet, options) => decryptImpl(conv, packet, options),
    enqueueRead,
    sysMsg: (conv, text) => notices.push([conv.chatId, text]),
  });
  rooms.setRoomHandlers({ online: (n) => online.push(n), ledgerEntry: () => {} });
});

const conv = (chatId, extra = {}) => ({ chatId, connected: true, recvSeq: 0, ...extra });
const packet = (chatHash, seq, payload = { iv: 'aa', ct: 'bb', type: 'text' }) => ({ type: 'packet', chatHash, seq, payload });
// Every read queued so far has been handled, its ledger entry included.
const settle = () => Promise.all([...queues.values()]);

test('online counts from frames', () => {
  const cases = [
    [{ type: 'joined', peers: 3, online: 0 }, [0, 3]], // ends at 3
    [{ type: 'joined', peers: 3, online: 7 }, [7, 7]],
    [{ type: 'anything', online: 5 }, [5]],
    [{ type: 'peer_joined', peers: 2 }, [2]],
    [{ type: 'peer_left', nick: 'x', peers: 1 }, [1]],
  ];
  for (const [frame, want] of cases) {
    online = [];
    rooms.onRelayMsg(frame);
    assert.deepEqual(online, want, JSON.stringify(frame));
  }
});

test('a packet reaches the conversation its room names, whole or as a prefix', async () => {
  convs = [conv('1111111111111111'), conv('abcdef0123456789')];
  rooms.onRelayMsg(packet('abcdef01…', 4));
  rooms.onRelayMsg(packet('abcdef0123456789', 5, { iv: 'aa', ct: 'bb' }));
  await settle();
  assert.deepEqual(decrypted.map(([id, seq]) => [id, seq]), [['abcdef0123456789', 4], ['abcdef0123456789', 5]]);
  assert.equal(decrypted[1][2].type, 'text', 'a payload without type is text');
  assert.equal(decrypted[1][2].v, 'keldorix-v2');
  assert.deepEqual(decrypted[1][3], { fromRelay: true }, 'its replay mark may count');
});

test('one conversation decrypts strictly in arrival order', async () => {
  convs = [conv('abcdef0123456789')];
  const order = [];
  decryptImpl = async (c, p) => {
    order.push(`start ${p.seq}`);
    await new Promise((r) => setTimeout(r, p.seq === 1 ? 30 : 1));
    order.push(`end ${p.seq}`);
  };
  rooms.onRelayMsg(packet('abcdef0123456789', 1));
  rooms.onRelayMsg(packet('abcdef0123456789', 2));
  await settle();
  assert.deepEqual(order, ['start 1', 'end 1', 'start 2', 'end 2']);
});

test('without a matching conversation: held until it exists, never read in another one', async () => {
  convs = [conv('1111111111111111')];
  rooms.onRelayMsg(packet('2222222222222222', 1));
  // The presence room is open to anyone: a packet there without pType is no
  // conversation's, and is not held either.
  rooms.onRelayMsg(packet('__presence__', 1));
  await settle();
  assert.deepEqual(decrypted, []);
  assert.deepEqual([...rooms.earlyPacketBuffer.keys()], ['2222222222222222']);

  convs = [];
  rooms.clearEarlyPackets();
  for (let seq = 1; seq <= 21; seq++) rooms.onRelayMsg(packet('3333333333333333', seq));
  rooms.onRelayMsg({ type: 'packet', chatHash: '3333333333333333', seq: 99, payload: { pType: 'presence' } });
  assert.equal(rooms.earlyPacketBuffer.get('3333333333333333').length, 20, 'the 21st is dropped');
  rooms.onRelayMsg(packet('', 1));
  assert.equal(rooms.earlyPacketBuffer.size, 1, 'no room text: dropped');

  const late = conv('3333333333333333');
  convs = [late];
  rooms.replayBuffered(late);
  await settle();
  assert.deepEqual(decrypted.map(([, seq]) => seq), Array.from({ length: 20 }, (_, i) => i + 1));
  assert.deepEqual([rooms.earlyPacketBuffer.size, rooms.earlyBytesHeld()], [0, 0]);
});

test('the holding area is bounded in rooms and bytes; the oldest room goes first', () => {
  for (let i = 0; i < rooms.EARLY_ROOMS + 10; i++) rooms.onRelayMsg(packet(`room${i}`, 1));
  assert.equal(rooms.earlyPacketBuffer.size, rooms.EARLY_ROOMS);
  assert.deepEqual([...rooms.earlyPacketBuffer.keys()].slice(0, 2), ['room10', 'room11'], 'the first ten went');

  rooms.clearEarlyPackets();
  const big = (room, seq) => packet(room, seq, { iv: 'aa', ct: 'b'.repeat(rooms.EARLY_BYTES / 4) });
  for (const room of ['a', 'b', 'c']) rooms.onRelayMsg(big(room, 1));
  rooms.onRelayMsg(big('d', 1));
  assert.deepEqual([...rooms.earlyPacketBuffer.keys()], ['b', 'c', 'd'], 'room a freed for the bytes');
  assert.ok(rooms.earlyBytesHeld() <= rooms.EARLY_BYTES);
  rooms.onRelayMsg(packet('e', 1, { iv: 'aa', ct: 'b'.repeat(rooms.EARLY_BYTES + 1) }));
  assert.deepEqual([...rooms.earlyPacketBuffer.keys()], ['b', 'c', 'd'], 'one message beyond the budget is dropped');
});

test('failures: stale ones are silent, others become a notice', async () => {
  const c = conv('abcdef0123456789', { recvSeq: 5 });
  convs = [c];
  decryptImpl = async () => { throw new Error('Ontsleutelen mislukt'); };
  const cases = [
    [{ ...packet('abcdef0123456789', 3) }, []], // below the receive counter
    [packet('abcdef0123456789', 9, { iv: 'a', ct: 'b', replayed: true }), []],
    [packet('abcdef0123456789', 9), [['abcdef0123456789', '⚠️ Ontsleutelen mislukt']]],
  ];
  for (const [frame, want] of cases) {
    notices = [];
    rooms.onRelayMsg(frame);
    await settle();
    assert.deepEqual(notices, want, JSON.stringify(frame));
  }
  decryptImpl = async () => { throw new Error('Pakket al gelezen'); };
  notices = [];
  rooms.onRelayMsg(packet('abcdef0123456789', 9));
  await settle();
  assert.deepEqual(notices, []);
});

test('joins and sends only while the relay is on', () => {
  const c = conv('abcdef0123456789');
  assert.equal(rooms.relaySend(c, { v: 'keldorix-v2', type: 'text', seq: 1, iv: 'aa', ct: 'bb' }), true);
  assert.deepEqual(sent.at(-1), { type: 'packet', chatHash: 'abcdef0123456789', seq: 1, payload: { type: 'text', iv: 'aa', ct: 'bb' } });
  rooms.relayJoin('abcdef0123456789');
  assert.equal(sent.at(-1).type, 'join');
  relayState.relayOn = false;
  sent = [];
  assert.equal(rooms.relaySend(c, { v: 'x', seq: 2 }), false);
  rooms.relayJoin('abcdef0123456789');
  assert.deepEqual(sent, []);
  relayState.relayOn = true;
  assert.equal(rooms.relaySend({ chatId: null }, { seq: 1 }), false);
  relayState.relayWS = { readyState: 1, send: () => { throw new Error('closed'); } };
  assert.equal(rooms.relaySend(c, { seq: 3 }), false);
});

test('presence echoes and unknown kinds are dropped', () => {
  convs = [conv('abcdef0123456789')];
  rooms.onRelayMsg({ type: 'packet', chatHash: '__presence__', seq: 1, payload: { pType: 'mystery' } });
  rooms.onRelayMsg({ type: 'packet', chatHash: '__presence__', seq: 1, payload: { pType: 'presence', nick: 'x' } });
  assert.deepEqual(decrypted, []);
  assert.equal(rooms.earlyPacketBuffer.size, 0);
});

test('a refused join of an own room: told once, pre-joins let go, one retry', async (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const own = conv('abcdef0123456789');
  convs = [own];
  for (const room of ['1111111111111111', '2222222222222222']) rooms.preJoinRoom(room);
  rooms.onRelayMsg(packet('1111111111111111', 1)); // held for a request
  sent = [];
  rooms.onRelayMsg({ type: 'join_refused', chatHash: own.chatId, reason: 'room_limit' });
  assert.equal(notices.length, 1);
  assert.match(notices[0][1], /te veel kamers/);
  assert.deepEqual(sent, [
    { type: 'leave', chatHash: '1111111111111111' },
    { type: 'leave', chatHash: '2222222222222222' },
  ]);
  assert.equal(rooms.earlyPacketBuffer.size, 0, 'what was held for them goes too');
  t.mock.timers.tick(rooms.REJOIN_AFTER_REFUSAL_MS);
  assert.deepEqual(sent.at(-1), { type: 'join', chatHash: own.chatId, nick: '' });
  rooms.onRelayMsg({ type: 'join_refused', chatHash: own.chatId, reason: 'rate' });
  t.mock.timers.tick(rooms.REJOIN_AFTER_REFUSAL_MS * 10);
  assert.equal(sent.filter((f) => f.type === 'join').length, 1, 'only one retry');
  assert.equal(notices.length, 2);
  assert.match(notices[1][1], /te veel aanmeldingen/);
  // Refusals of other rooms, and unknown frames, change nothing.
  rooms.onRelayMsg({ type: 'join_refused', chatHash: '9999999999999999', reason: 'bad_name' });
  rooms.onRelayMsg({ type: 'who_knows', chatHash: own.chatId });
  assert.equal(notices.length, 2);
});

test('pre-joins: few at a time, let go unless accepted, never the own rooms', (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const own = conv('abcdef0123456789');
  convs = [own];
  rooms.preJoinRoom(own.chatId);
  assert.deepEqual(sent, [], 'an own room is joined as such');
  const requests = Array.from({ length: rooms.MAX_PRE_JOINS + 1 }, (_, i) => `${i}`.repeat(16));
  for (const room of requests) rooms.preJoinRoom(room);
  assert.deepEqual(sent.filter((f) => f.type === 'leave').map((f) => f.chatHash), [requests[0]], 'the oldest made way');
  // One is accepted: its conversation joins the room as its own.
  const accepted = conv(requests[1]);
  convs.push(accepted);
  rooms.relayJoin(accepted.chatId);
  sent = [];
  t.mock.timers.tick(rooms.PRE_JOIN_MS);
  assert.deepEqual(sent.map((f) => [f.type, f.chatHash]).sort(), requests.slice(2).map((r) => ['leave', r]));
});
