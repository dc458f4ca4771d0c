// Who is online (announcements in the presence room) and asking a peer to
// connect back, with the request toast on the addressee's side.
import { b2h, chatIdFrom, h2b, hkdf, sha256, subtle, validNick } from '../core/engine.js';
import { avatarHint, myBundle, myIdentityHash, myKP, myNick } from '../core/identity.js';
import { drawFractal, hintParams } from '../ui/fractal.js';
import { $, el } from '../ui/dom.js';
import { links } from './links.js';
import { relayState, socketIsOpen } from './connection.js';
import { PRESENCE_ROOM, preJoinRoom, relayJoin, releasePreJoin } from './rooms.js';

export const PRESENCE_EVERY_MS = 10000;
export const REQUEST_RETRIES_MS = [0, 2000, 5000];
export const REQUEST_TOAST_MS = 60000;
const RENDER_DEBOUNCE_MS = 600;
// Anyone online can announce; the list keeps the newest this many.
export const PRESENCE_MAX = 100;

// Entries by nick: {nick, bundle, avatarHint, ts}, oldest arrival first.
export const presenceMap = new Map();
// Each entry's drawn avatar, by nick: {hint, circle}. Drawn once; a redraw
// of the list moves the same element into the new row.
const avatars = new Map();

function keepEntry(entry) {
  presenceMap.delete(entry.nick);
  presenceMap.set(entry.nick, entry);
  while (presenceMap.size > PRESENCE_MAX) dropEntry(presenceMap.keys().next().value);
}

function dropEntry(nick) {
  avatars.delete(nick);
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
  renderPresenceDebounced();
}

export function removePresence(nick) {
  if (dropEntry(nick)) renderPresenceDebounced();
}

export function clearPresence() {
  presenceMap.clear();
  avatars.clear();
  renderPresence();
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
  renderPresenceDebounced();
  // Declined: the room is let go at once instead of when the pre-join ends.
  const decline = () => room.then((r) => r && releasePreJoin(r));
  showIncomingRequest(payload.nick, payload.bundle, hintText(payload.avatarHint), decline);
}

// ---- the request toast ----

let toastFadeTimer = null;

function avatarCircle(size, nick, hint, delayMs) {
  const circle = document.createElement('div');
  circle.className =
    'shrink-0 rounded-full border-2 border-teal-500 overflow-hidden flex items-center justify-center font-bold text-teal-300 bg-slate-800';
  Object.assign(circle.style, { width: `${size}px`, height: `${size}px` });
  if (hint) {
    const paint = () => {
      const canvas = document.createElement('canvas');
      canvas.width = canvas.height = size;
      drawFractal(canvas, hintParams(hint));
      circle.replaceChildren(canvas);
    };
    if (delayMs) setTimeout(paint, delayMs);
    else paint();
  } else {
    circle.textContent = (nick[0] ?? '?').toUpperCase();
  }
  return circle;
}

function button(text, className, onClick) {
  const b = el('button', className, text);
  b.addEventListener('click', onClick);
  return b;
}

