// Rooms over the relay socket: joining (the own conversations' rooms first,
// then pre-joins for connection requests, held until answered), what the
// room says of the peer (here, gone, started over), finding the conversation
// of a packet that arrives, decrypting one conversation's packets strictly in
// arrival order, and holding packets that arrive before their conversation.
import { b2h, rnd } from '../core/engine.js';
import { convs } from '../core/conversations.js';
import { myNick } from '../core/identity.js';
import { FRESH, PACKET_VERSION, decryptPacket, enqueueRead, ledgerHash } from '../core/packets.js';
import { addNotice } from '../core/records.js';
import { emit } from '../core/events.js';
import { relayState, sendFrame as send, socketIsOpen } from './socket.js';
import { addLedgerEntry } from './ledger.js';
import { fail, flush } from './outbox.js';

export const PRESENCE_ROOM = '__presence__';
export const EARLY_PER_ROOM = 20;
// Rooms are named by whoever sends; keep the holding area itself bounded,
// in rooms and in bytes (a file packet is up to about 28 MB of text). The
// oldest room goes first.
export const EARLY_ROOMS = 32;
export const EARLY_BYTES = 48 * 1024 * 1024;
// Rooms joined ahead of a request being accepted: few at a time, so that a
// socket's room limit at the relay always leaves space for the own rooms.
export const MAX_PRE_JOINS = 4;
// The name a join gives is what the relay tells the room's others when this
// page joins or leaves. In an own conversation's room it is this page's own
// random name: a peer that sees the same name come back knows the page (and
// its conversation) is the same, another name a page that started over. A
// pre-join is SEEN (the request has been seen, not yet answered); joined
// again as DECLINED and left, it tells the requester "no".
export const PAGE_NAME = b2h(rnd(4));
export const SEEN = '?';
export const DECLINED = '!';
// Packets from a peer that started over, kept for when ours does too.
export const STASH_MAX = 50;
// After a refused join of an own room, the one retry waits this long.
export const REJOIN_AFTER_REFUSAL_MS = 2000;

// Per room (as received, "…" removed): held relay messages in arrival order.
export const earlyPacketBuffer = new Map();
const earlyBytes = new Map(); // room → bytes held for it
let earlyTotal = 0;

// Pre-joined rooms, oldest first.
export const preJoins = new Set();
// Own rooms whose refused join has had its one retry.
const retried = new Set();

export const roomText = (chatHash) => (typeof chatHash === 'string' ? chatHash : '').replace('…', '');

// A room names a conversation by its chat id, whole or by a prefix of at
// least its first eight digits (as the relay may shorten it).
const sameRoom = (chatId, room) => chatId.startsWith(room.slice(0, 8)) || room.startsWith(chatId.slice(0, 8));

const join = (room, nick = PAGE_NAME) => send({ type: 'join', chatHash: room, nick });

export function relayJoin(room) {
  if (!relayState.relayOn || !socketIsOpen()) return;
  // A pre-join that became a conversation is left first, so that the
  // requester sees this page join its room.
  if (preJoins.delete(room)) send({ type: 'leave', chatHash: room });
  join(room, room === PRESENCE_ROOM ? myNick ?? '' : PAGE_NAME);
}

const ownConversation = (room) => convs.find((c) => c.chatId === room && c.connected);

// Lets a pre-joined room go: left at the relay (declined: saying so first),
// its held packets dropped.
export function releasePreJoin(room, declined) {
  if (!preJoins.delete(room) || ownConversation(room)) return;
  dropHeld(room);
  if (socketIsOpen()) {
    if (declined) join(room, DECLINED);
    send({ type: 'leave', chatHash: room });
  }
}

export function releaseAllPreJoins() {
  for (const room of [...preJoins]) releasePreJoin(room);
}

// Joins the room of a requester's conversation before the user answers, so
// the packets the requester already sends are held (as many as the holding
// area takes) until then. At most MAX_PRE_JOINS; the oldest makes way.
export function preJoinRoom(room) {
  if (!socketIsOpen() || ownConversation(room) || preJoins.has(room)) return;
  while (preJoins.size >= MAX_PRE_JOINS) releasePreJoin(preJoins.values().next().value);
  preJoins.add(room);
  join(room, SEEN);
}

