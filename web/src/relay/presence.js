// Who is online (announcements in the presence room), asking a peer to
// connect back, and the requests that wait for our answer. The list changes
// are told on 'presence', the waiting requests on 'requests'.
import { b2h, chatIdFrom, hkdf, sha256, validNick } from '../core/engine.js';
import { emit } from '../core/events.js';
import { convs, parseAddress } from '../core/conversations.js';
import { avatarHint, myBundle, myIdentityHash, myKP, myNick, nickFromHash } from '../core/identity.js';
import { ecdhWith } from '../core/p256.js';
import { relayState, sendFrame, socketIsOpen } from './socket.js';
import { PRESENCE_ROOM, preJoinRoom, relayJoin, releasePreJoin } from './rooms.js';

export const PRESENCE_EVERY_MS = 10000;
export const REQUEST_RETRIES_MS = [0, 2000, 5000];
// Anyone online can announce; the list keeps the newest this many.
export const PRESENCE_MAX = 100;

// Entries by the identity hash of their key (hex): {id, nick, bundle,
// avatarHint, ts}, oldest arrival first. The nick is the one the key
// derives: nobody can take a friend's row, or name, with a key of their own.
export const presenceMap = new Map();

function keepEntry(entry) {
  presenceMap.delete(entry.id);
  presenceMap.set(entry.id, entry);
  while (presenceMap.size > PRESENCE_MAX) presenceMap.delete(presenceMap.keys().next().value);
}

// The P-256 key of a bundle, a point on the curve; null otherwise.
function bundleKey(bundleText) {
  try {
    return parseAddress(bundleText).key;
  } catch {
    return null;
  }
}

const ownHint = () => (myIdentityHash ? avatarHint() : '');

// Who an announcement or a request comes from, taken from its key alone: a
// point on the curve, and an avatar hint that is that key's. Null otherwise.
async function senderOf(payload) {
  const key = validNick(payload.nick) && typeof payload.bundle === 'string' && bundleKey(payload.bundle);
  if (!key) return null;
  const hash = await sha256(key);
  const hint = avatarHint(hash);
  if (payload.avatarHint !== hint) return null;
  return { key, id: b2h(hash), nick: nickFromHash(hash), avatarHint: hint };
}

function sendPresenceRoom(payload) {
  sendFrame({ type: 'packet', chatHash: PRESENCE_ROOM, seq: Date.now(), payload });
}

export function broadcastPresence() {
  if (!relayState.relayOn || !socketIsOpen() || !myBundle) return;
  relayJoin(PRESENCE_ROOM);
  sendPresenceRoom({ pType: 'presence', nick: myNick, bundle: myBundle, avatarHint: ownHint(), ts: Date.now() });
}

export async function handlePresence(payload) {
  const from = await senderOf(payload);
  if (!from || from.id === (myIdentityHash && b2h(myIdentityHash))) return;
  keepEntry({ id: from.id, nick: from.nick, bundle: payload.bundle, avatarHint: from.avatarHint, ts: payload.ts });
  emit('presence', false);
}

// A socket that left names the nick it joined with.
export function removePresence(nick) {
  let gone = false;
  for (const [id, entry] of presenceMap) if (entry.nick === nick) gone = presenceMap.delete(id);
  if (gone) emit('presence', false);
}

export function clearPresence() {
  presenceMap.clear();
  emit('presence', true);
}

// ---- connection requests ----

async function addressHash(keyBytes) {
  return b2h((await sha256(keyBytes)).slice(0, 8));
}

export function broadcastConnRequest(peerBundleText) {
  if (!relayState.relayOn || !socketIsOpen() || !myBundle) return;
  const sendOnce = async () => {
    try {
      const key = bundleKey(peerBundleText);
      if (!key) return;
      const targetHash = await addressHash(key);
      if (!socketIsOpen()) return;
      sendPresenceRoom({
        pType: 'conn_request', nick: myNick, bundle: myBundle, avatarHint: ownHint(), targetHash, ts: Date.now(),
      });
    } catch {
      // the later retries cover a lost send
    }
  };
  for (const delay of REQUEST_RETRIES_MS) setTimeout(sendOnce, delay);
}

// The room both sides derive for this pair of keys, so packets the requester
// already sent arrive before the user accepts. Answers the room, or null.
async function preJoin(keyBytes) {
  let bits;
  let master;
  let chatKey;
  try {
    bits = await ecdhWith(myKP.privateKey, keyBytes);
    master = await hkdf(bits, 'keldorix-master-v1', 32);
    chatKey = await hkdf(master, 'keldorix-chat-id-v2', 32);
    const chatId = await chatIdFrom(chatKey);
    preJoinRoom(chatId);
    return chatId;
  } catch {
    // a failed pre-join only means the packets come with the later join
    return null;
  } finally {
    bits?.fill(0);
    master?.fill(0);
    chatKey?.fill(0);
  }
}

// Requests waiting for an answer, by the requester's identity hash, oldest
// first: {id, nick, bundle, avatarHint, room} (room: a promise of the
// pre-joined room). None is dropped while a conversation is open; one from
// a peer we already have a conversation with is a repeat of its request.
export const requests = new Map();

const tellRequests = () => emit('requests', [...requests.values()]);

export async function handleConnRequest(payload) {
  if (!myIdentityHash || payload.targetHash !== ownHint()) return;
  const from = await senderOf(payload);
  if (!from || convs.some((c) => c.peerKey && b2h(c.peerKey) === b2h(from.key)) || requests.has(from.id)) return;
  keepEntry({ id: from.id, nick: from.nick, bundle: payload.bundle, avatarHint: from.avatarHint, ts: Date.now() });
  emit('presence', false);
  requests.set(from.id, { id: from.id, nick: from.nick, bundle: payload.bundle, avatarHint: from.avatarHint, room: preJoin(from.key) });
  tellRequests();
}

// The request answered: taken from the list; declined, the requester is
// told and the room held for it let go.
export function answerRequest(id, accepted) {
  const request = requests.get(id);
  if (!request) return null;
  requests.delete(id);
  if (!accepted) request.room.then((r) => r && releasePreJoin(r, true));
  tellRequests();
  return request;
}
