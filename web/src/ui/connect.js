// The connect screen's actions: connecting with the address in `peer-key`,
// and taking the peer's nick as the name while the address is typed.
import { $ } from './dom.js';
import { sysMsg } from './messages.js';
import { renderList, showChat } from './screens.js';
import { auditConnected } from './safety.js';
import { connectConversation, convs, parseAddress } from '../core/conversations.js';
import { nickOfKey } from '../core/identity.js';
import { relayState } from '../relay/connection.js';
import { relayJoin, replayBuffered } from '../relay/rooms.js';
import { broadcastConnRequest } from '../relay/presence.js';

export const REJOIN_MS = 1500;
export const TIP = '💡 Tip: Bel even en vergelijk de veiligheidsnummers (knop rechtsboven) voor 100% zekerheid.';
const BUSY = '⟳ Verbinding maken…';
const IDLE = '⚡ Verbinden';

const messageOf = (error) => (error && typeof error.message === 'string' ? error.message : String(error));

// In case the peer's first packet went out before the relay had our first join.
function rejoinLater(chatId) {
  setTimeout(() => {
    if (convs.some((c) => c.chatId === chatId && c.connected)) relayJoin(chatId);
  }, REJOIN_MS);
}

// Answers the new conversation, or null when the attempt failed (its text
// is then in `conn-err`).
export async function doConnect() {
  const btn = $('conn-btn');
  // One attempt at a time, whichever way it was started.
  if (btn?.disabled) return null;
  const address = ($('peer-key')?.value ?? '').trim();
  const typedName = ($('peer-name')?.value ?? '').trim();
  const err = $('conn-err');
  if (err) err.style.display = 'none';
  if (btn) {
    btn.disabled = true;
    btn.textContent = BUSY;
  }

  let made;
  try {
    made = await connectConversation(address, typedName);
  } catch (error) {
    if (err) {
      err.textContent = messageOf(error);
      err.style.display = 'block';
    }
    if (btn) {
      btn.disabled = false;
      btn.textContent = IDLE;
    }
    return null;
  }

  const { conv, requestBundle } = made;
  sysMsg(conv, `🎉 Verbonden met ${conv.name}! Versleuteld via ${conv.kxType}.`);
  sysMsg(conv, TIP);
  if (relayState.relayOn) {
    relayJoin(conv.chatId);
    broadcastConnRequest(requestBundle);
    rejoinLater(conv.chatId);
  }
  replayBuffered(conv);
  renderList();
  showChat(conv.id);
  auditConnected(conv);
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

export function initConnect() {
  $('peer-key')?.addEventListener('input', nickToName);
}