// Rooms are lost with the socket; a pre-join is not made again, and whether
// the peer is in a room is known again once it is joined anew.
export function onSocketClosed() {
  preJoins.clear();
  retried.clear();
  for (const conv of convs) if (conv.peer === 'here') setPeer(conv);
}

// ---- the peer in the room ------------------------------------------------------

// What the room says of the peer, in its conversation and its header.
const PEER_LINES = {
  ask: '⏳ wacht op acceptatie',
  gone: '⚠️ # is weg · je berichten wachten',
  anew: '⚠️ # is opnieuw begonnen · kies ↻ Opnieuw verbinden',
  no: '❌ # wees je verzoek af',
};
export const peerLine = (conv) => (PEER_LINES[conv.peer] ?? '⏳ wacht op #').replace('#', () => conv.name);

// conv.peer: 'ask' (our request waits for an answer), 'here', 'gone' (left
// the room), 'anew' (came back as another page, or sent from the start
// again), 'no' (declined); none before the room has said anything.
export function setPeer(conv, state) {
  if (conv.peer === state) return;
  conv.peer = state;
  if (['gone', 'anew', 'no'].includes(state)) addNotice(conv, peerLine(conv));
  emit('peer', conv);
  if (state === 'no') fail(conv, 'afgewezen');
  flush(conv);
}


// Our join went through; `peers` counts the room's members, us included.
export function joined(room, peers) {
  if (typeof room !== 'string') return;
  retried.delete(room);
  const conv = ownConversation(room);
  if (!conv || conv.peer === 'anew') return;
  if (peers > 1) setPeer(conv, 'here');
  else if (conv.peer === 'here') setPeer(conv, 'gone');
}

export function peerJoined(room, name) {
  const conv = ownConversation(room);
  if (!conv || name === DECLINED) return;
  if (name === SEEN) {
    conv.seen = true;
    emit('peer', conv);
    return;
  }
  const anew = conv.peer === 'anew' || (conv.peerName && name !== conv.peerName);
  conv.peerName = name;
  setPeer(conv, anew ? 'anew' : 'here');
}

export function peerLeft(room, name) {
  const conv = ownConversation(room);
  if (!conv || name === SEEN) return;
  if (name === DECLINED) {
    if (conv.peer === 'ask') setPeer(conv, 'no');
    return;
  }
  conv.peerName = name;
  if (conv.peer === 'here') setPeer(conv, 'gone');
}

const REFUSALS = {
  room_limit: 'te veel kamers op deze verbinding',
  bad_name: 'ongeldige kamernaam',
  rate: 'te veel aanmeldingen kort na elkaar',
  address_limit: 'te veel verbindingen vanaf dit adres',
};

// The relay refused a join. For an own conversation's room: say so in that
// conversation, let the pre-joins go and try once more.
export function joinRefused(message) {
  const room = typeof message.chatHash === 'string' ? message.chatHash : '';
  if (preJoins.delete(room)) return;
  const conv = ownConversation(room);
  if (!conv) return;
  const why = REFUSALS[message.reason] ?? 'onbekende reden';
  if (retried.has(room)) {
    retried.delete(room);
    addNotice(conv, `⚠️ De relay laat deze chat niet toe (${why}). Berichten gaan nu alleen met de hand over.`);
    fail(conv, `relay: ${why}`);
    return;
  }
  retried.add(room);
  addNotice(conv, `⚠️ De relay weigerde deze chat (${why}). Nog één poging…`);
  releaseAllPreJoins();
  setTimeout(() => {
    if (ownConversation(room) && socketIsOpen()) join(room);
  }, REJOIN_AFTER_REFUSAL_MS);
}

// The packet as the decryption side expects it: version, type (text unless
// given), the envelope's seq, then every field of the payload.
export function packetFromRelay(message) {
  return { v: PACKET_VERSION, type: message.payload.type ?? 'text', seq: message.seq, ...message.payload };
}

