// Tools around the chat: the self-destruct timer, the export of a
// conversation, the paste overlay and the app menu of narrow windows.
import { $, saveText } from './dom.js';
import { sysMsg, msgElement } from './messages.js';
import { showDestruct } from './screens.js';
import { activeConv, activeId, convs } from '../core/conversations.js';

// Self-destruct settings in minutes, in cycling order; 0 is off.
export const DEST = Object.freeze([0, 5, 10, 30]);
const MINUTE_MS = 60000;
const VANISH_MS = 700;

export function cycleDestruct() {
  const conv = activeConv();
  if (!conv) return;
  const at = DEST.indexOf(conv.destructTimer);
  const next = DEST[(at + 1) % DEST.length];
  conv.destructTimer = next;
  showDestruct(next);
  sysMsg(conv, next > 0 ? `🔥 Berichten verdwijnen na ${next} minuten.` : 'Auto-wis uitgeschakeld.');
}

// The timer in force when a message is added decides its fate; later
// changes of the setting neither cancel nor reschedule it.
export function schedDestruct(record, element, minutes) {
  setTimeout(() => {
    const conv = convs.find((c) => c.msgs.includes(record));
    if (!conv) return; // the conversation ended meanwhile
    conv.msgs.splice(conv.msgs.indexOf(record), 1);
    if (conv.id !== activeId) return;
    const el = msgElement(record) || element;
    if (!el || !el.isConnected) return;
    el.style.transition = 'opacity .6s, transform .5s';
    el.style.opacity = '0';
    el.style.transform = 'scale(.9)';
    setTimeout(() => el.remove(), VANISH_MS);
  }, minutes * MINUTE_MS);
}

// Sent texts never leave in an export; received texts and notices do.
export function exportDocument(conv, date = new Date()) {
  return {
    exported: date.toISOString(),
    name: conv.name,
    msgs: conv.msgs.map((m) => {
      const entry = { dir: m.dir, t: m.t };
      if (m.dir === 'sent') entry.text = '[versleuteld]';
      else if (typeof m.data?.text === 'string') entry.text = m.data.text;
      return entry;
    }),
  };
}

export const exportFileName = (name, ms = Date.now()) =>
  `keldorix-${String(name).replace(/[^A-Za-z0-9_]/g, '-')}-${ms}.json`;

export function exportConv() {
  const conv = activeConv();
  if (!conv) return;
  const json = JSON.stringify(exportDocument(conv), null, 2);
  saveText(json, 'application/json', exportFileName(conv.name));
}

// ---- paste overlay ----------------------------------------------------------

export function togglePaste() {
  const ov = $('paste-ov');
  if (!ov) return;
  if (ov.style.display === 'block') {
    ov.style.display = 'none';
    return;
  }
  ov.style.display = 'block';
  const ta = $('paste-ta');
  const err = $('paste-err');
  if (ta) ta.value = '';
  if (err) err.textContent = '';
  ta?.focus();
}

export function hidePaste() {
  const ov = $('paste-ov');
  if (ov) ov.style.display = 'none';
}

// ---- app menu ---------------------------------------------------------------

function showAppMenu(open) {
  const menu = $('app-menu');
  if (menu) menu.style.display = open ? 'block' : 'none';
  $('app-menu-btn')?.setAttribute('aria-expanded', String(open));
}

export function toggleAppMenu() {
  const menu = $('app-menu');
  if (!menu) return;
  const open = menu.style.display === 'none';
  showAppMenu(open);
  if (open) menu.querySelector('button, a')?.focus();
}

export function closeAppMenu() {
  showAppMenu(false);
}

// Any click outside the "⋯" button closes the menu, a click on an item too.
export function initAppMenu(doc = document) {
  doc.addEventListener('click', (e) => {
    const btn = $('app-menu-btn');
    if (btn && btn.contains(e.target)) return;
    closeAppMenu();
  });
  doc.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape' || $('app-menu')?.style.display !== 'block') return;
    closeAppMenu();
    $('app-menu-btn')?.focus();
  });
}
