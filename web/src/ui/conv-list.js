// The conversation list in the sidebar: one item per conversation, in the
// order they were made, updated in place (only what changed is written), with
// its last message and how many arrived unseen; the unseen ones count in the
// window's title too. A click on an item, or on its "✕", is an intent
// (data-do) like any other.
import { $, button, el, intent, setText, show } from './dom.js';
import { fillAvatar } from './conv-avatar.js';
import { MAX, activeId, convs } from '../core/conversations.js';

// The last message's text (a file by its name); ours marked as ours.
function preview(conv) {
  const last = conv.msgs?.at(-1);
  if (!last) return 'Verbonden';
  const d = last.data ?? {};
  const text = d.type === 'file' ? `📎 ${(d.payload ?? d.meta)?.name ?? 'bestand'}` : d.payload ?? d.text ?? '';
  return `${last.dir === 'sent' ? 'Jij: ' : ''}${text}`;
}

// Received messages not seen yet, by conversation id: counted while their
// conversation is not on screen or the window is not in front.
const unread = new Map();
let title; // the document's own, read once

function showUnread() {
  title ??= document.title;
  const total = [...unread.values()].reduce((a, b) => a + b, 0);
  document.title = total ? `(${total}) ${title}` : title;
}

// The shown conversation has been seen (when the window is in front).
export function markSeen() {
  if (activeId != null && document.hasFocus() && unread.delete(activeId)) renderList();
}

// One list item: the conversation's own button (avatar, name, preview,
// status) beside its remove button.
function listItem(conv) {
  const item = intent(el('div', 'ci-item'), 'showChat', conv.id);
  item.id = `ci-${conv.id}`;
  const open = button('ci-open');
  const av = el('span', 'ci-av');
  const text = el('span', 'ci-text');
  const name = el('span', 'ci-name');
  const prev = el('span', 'ci-prev');
  text.append(name, prev);
  const dot = el('span', 'ci-dot');
  const count = el('span', 'ci-count');
  open.append(av, text, count, dot);
  const del = intent(button('ci-del'), 'removeConv', conv.id);
  del.textContent = '✕';
  item.append(open, del);
  return { item, open, av, name, prev, count, dot, del };
}

// Items by conversation id.
const items = new Map();

function updateItem(parts, conv) {
  setText(parts.name, conv.name);
  setText(parts.prev, preview(conv));
  const n = unread.get(conv.id);
  setText(parts.count, n ?? '');
  show(parts.count, !!n);
  // Green while the peer is in the room (or no relay tells), amber while it
  // is not: its messages wait.
  const away = conv.peer && conv.peer !== 'here';
  parts.dot.style.background = !conv.connected ? '#475569' : away ? '#f59e0b' : '#4ade80';
  parts.dot.title = !conv.connected ? 'niet verbonden' : away ? 'amice niet in de chat' : 'verbonden';
  highlightItem(parts, conv.id === activeId);
  parts.del.setAttribute('aria-label', `Gesprek met ${conv.name} verwijderen`);
  fillAvatar(parts.av, conv);
}

function highlightItem(parts, active) {
  parts.item.classList.toggle('ci-active', active);
  if (active) parts.open.setAttribute('aria-current', 'true');
  else parts.open.removeAttribute('aria-current');
}

// Moves the highlight to the item of conversation `id` (none for null),
// whose messages are seen now.
export function highlight(id) {
  for (const [itemId, parts] of items) highlightItem(parts, itemId === id);
  markSeen();
}

export function renderList() {
  const list = $('conv-list');
  const hint = $('empty-hint');
  if (!list || !hint) return;
  for (const [id, parts] of items) {
    const ended = !convs.some((c) => c.id === id);
    if (ended) unread.delete(id);
    if (ended || !parts.item.isConnected) {
      parts.item.remove();
      items.delete(id);
    }
  }
  show(hint, !convs.length, 'block');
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
  showUnread();
}

// A sent or received message rebuilds the list (its preview, its count);
// a notice shows there at the next rebuild.
export function listRecord({ conv, record, gone }) {
  if (gone || record.dir === 'sys') return;
  if (record.dir === 'recv' && (conv.id !== activeId || !document.hasFocus())) {
    unread.set(conv.id, (unread.get(conv.id) ?? 0) + 1);
  }
  renderList();
}
