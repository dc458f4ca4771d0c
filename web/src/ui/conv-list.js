// The conversation list in the sidebar: one item per conversation, in the
// order they were made, updated in place (only what changed is written). A
// click on an item, or on its "✕", is an intent (data-do) like any other.
import { $, el, intent, setText, show } from './dom.js';
import { fillAvatar } from './conv-avatar.js';
import { MAX, activeId, convs } from '../core/conversations.js';

function preview(conv) {
  const last = conv.msgs?.[conv.msgs.length - 1];
  if (!last) return 'Verbonden';
  if (last.dir === 'sent') return '📤 Verstuurd';
  if (last.dir === 'recv') return '📥 Ontvangen';
  return String(last.data?.text ?? '');
}

const button = (className) => {
  const b = el('button', className);
  b.type = 'button';
  return b;
};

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
  open.append(av, text, dot);
  const del = intent(button('ci-del'), 'removeConv', conv.id);
  del.textContent = '✕';
  item.append(open, del);
  return { item, open, av, name, prev, dot, del };
}

// Items by conversation id.
const items = new Map();

function updateItem(parts, conv) {
  setText(parts.name, conv.name);
  setText(parts.prev, preview(conv));
  parts.dot.style.background = conv.connected ? '#4ade80' : '#475569';
  parts.dot.title = conv.connected ? 'verbonden' : 'niet verbonden';
  highlightItem(parts, conv.id === activeId);
  parts.del.setAttribute('aria-label', `Gesprek met ${conv.name} verwijderen`);
  fillAvatar(parts.av, conv);
}

function highlightItem(parts, active) {
  parts.item.classList.toggle('ci-active', active);
  if (active) parts.open.setAttribute('aria-current', 'true');
  else parts.open.removeAttribute('aria-current');
}

// Moves the highlight to the item of conversation `id` (none for null).
export function highlight(id) {
  for (const [itemId, parts] of items) highlightItem(parts, itemId === id);
}

export function renderList() {
  const list = $('conv-list');
  const hint = $('empty-hint');
  if (!list || !hint) return;
  for (const [id, parts] of items) {
    if (!convs.some((c) => c.id === id) || !parts.item.isConnected) {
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
}

// A sent or received message rebuilds the list (its preview and the avatar
// of the advanced chain); a notice shows there at the next rebuild.
export function listRecord({ record, gone }) {
  if (!gone && record.dir !== 'sys') renderList();
}
