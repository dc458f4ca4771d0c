// The connect screen: opening it (emptied, or filled from the online list or
// an accepted request), connecting with the address in `peer-key`, and
// taking the peer's nick as the name while the address is typed.
import { $, setText, show } from './dom.js';
import { showToast } from './toast.js';
import { closeSidebar } from './overlay.js';
import { showChat, toConnectScreen } from './router.js';
import { MAX, connectConversation, convs, parseAddress } from '../core/conversations.js';
import { nickOfKey } from '../core/identity.js';
import { messageOf } from '../core/format.js';
import { addNotice } from '../core/records.js';
import { relayState } from '../relay/socket.js';
import { keyChanged } from '../core/verified.js';
import { relayJoin, replayBuffered, setPeer } from '../relay/rooms.js';
import { broadcastConnRequest } from '../relay/presence.js';

export const FULL_TEXT = 'Je hebt al 3 gesprekken. Sluit er eerst één.';
export const REJOIN_MS = 1500;
export const KEY_CHANGED = (name) =>
  `⚠️ Let op: ${name} had eerder een ander adres, dat je had geverifieerd. Vergelijk de veiligheidsnummers opnieuw.`;
export const TIP = '💡 Tip: Bel even en vergelijk de veiligheidsnummers (knop rechtsboven) voor 100% zekerheid.';

// One attempt at a time, whichever way it was started; the button shows it.
let connecting = false;

function showAttempt(busy) {
  connecting = busy;
  const btn = $('conn-btn');
  if (!btn) return;
  btn.disabled = busy;
  btn.textContent = busy ? '⟳ Verbinding maken…' : '⚡ Verbinden';
}

// Answers false when refused because the conversation limit is reached.
export function showConnect({ address = '', name = '' } = {}) {
  if (convs.length >= MAX) {
    showToast(FULL_TEXT);
    return false;
  }
  toConnectScreen();
  const key = $('peer-key');
  if (key) key.value = address;
  if ($('peer-name')) $('peer-name').value = name;
  show('conn-err', false);
  showAttempt(connecting);
  closeSidebar();
  key?.focus();
  return true;
}

// In case the peer's first packet went out before the relay had our first join.
function rejoinLater(chatId) {
  setTimeout(() => {
    if (convs.some((c) => c.chatId === chatId && c.connected)) relayJoin(chatId);
  }, REJOIN_MS);
}

// Answers the new conversation, or null when the attempt failed (its text
// is then in `conn-err`).
export async function doConnect() {
  if (connecting) return null;
  const address = ($('peer-key')?.value ?? '').trim();
  const typedName = ($('peer-name')?.value ?? '').trim();
  show('conn-err', false);
  showAttempt(true);
  let made;
  try {
    made = await connectConversation(address, typedName);
  } catch (error) {
    setText('conn-err', messageOf(error));
    show('conn-err', true, 'block');
    return null;
  } finally {
    showAttempt(false);
  }

  const { conv, requestBundle } = made;
  addNotice(conv, `🎉 Verbonden met ${conv.name}! Versleuteld via ${conv.kxType}.`);
  addNotice(conv, TIP);
  if (keyChanged(conv)) addNotice(conv, KEY_CHANGED(conv.name));
  if (relayState.relayOn) {
    relayJoin(conv.chatId);
    broadcastConnRequest(requestBundle);
    // Until the peer joins the room, what is typed waits here.
    setPeer(conv, 'ask');
    rejoinLater(conv.chatId);
  }
  replayBuffered(conv);
  showChat(conv.id);
  return conv;
}

// While an address is typed or pasted: the nick its key derives fills an
// empty name, when the address names its owner (not for a bare key).
export async function nickToName() {
  const name = $('peer-name');
  const text = $('peer-key')?.value ?? '';
  try {
    const peer = parseAddress(text);
    if (!name || name.value || !peer.named) return;
    const nick = await nickOfKey(peer.key);
    // Unless the fields changed meanwhile.
    if (!name.value && $('peer-key')?.value === text) name.value = nick;
  } catch {
    // not (yet) an address
  }
}
