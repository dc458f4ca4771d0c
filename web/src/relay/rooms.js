// Rooms over the relay socket: joining (the own conversations' rooms first,
// then pre-joins for connection requests, which are let go when not
// accepted), sending a conversation's packets, finding the conversation of
// a packet that arrives, decrypting one conversation's packets strictly in
// arrival order, and holding packets that arrive before their conversation.
import { convs } from '../core/conversations.js';
import { myNick } from '../core/identity.js';
import { PACKET_VERSION, decryptPacket, enqueueRead, ledgerHash } from '../core/packets.js';
import { addNotice } from '../core/records.js';
import { relayState, sendFrame as send, socketIsOpen } from './socket.js';
import { addLedgerEntry } from './ledger.js';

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
export const PRE_JOIN_MS = 60000;
// After a refused join of an own room, the one retry waits this long.
export const REJOIN_AFTER_REFUSAL_MS = 2000;

// Per room (as received, "…" removed): held relay messages in arrival order.
export const earlyPacketBuffer = new Map();
const earlyBytes = new Map(); // room → bytes held for it
let earlyTotal = 0;

// Pre-joined rooms → the timer that lets them go.
export const preJoins = new Map();
// Own rooms whose refused join has had its one retry.
const retried = new Set();

export const roomText = (chatHash) => (typeof chatHash === 'string' ? chatHash : '').replace('…', '');

// A room names a conversation by its chat id, whole or by a prefix of at
// least its first eight digits (as the relay may shorten it).
const sameRoom = (chatId, room) => chatId.startsWith(room.slice(0, 8)) || room.startsWith(chatId.slice(0, 8));

export function relayJoin(room) {
  if (!relayState.relayOn || !socketIsOpen()) return;
  // A pre-join that became a conversation is an own room from now on.
  forgetPreJoin(room);
  send({ type: 'join', chatHash: room, nick: myNick ?? '' });
}

const ownConversation = (room) => convs.find((c) => c.chatId === room && c.connected);

function forgetPreJoin(room) {
  clearTimeout(preJoins.get(room));
  preJoins.delete(room);
}

// Lets a pre-joined room go: left at the relay, its held packets dropped.
export function releasePreJoin(room) {
  if (!preJoins.has(room)) return;
  forgetPreJoin(room);
  if (ownConversation(room)) return;
  dropHeld(room);
  if (socketIsOpen()) {
    try {
      send({ type: 'leave', chatHash: room });
    } catch {
      // the room goes with the socket anyway
    }
  }
}

export function releaseAllPreJoins() {
  for (const room of [...preJoins.keys()]) releasePreJoin(room);
}

// Joins the room of a requester's conversation before the user accepts, so
// the packets the requester already sends are held. At most MAX_PRE_JOINS;
// the oldest makes way. Let go after PRE_JOIN_MS unless accepted.
export function preJoinRoom(room) {
  if (!socketIsOpen() || ownConversation(room)) return;
  forgetPreJoin(room);
  while (preJoins.size >= MAX_PRE_JOINS) releasePreJoin(preJoins.keys().next().value);
  preJoins.set(room, setTimeout(() => releasePreJoin(room), PRE_JOIN_MS));
  send({ type: 'join', chatHash: room, nick: myNick ?? '' });
}

// Rooms are lost with the socket; a pre-join is not made again.
export function onSocketClosed() {
  for (const room of [...preJoins.keys()]) forgetPreJoin(room);
  retried.clear();
}

const REFUSALS = {
  room_limit: 'te veel kamers op deze verbinding',
  bad_name: 'ongeldige kamernaam',
  rate: 'te veel aanmeldingen kort na elkaar',
  address_limit: 'te veel verbindingen vanaf dit adres',
};

// A join went through: a refused one may be refused (and retried) anew.
export function joined(room) {
  if (typeof room === 'string') retried.delete(room);
}

// The relay refused a join. For an own conversation's room: say so in that
// conversation, let the pre-joins go and try once more.
export function joinRefused(message) {
  const room = typeof message.chatHash === 'string' ? message.chatHash : '';
  if (preJoins.has(room)) {
    forgetPreJoin(room);
    return;
  }
  const conv = ownConversation(room);
  if (!conv) return;
  const why = REFUSALS[message.reason] ?? 'onbekende reden';
  if (retried.has(room)) {
    retried.delete(room);
    addNotice(conv, `⚠️ De relay laat deze chat niet toe (${why}). Berichten gaan nu alleen met de hand over.`);
    return;
  }
  retried.add(room);
  addNotice(conv, `⚠️ De relay weigerde deze chat (${why}). Nog één poging…`);
  releaseAllPreJoins();
  setTimeout(() => {
    if (ownConversation(room) && socketIsOpen()) send({ type: 'join', chatHash: room, nick: myNick ?? '' });
  }, REJOIN_AFTER_REFUSAL_MS);
}

// The payload carries the packet's fields except `v`; its `seq` rides in
// the envelope.
export function relaySend(conv, packet) {
  if (!relayState.relayOn || !socketIsOpen() || !conv?.chatId) return false;
  try {
    const { v, seq, ...payload } = packet;
    send({ type: 'packet', chatHash: conv.chatId, seq, payload });
    return true;
  } catch {
    return false;
  }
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

// Settles when this packet has been handled; never rejects.
export function queueDecrypt(conv, packet) {
  return enqueueRead(conv, async () => {
    try {
      await decryptPacket(conv, packet, { fromRelay: true });
      const entry = { h: await ledgerHash(conv.chatId), s: packet.seq, b: JSON.stringify(packet).length, t: Date.now() };
      addLedgerEntry(entry, conv.chatId);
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