export function showIncomingRequest(nick, bundle, hint, onDecline = () => {}) {
  $('incoming-request-toast')?.remove();
  const box = document.createElement('div');
  box.id = 'incoming-request-toast';
  Object.assign(box.style, {
    position: 'fixed', bottom: '80px', left: '50%', transform: 'translateX(-50%)',
    width: '320px', maxWidth: '90vw', zIndex: '2147483000', transition: 'opacity .5s',
  });
  const card = document.createElement('div');
  card.className = 'bg-slate-900 rounded-2xl p-4';
  Object.assign(card.style, { border: '2px solid rgba(20,184,166,.5)', boxShadow: '0 25px 50px rgba(20,184,166,.2)' });

  const header = el('div', 'flex items-center gap-3 mb-3');
  const titles = el('div', 'flex-1 min-w-0');
  titles.append(
    el('div', 'text-white font-bold text-sm', '📨 Inkomend verzoek'),
    el('div', 'text-teal-400 mono text-xs truncate', `${nick.slice(0, 20)} wil verbinden`),
  );
  header.append(
    avatarCircle(40, nick, hint, 50),
    titles,
    button('✕', 'text-slate-500 hover:text-white text-sm px-1', () => { box.remove(); onDecline(); }),
  );

  const text = el('p', 'text-slate-400 text-xs leading-relaxed mb-3');
  const bold = el('b', 'text-white', 'Accepteer');
  text.append('Plak ook jouw adres bij je amice, of klik ', bold, ' om direct terug te verbinden.');

  const row = el('div', 'flex gap-2');
  row.append(
    button('⚡ Accepteer & verbind', 'flex-1 bg-teal-500 hover:bg-teal-400 text-slate-900 font-bold text-sm rounded-xl py-2',
      () => acceptIncomingRequest(bundle, nick)),
    button('Later', 'bg-slate-700 hover:bg-slate-600 text-slate-300 text-sm rounded-xl px-4 py-2', () => {
      box.remove();
      onDecline();
    }),
  );
  card.append(header, text, row);
  box.appendChild(card);
  document.body.appendChild(box);

  // One fade timer at a time: a toast that replaced another goes when the
  // first one would have.
  if (!toastFadeTimer) {
    toastFadeTimer = setTimeout(() => {
      toastFadeTimer = null;
      const shown = $('incoming-request-toast');
      if (!shown) return;
      shown.style.opacity = '0';
      setTimeout(() => shown.remove(), 500);
    }, REQUEST_TOAST_MS);
  }
}

export function acceptIncomingRequest(bundle, nick) {
  $('incoming-request-toast')?.remove();
  if (links.showConnect() === false) return;
  setTimeout(() => {
    const key = $('peer-key');
    const name = $('peer-name');
    if (key) key.value = bundle;
    if (name) name.value = nick;
    links.doConnect();
  }, 80);
}

export function quickConnect(entry) {
  if (links.showConnect() === false) return;
  setTimeout(() => {
    const key = $('peer-key');
    if (key) key.value = entry.bundle ?? '';
    try {
      const nick = JSON.parse(entry.bundle)?.nick;
      if (validNick(nick) && $('peer-name')) $('peer-name').value = nick;
    } catch {
      // a bundle that does not parse leaves the name empty
    }
  }, 60);
}

// ---- presence rows ----

let renderTimer = null;

export function renderPresenceDebounced() {
  clearTimeout(renderTimer);
  renderTimer = setTimeout(renderPresence, RENDER_DEBOUNCE_MS);
}

function entryAvatar(entry) {
  const known = avatars.get(entry.nick);
  if (known && known.hint === entry.avatarHint) return known.circle;
  const circle = avatarCircle(32, entry.nick, entry.avatarHint);
  if (presenceMap.get(entry.nick) === entry) avatars.set(entry.nick, { hint: entry.avatarHint, circle });
  return circle;
}

export function buildPresenceRow(entry) {
  const row = el('div',
    'pr-row flex items-center gap-2 p-2 mb-1.5 rounded-lg bg-teal-500/5 border border-teal-500/20 cursor-pointer hover:bg-teal-500/10');
  const text = el('div', 'flex-1 min-w-0');
  text.append(el('div', 'text-white text-xs truncate', entry.nick), el('div', 'text-green-400 mono text-[10px]', '● online'));
  const connect = button('Verbind', 'text-[10px] bg-teal-600 hover:bg-teal-500 text-white rounded px-2 py-1', (e) => {
    e.stopPropagation();
    quickConnect(entry);
  });
  row.append(entryAvatar(entry), text, connect);
  row.addEventListener('click', () => quickConnect(entry));
  return row;
}

export function renderPresence() {
  clearTimeout(renderTimer);
  renderTimer = null;
  const list = $('ledger-entries');
  if (!list) return;
  list.querySelectorAll('.pr-row').forEach((row) => row.remove());
  if (!presenceMap.size) return;
  const header = el('div', 'pr-row mono text-[10px] text-slate-500 tracking-widest mb-1.5', 'WIE IS ONLINE');
  list.insertBefore(header, list.firstChild);
  const newestFirst = [...presenceMap.values()].sort((a, b) => b.ts - a.ts);
  for (const entry of newestFirst) header.after(buildPresenceRow(entry));
}
