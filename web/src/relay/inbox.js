// What arrives over the relay socket, sent where it belongs: the count of
// open sockets (told on 'online'), conversation packets to their rooms,
// announcements and requests of the presence room, refused joins.
import { emit } from '../core/events.js';
import { myNick } from '../core/identity.js';
import { PRESENCE_ROOM, joinRefused, joined, peerJoined, peerLeft, receivePacket } from './rooms.js';
import { handleConnRequest, handlePresence, removePresence } from './presence.js';

function online(n) {
  if (typeof n === 'number') emit('online', n);
}

export function onRelayMsg(message) {
  online(message.online);
  switch (message.type) {
    case 'joined':
      joined(message.chatHash, message.peers);
      if (typeof message.peers === 'number') online(message.online ? message.online : message.peers);
      break;
    case 'packet':
      dispatchPacket(message);
      break;
    case 'peer_left':
      if (message.chatHash === PRESENCE_ROOM) removePresence(message.nick);
      else peerLeft(message.chatHash, message.nick);
      online(message.peers);
      break;
    case 'peer_joined':
      peerJoined(message.chatHash, message.nick);
      online(message.peers);
      break;
    case 'join_refused':
      joinRefused(message);
      break;
    default:
      break;
  }
}

function dispatchPacket(message) {
  const payload = message.payload;
  if (!payload || typeof payload !== 'object') return;
  if (payload.pType === undefined) {
    receivePacket(message);
  } else if (payload.pType === 'presence' && payload.nick && payload.bundle && payload.nick !== myNick) {
    handlePresence(payload);
  } else if (payload.pType === 'conn_request' && payload.nick && payload.bundle && payload.targetHash) {
    handleConnRequest(payload);
  }
  // echoes of our own presence and unknown kinds are dropped
}
