// The three screens of the main area (welcome, connect, chat), the
// breadcrumb in the header, and the conversation list in the sidebar.
// Which screen shows is held only in the elements' display.
import { $ } from './dom.js';
import { showToast } from './toast.js';
import { drawFractal, fractalParams } from './fractal.js';
import { closeSidebar, relayIsOn } from './overlay.js';
import { renderMsgs } from './messages.js';
import { hidePaste } from './tools.js';
import { removeConv, updateAudit } from './safety.js';
import { sha256 } from '../core/engine.js';
import { MAX, activeConv, activeId, convs, getConv, setActiveId } from '../core/conversations.js';

export const FULL_TEXT = 'Je hebt al 3 gesprekken. Sluit er eerst één.';
const FOCUS_MS = 80;
const PASTE_CHECK_MS = 50;

export function _s(id, display) {
  const el = $(id);
  if (el) el.style.display = display;
}

const SCREENS = ['welcome', 'conn-scr', 'chat-head', 'chat-wrap', 'input-row', 'audit-bar'];
const LAYOUT = {
  welcome: ['flex', 'none', 'none', 'none', 'none', 'none'],
  connect: ['none', 'flex', 'none', 'none', 'none', 'none'],
  chat: ['none', 'none', 'flex', 'flex', 'flex', 'block'],
};

function switchTo(screen) {
  LAYOUT[screen].forEach((display, i) => _s(SCREENS[i], display));
}

export function setNav(screen, label) {
  const inner = screen !== 'welcome';
  const named = screen === 'chat' && !!label;
  _s('nav-sep', inner ? '' : 'none');
  _s('nav-home', inner ? '' : 'none');
  _s('nav-sep2', named ? '' : 'none');
  _s('nav-current', named ? '' : 'none');
  const current = $('nav-current');
  if (current) current.textContent = named ? label : '';
}

function highlight(id) {
  for (const item of document.querySelectorAll('#conv-list .ci-item')) {
    item.classList.toggle('ci-active', id != null && item.id === `ci-${id}`);
  }
}

export function showWelcome() {
  setActiveId(null);
  switchTo('welcome');
  highlight(null);
  setNav('welcome');
}

// Answers false when refused because the conversation limit is reached.
export function showConnect() {
  if (convs.length >= MAX) {
    showToast(FULL_TEXT);
    return false;
  }
  switchTo('connect');
  const key = $('peer-key');
  const name = $('peer-name');
  if (key) key.value = '';
  if (name) name.value = '';
  _s('conn-err', 'none');
  const btn = $('conn-btn');
  if (btn) {
    btn.disabled = false;
    btn.textContent = '⚡ Verbinden';
  }
  setNav('connect');
  closeSidebar();
  setTimeout(() => $('peer-key')?.focus(), FOCUS_MS);
  return true;
}

// Back to the conversation the connect screen was opened over, if any.
export function cancelConnect() {
  if (activeConv()) showChat(activeId);
  else showWelcome();
}

const firstLetter = (name) => String(name ?? '').charAt(0).toUpperCase();

// The conversation avatar comes from the current sending chain key, so it
// changes as that key advances. The digest works on a copy, wiped after.
function fillAvatar(box, conv) {
  box.replaceChildren();
  const key = conv.sendChainKey;
  if (!(key instanceof Uint8Array) || !key.length) {
    box.textContent = firstLetter(conv.name);
    return;
  }
  const cv = document.createElement('canvas');
  cv.width = 40;
  cv.height = 40;
  box.appendChild(cv);
  const copy = new Uint8Array(key);
  sha256(copy).then((h) => drawFractal(cv, fractalParams(h)), () => {}).finally(() => copy.fill(0));
}

