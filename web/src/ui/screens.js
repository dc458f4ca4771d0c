// The three screens of the main area (welcome, connect, chat), the
// breadcrumb in the header, and the conversation list in the sidebar.
// Which screen shows is held only in the elements' display.
import { $, el } from './dom.js';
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

export const forgetDraft = (id) => drafts.delete(id);

export function showWelcome() {
  keepDraft();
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
  keepDraft();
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
// A box is redrawn only when the key it shows was replaced, and a picture
// once drawn is kept by its digest.
const AV_PX = 40;
const AV_CACHE_MAX = 16;
const avatarCache = new Map(); // digest hex -> drawn canvas
const shownKey = new WeakMap(); // box -> key (or name) it shows

async function avatarFor(key) {
  const copy = new Uint8Array(key);
  let h;
  try {
    h = await sha256(copy);
  } finally {
    copy.fill(0);
  }
  const hex = Array.from(h.slice(0, 16), (b) => b.toString(16).padStart(2, '0')).join('');
  let cv = avatarCache.get(hex);
  if (!cv) {
    cv = el('canvas');
    cv.width = AV_PX;
    cv.height = AV_PX;
    drawFractal(cv, fractalParams(h));
    if (avatarCache.size >= AV_CACHE_MAX) avatarCache.delete(avatarCache.keys().next().value);
    avatarCache.set(hex, cv);
  }
  return cv;
}

function fillAvatar(box, conv) {
  const key = conv.sendChainKey;
  if (!(key instanceof Uint8Array) || !key.length) {
    const letter = firstLetter(conv.name);
    if (shownKey.get(box) === letter) return;
    shownKey.set(box, letter);
    box.replaceChildren();
    box.textContent = letter;
    return;
  }
  if (shownKey.get(box) === key) return;
  shownKey.set(box, key);
  let cv = box.firstElementChild;
  if (cv?.localName !== 'canvas') {
    cv = el('canvas');
    cv.width = AV_PX;
    cv.height = AV_PX;
    box.replaceChildren(cv);
  }
  avatarFor(key).then((src) => {
    // A newer key may have been asked for meanwhile.
    if (shownKey.get(box) !== key) return;
    const ctx = cv.getContext('2d');
    ctx?.clearRect(0, 0, AV_PX, AV_PX);
    ctx?.drawImage(src, 0, 0);
  }, () => {});
}

export function showChat(id) {
  const conv = getConv(id);
  if (!conv) return;
  if (id !== activeId) keepDraft();
  const switched = id !== activeId || $('chat-head')?.style.display !== 'flex';
  setActiveId(id);
  switchTo('chat');
  const nm = $('ch-nm');
  if (nm) nm.textContent = conv.name;
  const st = $('ch-st');
  if (st) st.textContent = `${relayIsOn() ? '📡 Relay · ' : ''}Verbonden · quantum-veilig 🔒`;
  showDestruct(conv.destructTimer);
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
    }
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

// One list item: the conversation's own button (avatar, name, preview,
// status) beside its remove button.
function listItem(conv) {
  const item = el('div');
  item.id = `ci-${conv.id}`;
  item.className = 'ci-item';
  item.addEventListener('click', () => showChat(conv.id));

  const open = el('button');
  open.type = 'button';
  open.className = 'ci-open';
  const av = el('span', 'ci-av');
  const text = el('span', 'ci-text');
  const name = el('span', 'ci-name');
  const prev = el('span', 'ci-prev');
  text.append(name, prev);
  const dot = el('span', 'ci-dot');
  open.append(av, text, dot);

  const del = el('button');
  del.type = 'button';
  del.className = 'ci-del';
  del.textContent = '✕';
  del.addEventListener('click', (e) => {
    e.stopPropagation();
    removeConv(conv.id);
  });

  item.append(open, del);
  return { item, open, av, name, prev, dot, del };
}

const setText = (node, text) => {
  if (node.textContent !== text) node.textContent = text;
};

// Items by conversation id; only what changed is written.
const items = new Map();

function updateItem(parts, conv) {
  setText(parts.name, conv.name);
  setText(parts.prev, preview(conv));
  const status = conv.connected ? 'verbonden' : 'niet verbonden';
  parts.dot.style.background = conv.connected ? '#4ade80' : '#475569';
  parts.dot.title = status;
  const active = conv.id === activeId;
  parts.item.classList.toggle('ci-active', active);
  if (active) parts.open.setAttribute('aria-current', 'true');
  else parts.open.removeAttribute('aria-current');
  parts.del.setAttribute('aria-label', `Gesprek met ${conv.name} verwijderen`);
  fillAvatar(parts.av, conv);
}

export function renderList() {
  const list = $('conv-list');
  const hint = $('empty-hint');
  if (!list || !hint) return;
  for (const [id, parts] of items) {
    const gone = !convs.some((c) => c.id === id);
    if (gone) forgetDraft(id);
    if (gone || !parts.item.isConnected) {
      parts.item.remove();
      items.delete(id);
    }
  }
  hint.style.display = convs.length ? 'none' : 'block';
  let at = list.firstElementChild;
  for (const conv of convs) {
    let parts = items.get(conv.id);
    if (!parts) {
      parts = listItem(conv);
      items.set(conv.id, parts);
    }
    updateItem(parts, conv);
    if (parts.item !== at) list.insertBefore(parts.item, at);
    else at = at.nextElementSibling;
  }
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
