// Tools around the chat: the self-destruct setting, the export of a
// conversation, the paste overlay and the app menu of narrow windows.
import { $, saveText, setText, show } from './dom.js';
import { activeConv, setDestructTimer } from '../core/conversations.js';
import { addNotice } from '../core/records.js';

// Self-destruct settings in minutes, in cycling order; 0 is off.
export const DEST = Object.freeze([0, 5, 10, 30]);

export function cycleDestruct() {
  const conv = activeConv();
  if (!conv) return;
  const next = DEST[(DEST.indexOf(conv.destructTimer) + 1) % DEST.length];
  setDestructTimer(conv, next);
  // The timer travels in each message to a peer whose app reads it; other
  // apps keep their copy.
  addNotice(conv, next > 0
    ? `🔥 Berichten verdwijnen na ${next} minuten.${conv.caps ? '' : ' Alleen jouw kopie: de app van je amice wist (nog) niet mee.'}`
    : 'Auto-wis uitgeschakeld.');
}

// Sent texts never leave in an export; received texts and notices do, but
// no message that is to disappear.
export function exportDocument(conv, date = new Date()) {
  return {
    exported: date.toISOString(),
    name: conv.name,
    msgs: conv.msgs.filter((m) => !m.data?.ttl).map((m) => {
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

let pasteShown = false;

function showPaste(on) {
  pasteShown = on;
  show('paste-ov', on, 'block');
}

export const hidePaste = () => showPaste(false);

// Opens the overlay with `text` in its field (empty: for the user to paste).
export function openPaste(text = '') {
  showPaste(true);
  const ta = $('paste-ta');
  if (ta) ta.value = text;
  setText('paste-err', '');
  return ta;
}

export function togglePaste() {
  if (pasteShown) hidePaste();
  else openPaste()?.focus();
}

// ---- app menu ---------------------------------------------------------------

let menuOpen = false;

function showAppMenu(open) {
  menuOpen = open;
  show('app-menu', open, 'block');
  $('app-menu-btn')?.setAttribute('aria-expanded', String(open));
}

export function toggleAppMenu() {
  showAppMenu(!menuOpen);
  if (menuOpen) $('app-menu')?.querySelector('button, a')?.focus();
}

export const closeAppMenu = () => showAppMenu(false);

// Any click outside the "⋯" button closes the menu, a click on an item too.
export function initAppMenu(doc = document) {
  doc.addEventListener('click', (e) => {
    if ($('app-menu-btn')?.contains(e.target)) return;
    closeAppMenu();
  });
  doc.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape' || !menuOpen) return;
    closeAppMenu();
    $('app-menu-btn')?.focus();
  });
}
