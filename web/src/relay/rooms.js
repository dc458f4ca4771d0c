// Rooms over the relay socket: joining, sending a conversation's packets,
// dispatching what arrives, decrypting one conversation's packets strictly in
// arrival order, and holding packets that arrive before their conversation.
import { myNick } from '../core/identity.js';
import { links } from './links.js';
import { relayState, socketIsOpen } from './connection.js';

export const PRESENCE_ROOM = '__presence__';
export const EARLY_PER_ROOM = 20;
// Rooms are named by whoever sends; keep the holding area itself bounded.
export const EARLY_ROOMS = 32;
export const PACKET_VERSION = 'keldorix-v2';

// Per room (as received, "…" removed): held relay messages in arrival order.
export const earlyPacketBuffer = new Map();

// Calls into presence and the ledger, wired at start-up.
const handlers = {
  presence: () => {},
  connRequest: () => {},
  peerLeft: () => {},
  online: () => {},
  ledgerEntry: () => {},
};
export function setRoomHandlers(partial) {
  Object.assign(handlers, partial);
}

export const roomText = (chatHash) => (typeof chatHash === 'string' ? chatHash : '').replace('…', '');

function send(message) {
  relayState.relayWS.send(JSON.stringify(message));
}

export function relayJoin(room) {
  if (!relayState.relayOn || !socketIsOpen()) return;
  send({ type: 'join', chatHash: room, nick: myNick ?? '' });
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

function matchesRoom(chatId, room) {
  return chatId.startsWith(room.slice(0, 8)) || room.startsWith(chatId.slice(0, 8));
}

function findConversation(room) {
  const convs = links.conversations();
  if (room) {
    const exact = convs.find((c) => c.chatId && matchesRoom(c.chatId, room));
    if (exact) return exact;
  }
  return convs.find((c) => c.chatId && c.connected) ?? null;
}

export function onRelayMsg(message) {
  if (typeof message.online === 'number') handlers.online(message.online);
  switch (message.type) {
    case 'joined':
      if (typeof message.peers === 'number') {
        handlers.online(message.online ? message.online : message.peers);
      }
      break;
    case 'packet':
      dispatchPacket(message);
      break;
    case 'peer_left':
      handlers.peerLeft(message.nick);
      if (typeof message.peers === 'number') handlers.online(message.peers);
      break;
    case 'peer_joined':
      if (typeof message.peers === 'number') handlers.online(message.peers);
      break;
    default:
      break;
  }
}

function dispatchPacket(message) {
  const payload = message.payload;
  if (!payload || typeof payload !== 'object') return;
  if (payload.pType !== undefined) {
    if (payload.pType === 'presence' && payload.nick && payload.bundle && payload.nick !== myNick) {
      handlers.presence(payload);
    } else if (payload.pType === 'conn_request' && payload.nick && payload.bundle && payload.targetHash) {
      handlers.connRequest(payload);
    }
    return; // echoes of our own presence and unknown kinds are dropped
  }
  if (message.chatHash !== undefined && typeof message.chatHash !== 'string') {
    throw new TypeError('room name is not text');
  }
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
  return links.enqueueRead(conv, async () => {
    try {
      await links.decryptPacket(conv, packet);
      handlers.ledgerEntry({
        h: conv.chatId.slice(0, 12),
        s: packet.seq,
        b: JSON.stringify(packet).length,
        t: Date.now(),
      });
    } catch (error) {
      const stale = packet.replayed === true || packet.seq < conv.recvSeq;
      const text = error?.message ?? '';
      if (!stale && text && !text.includes('al gelezen')) links.sysMsg(conv, `⚠️ ${text}`);
    }
  }).catch(() => {});
}

export function bufferEarlyPacket(room, message) {
  let held = earlyPacketBuffer.get(room);
  if (!held) {
    if (earlyPacketBuffer.size >= EARLY_ROOMS) return;
    held = [];
    earlyPacketBuffer.set(room, held);
  }
  if (held.length < EARLY_PER_ROOM) held.push(message);
}

export function replayBuffered(conv) {
  const key = conv?.chatId?.slice(0, 16);
  if (!key) return;
  for (const [room, held] of [...earlyPacketBuffer]) {
    const text = room.replace('…', '');
    if (!(key.startsWith(text.slice(0, 8)) || text.startsWith(key.slice(0, 8)))) continue;
    earlyPacketBuffer.delete(room);
    for (const message of held) {
      if (message.payload && message.payload.pType === undefined) {
        queueDecrypt(conv, packetFromRelay(message));
      }
    }
  }
}