// A packet of a room that is none of the conversations' (a pre-join, an
// ended conversation's room) is never read in another conversation: anyone
// in that room could fill it with failure notices.
function findConversation(room) {
  if (room) return convs.find((c) => c.chatId && sameRoom(c.chatId, room)) ?? null;
  return convs.find((c) => c.chatId && c.connected) ?? null;
}

// A conversation packet (a relay message without `pType`): read in its
// conversation, or held until that exists.
export function receivePacket(message) {
  if (message.chatHash !== undefined && typeof message.chatHash !== 'string') {
    throw new TypeError('room name is not text');
  }
  // Everyone online can send into the presence room: nothing of it is a
  // conversation packet.
  if (message.chatHash === PRESENCE_ROOM) return;
  const room = roomText(message.chatHash);
  const conv = findConversation(room);
  if (!conv) {
    if (room) bufferEarlyPacket(room, message);
    return;
  }
  queueDecrypt(conv, packetFromRelay(message));
}

// Settles when this packet has been handled; never rejects. A packet from
// the start of a conversation that started over on the peer's side is kept
// (the newest STASH_MAX) for when ours starts over too.
export function queueDecrypt(conv, packet) {
  return enqueueRead(conv, async () => {
    try {
      const read = await decryptPacket(conv, packet, { fromRelay: true });
      // Only a first packet (or one after it, once the peer is known to
      // have started over) says so: a later one passed over is just late.
      if (read === FRESH && (packet.seq === 0 || conv.peer === 'anew')) {
        conv.stash = [...(conv.stash ?? []), packet].slice(-STASH_MAX);
        setPeer(conv, 'anew');
      } else if (read === true) {
        const entry = { h: await ledgerHash(conv.chatId), s: packet.seq, b: JSON.stringify(packet).length, t: Date.now() };
        addLedgerEntry(entry, conv.chatId);
      }
    } catch (error) {
      const stale = packet.replayed === true || packet.seq < conv.recvSeq;
      const text = error?.message ?? '';
      if (!stale && text && !text.includes('al gelezen')) addNotice(conv, `⚠️ ${text}`);
    }
  }).catch(() => {});
}

function dropHeld(room) {
  earlyPacketBuffer.delete(room);
  earlyTotal -= earlyBytes.get(room) ?? 0;
  earlyBytes.delete(room);
}

// A message's size as it came (near enough: its JSON text).
function sizeOf(message) {
  try {
    return JSON.stringify(message).length;
  } catch {
    return Infinity;
  }
}

export function bufferEarlyPacket(room, message) {
  const held = earlyPacketBuffer.get(room);
  if (held && held.length >= EARLY_PER_ROOM) return;
  const size = sizeOf(message);
  if (size > EARLY_BYTES) return;
  // Room for one more room, and for the bytes: the oldest other rooms go.
  for (const oldest of earlyPacketBuffer.keys()) {
    const full = (!held && earlyPacketBuffer.size >= EARLY_ROOMS) || earlyTotal + size > EARLY_BYTES;
    if (!full) break;
    if (oldest !== room) dropHeld(oldest);
  }
  // Only this room's own earlier packets are left in the way.
  if (earlyTotal + size > EARLY_BYTES) return;
  if (!earlyPacketBuffer.has(room)) earlyPacketBuffer.set(room, []);
  earlyPacketBuffer.get(room).push(message);
  earlyBytes.set(room, (earlyBytes.get(room) ?? 0) + size);
  earlyTotal += size;
}

export const earlyBytesHeld = () => earlyTotal;

export function clearEarlyPackets() {
  earlyPacketBuffer.clear();
  earlyBytes.clear();
  earlyTotal = 0;
}

export function replayBuffered(conv) {
  const key = conv?.chatId?.slice(0, 16);
  if (!key) return;
  for (const [room, held] of [...earlyPacketBuffer]) {
    if (!sameRoom(key, roomText(room))) continue;
    dropHeld(room);
    for (const message of held) {
      if (message.payload && message.payload.pType === undefined) {
        queueDecrypt(conv, packetFromRelay(message));
      }
    }
  }
}
