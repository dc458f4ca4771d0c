// Which screen the main area shows (welcome, connect or chat), the
// breadcrumb that follows it, the chat header of the shown conversation, and
// what is typed per conversation. The screen is kept here, never read back
// from the page; which conversation is shown is core's `activeId`.
import { $, setText, show } from './dom.js';
import { fillAvatar } from './conv-avatar.js';
import { highlight } from './conv-list.js';
import { renderMsgs } from './messages.js';
import { hidePaste } from './tools.js';
import { updateAudit } from './audit.js';
import { closeSidebar } from './overlay.js';
import { MAX, activeConv, activeId, convs, getConv, setActiveId } from '../core/conversations.js';
import { isVerified } from '../core/verified.js';
import { relayState } from '../relay/socket.js';
import { peerLine } from '../relay/rooms.js';

let screen = 'welcome';

const SCREENS = ['welcome', 'conn-scr', 'chat-head', 'chat-wrap', 'input-row', 'audit-bar'];
const LAYOUT = {
  welcome: ['flex', 'none', 'none', 'none', 'none', 'none'],
  connect: ['none', 'flex', 'none', 'none', 'none', 'none'],
  chat: ['none', 'none', 'flex', 'flex', 'flex', 'block'],
};

function switchTo(next) {
  screen = next;
  LAYOUT[next].forEach((display, i) => show(SCREENS[i], display !== 'none', display));
}

export function setNav(name, label) {
  const inner = name !== 'welcome';
  const named = name === 'chat' && !!label;
  show('nav-sep', inner);
  show('nav-home', inner);
  show('nav-sep2', named);
  show('nav-current', named);
  setText('nav-current', named ? label : '');
}

// ---- drafts -----------------------------------------------------------------

// What is typed belongs to its conversation: it stays with it while another
// one is shown, so Enter never sends it to someone else.
const drafts = new Map();

function keepDraft() {
  const inp = $('msg-inp');
  if (!inp || activeId == null) return;
  if (inp.value) drafts.set(activeId, inp.value);
  else drafts.delete(activeId);
}

// An ended conversation's draft goes with it.
export function dropEndedDrafts() {
  for (const id of drafts.keys()) if (!getConv(id)) drafts.delete(id);
}

// ---- screens ----------------------------------------------------------------

export function showWelcome() {
  keepDraft();
  setActiveId(null);
  switchTo('welcome');
  highlight(null);
  setNav('welcome');
}

// The connect screen lies over the shown conversation without closing it
// (`activeId` stays); its fields are connect.js's.
export function toConnectScreen() {
  keepDraft();
  switchTo('connect');
  setNav('connect');
}

// Back to the conversation the connect screen was opened over, if any.
export function cancelConnect() {
  if (activeConv()) showChat(activeId);
  else showWelcome();
}


// The status line says whether the relay carries the packets right now, and
// whether the peer is there to take them; "↻ Opnieuw verbinden" shows when
// the peer started over.
function showStatusLine(conv) {
  const ok = 'Verbonden · quantum-veilig 🔒';
  setText('ch-st', !relayState.relayOn ? ok
    : conv.peer === 'here' ? `📡 Relay · ${ok}` : `${peerLine(conv)}${conv.peer === 'ask' && conv.seen ? ' · gezien' : ''}`);
  show('ch-re', conv.peer === 'anew');
}

// The header's buttons that follow the conversation's own settings: the
// self-destruct timer of n minutes, and whether its key was verified.
function showSettings(conv) {
  const n = conv.destructTimer;
  const btn = $('destruct-btn');
  if (btn) {
    btn.textContent = n > 0 ? `⏱ Wis na ${n}min` : '⏱ Auto-wis';
    btn.style.color = n > 0 ? '#f59e0b' : '';
  }
  setText('sn-btn', isVerified(conv) ? '✅ Geverifieerd' : '🔢 Verifieer');
}

export function showChat(id) {
  const conv = getConv(id);
  if (!conv) return;
  if (id !== activeId) keepDraft();
  const switched = id !== activeId || screen !== 'chat';
  setActiveId(id);
  switchTo('chat');
  setText('ch-nm', conv.name);
  showStatusLine(conv);
  showSettings(conv);
  const av = $('ch-av');
  if (av) fillAvatar(av, conv);
  if (switched) renderMsgs(conv);
  hidePaste();
  updateAudit(conv);
  const inp = $('msg-inp');
  if (inp) {
    const canSend = !!conv.sendChainKey;
    inp.disabled = !canSend;
    inp.placeholder = canSend ? 'Typ een bericht…' : 'Verbind eerst voor je een bericht kunt sturen…';
    inp.style.opacity = canSend ? '1' : '0.5';
    if (switched) {
      inp.value = drafts.get(id) ?? '';
      inp.style.height = 'auto';
      // Typing goes to the conversation just opened.
      if (canSend) inp.focus({ preventScroll: true });
    }
  }
  highlight(id);
  const plus = $('new-btn');
  if (plus) plus.disabled = convs.length >= MAX;
  closeSidebar();
  setNav('chat', conv.name);
}

// ---- what the shown chat follows ---------------------------------------------

// The relay's state, in the status line of the chat on screen.
export function followRelay() {
  if (screen === 'chat' && activeConv()) showStatusLine(activeConv());
}

// The peer in the room, in the status line of its chat when shown.
export function followPeer(conv) {
  if (screen === 'chat' && conv.id === activeId) showStatusLine(conv);
}

// A change of the shown conversation's own settings.
export function followConversation(conv) {
  if (conv?.id === activeId) showSettings(conv);
}
