// Who is online (announcements in the presence room) and asking a peer to
// connect back, with the request toast on the addressee's side.
import { b2h, chatIdFrom, h2b, hkdf, sha256, subtle, validNick } from '../core/engine.js';
import { avatarHint, myBundle, myIdentityHash, myKP, myNick } from '../core/identity.js';
import { links } from './links.js';
import { relayView } from './view.js';
import { relayState, socketIsOpen } from './connection.js';
import { PRESENCE_ROOM, preJoinRoom, relayJoin, releasePreJoin } from './rooms.js';

export const PRESENCE_EVERY_MS = 10000;
export const REQUEST_RETRIES_MS = [0, 2000, 5000];
// Anyone online can announce; the list keeps the newest this many.
export const PRESENCE_MAX = 100;

// Entries by nick: {nick, bundle, avatarHint, ts}, oldest arrival first.
export const presenceMap = new Map();

function keepEntry(entry) {
  presenceMap.delete(entry.nick);
  presenceMap.set(entry.nick, entry);
  while (presenceMap.size > PRESENCE_MAX) dropEntry(presenceMap.keys().next().value);
}

function dropEntry(nick) {
  return presenceMap.delete(nick);
}

function bundleKeyBytes(bundleText) {
  let bundle;
  try {
    bundle = JSON.parse(bundleText ?? '{}');
  } catch {
    return null;
  }
  const ecdh = typeof bundle?.ecdh === 'string' ? bundle.ecdh.replace(/\s+/g, '') : '';
  if (!/^[0-9a-fA-F]{130}$/.test(ecdh)) return null;
  return h2b(ecdh);
}

const hasValidKey = (bundleText) => bundleKeyBytes(bundleText) !== null;
const ownHint = () => (myIdentityHash ? avatarHint() : '');
const hintText = (value) => (typeof value === 'string' ? value : '');

function sendPresenceRoom(payload) {
  relayState.relayWS.send(JSON.stringify({ type: 'packet', chatHash: PRESENCE_ROOM, seq: Date.now(), payload }));
}

export function broadcastPresence() {
  if (!relayState.relayOn || !socketIsOpen() || !myBundle) return;
  relayJoin(PRESENCE_ROOM);
  sendPresenceRoom({ pType: 'presence', nick: myNick, bundle: myBundle, avatarHint: ownHint(), ts: Date.now() });
}

export function handlePresence(payload) {
  if (!validNick(payload.nick) || !hasValidKey(payload.bundle)) return;
  keepEntry({
    nick: payload.nick,
    bundle: payload.bundle,
    avatarHint: hintText(payload.avatarHint),
    ts: payload.ts,
  });
  relayView().presenceChanged();
}

export function removePresence(nick) {
  if (dropEntry(nick)) relayView().presenceChanged();
}

export function clearPresence() {
  presenceMap.clear();
  relayView().presenceCleared();
}

// ---- connection requests ----

async function addressHash(keyBytes) {
  return b2h((await sha256(keyBytes)).slice(0, 8));
}

export function broadcastConnRequest(peerBundleText) {
  if (!relayState.relayOn || !socketIsOpen() || !myBundle) return;
  const sendOnce = async () => {
    try {
      const key = rawKeyFromLooseBundle(peerBundleText);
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

// Whatever bundle the user connected with: any 65-byte key, white space and all.
function rawKeyFromLooseBundle(text) {
  try {
    const ecdh = String(JSON.parse(text ?? '{}')?.ecdh ?? '').replace(/\s+/g, '');
    const bytes = h2b(ecdh);
    return bytes.length === 65 ? bytes : null;
  } catch {
    return null;
  }
}

// The room both sides derive for this pair of keys, so packets the requester
// already sent arrive before the user accepts. Answers the room, or null.
async function preJoin(keyBytes) {
  let bits;
  let master;
  let chatKey;
  try {
    const peer = await subtle.importKey('raw', keyBytes, { name: 'ECDH', namedCurve: 'P-256' }, false, []);
    bits = new Uint8Array(await subtle.deriveBits({ name: 'ECDH', public: peer }, myKP.privateKey, 256));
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

export async function handleConnRequest(payload) {
  if (!validNick(payload.nick) || !myIdentityHash) return;
  if (payload.targetHash !== ownHint()) return;
  const key = bundleKeyBytes(payload.bundle);
  if (!key) return;
  if (links.conversations().some((c) => c.connected)) return;
  const room = preJoin(key);
  keepEntry({
    nick: payload.nick, bundle: payload.bundle, avatarHint: hintText(payload.avatarHint), ts: Date.now(),
  });
  relayView().presenceChanged();
  // Declined: the room is let go at once instead of when the pre-join ends.
  const decline = () => room.then((r) => r && releasePreJoin(r));
  relayView().incomingRequest(payload.nick, payload.bundle, hintText(payload.avatarHint), decline);
}