export function showChat(id) {
  const conv = getConv(id);
  if (!conv) return;
  setActiveId(id);
  switchTo('chat');
  const nm = $('ch-nm');
  if (nm) nm.textContent = conv.name;
  const st = $('ch-st');
  if (st) st.textContent = `${relayIsOn() ? '📡 Relay · ' : ''}Verbonden · quantum-veilig 🔒`;
  showDestruct(conv.destructTimer);
  const av = $('ch-av');
  if (av) fillAvatar(av, conv);
  renderMsgs(conv);
  hidePaste();
  updateAudit(conv);
  const inp = $('msg-inp');
  if (inp) {
    const canSend = !!conv.sendChainKey;
    inp.disabled = !canSend;
    inp.placeholder = canSend ? 'Typ een bericht…' : 'Verbind eerst voor je een bericht kunt sturen…';
    inp.style.opacity = canSend ? '1' : '0.5';
  }
  highlight(id);
  const plus = $('new-btn');
  if (plus) plus.disabled = convs.length >= MAX;
  closeSidebar();
  setNav('chat', conv.name);
}

// The self-destruct button's label for a timer of n minutes.
export function showDestruct(n) {
  const btn = $('destruct-btn');
  if (!btn) return;
  if (n > 0) {
    btn.textContent = `⏱ Wis na ${n}min`;
    btn.style.color = '#f59e0b';
  } else {
    btn.textContent = '⏱ Auto-wis';
    btn.style.color = '';
  }
}

function preview(conv) {
  const last = conv.msgs?.[conv.msgs.length - 1];
  if (!last) return 'Verbonden';
  if (last.dir === 'sent') return '📤 Verstuurd';
  if (last.dir === 'recv') return '📥 Ontvangen';
  return String(last.data?.text ?? '');
}

function listItem(conv) {
  const item = document.createElement('div');
  item.id = `ci-${conv.id}`;
  item.className = 'ci-item';
  if (conv.id === activeId) item.classList.add('ci-active');
  item.addEventListener('click', () => showChat(conv.id));

  const av = document.createElement('div');
  av.className = 'ci-av';
  fillAvatar(av, conv);

  const text = document.createElement('div');
  text.className = 'ci-text';
  const name = document.createElement('div');
  name.className = 'ci-name';
  name.textContent = conv.name;
  const prev = document.createElement('div');
  prev.className = 'ci-prev';
  prev.textContent = preview(conv);
  text.append(name, prev);

  const dot = document.createElement('span');
  dot.className = 'ci-dot';
  dot.style.background = conv.connected ? '#4ade80' : '#475569';

  const del = document.createElement('button');
  del.type = 'button';
  del.className = 'ci-del';
  del.textContent = '✕';
  del.addEventListener('click', (e) => {
    e.stopPropagation();
    removeConv(conv.id);
  });

  item.append(av, text, dot, del);
  return item;
}

export function renderList() {
  const list = $('conv-list');
  const hint = $('empty-hint');
  if (!list || !hint) return;
  for (const item of list.querySelectorAll('.ci-item')) item.remove();
  hint.style.display = convs.length ? 'none' : 'block';
  for (const conv of convs) list.insertBefore(listItem(conv), hint);
  const plus = $('new-btn');
  if (plus) plus.disabled = convs.length >= MAX;
}

// ---- a packet pasted into the message field --------------------------------

export function looksLikePacket(text) {
  if (!text.startsWith('{')) return false;
  let p;
  try {
    p = JSON.parse(text);
  } catch {
    return false;
  }
  return !!p && typeof p === 'object' && !!p.v && !!p.iv && !!p.ct && p.seq !== undefined && p.seq !== null;
}

function onMsgPaste() {
  setTimeout(() => {
    const inp = $('msg-inp');
    if (!inp) return;
    const text = inp.value.trim();
    if (!looksLikePacket(text)) return;
    inp.value = '';
    inp.style.height = 'auto';
    const ta = $('paste-ta');
    if (ta) ta.value = text;
    _s('paste-ov', 'block');
    const err = $('paste-err');
    if (err) err.textContent = '';
    if (typeof window.doDecrypt === 'function') window.doDecrypt();
  }, PASTE_CHECK_MS);
}

export function initPasteDetect() {
  $('msg-inp')?.addEventListener('paste', onMsgPaste);
}
