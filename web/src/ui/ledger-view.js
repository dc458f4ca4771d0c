// The ledger column and the counters: the relay's figures, the entries of
// the public ledger with our own among them, searched and paged. Drawn from
// the 'ledger', 'stats' and 'online' topics; the entries are relay/ledger.js's.
import { $, copyText, el, flashText, intent, setText, show } from './dom.js';
import { fmtBytes, fmtCount, fmtTime } from '../core/format.js';
import { ledgerFilterFrom, ledgerMatches, matcher } from '../relay/ledger.js';

export const LEDGER_PAGE = 30;
export const LEDGER_MAX_LIVE_ROWS = 40;
const COPIED_MS = 1200;

// The search as typed (cleaned), and how many pages of it are drawn.
const view = { filter: '', page: 0 };

export function showStats(stats) {
  const online = stats.online ?? 0;
  setText('counter', `${online} actief`);
  setText('ls-msgs', fmtCount(stats.messages ?? 0));
  setText('ls-chats', fmtCount(stats.chats ?? 0));
  setText('ls-online', fmtCount(online));
}

export function showOnline(n) {
  setText('counter', `${n} actief`);
  setText('ls-online', n);
}

// ---- rows ----

export function buildLedgerRow(entry, { tooltip = true } = {}) {
  const row = el('div', 'ledger-row group mono text-[10px] bg-slate-900 border border-slate-800 rounded-lg px-2 py-1.5 mb-1.5');
  const top = el('div', 'flex items-center gap-1');
  const hash = el('span', 'text-teal-400 truncate flex-1', `${entry.h}…`);
  const copy = el('button', 'ledger-copy opacity-0 group-hover:opacity-100 text-slate-500 hover:text-teal-300', '⎘');
  if (tooltip) copy.title = 'Hash kopiëren';
  copy.addEventListener('click', () => {
    copyText(entry.h);
    flashText(copy, '✓', '⎘', COPIED_MS);
  });
  top.append(hash, copy);
  const bottom = el('div', 'text-slate-500', `${fmtBytes(entry.b)} · ${fmtTime(entry.t)}`);
  row.append(top, bottom);
  return row;
}

const isPresence = (row) => row.classList.contains('pr-row');

function loadMoreRow(text) {
  const row = el('div', 'mono text-[10px] text-teal-400 text-center py-2 cursor-pointer hover:text-teal-300', text);
  row.id = 'ledger-load-more';
  return intent(row, 'loadMoreLedger');
}

// A new own entry goes on top (under the online list), when the search
// shows it; the oldest live row makes way.
function addRow(entry) {
  if (!matcher(view.filter)(entry)) return;
  const list = $('ledger-entries');
  if (!list) return;
  list.querySelector('.lc-empty-msg')?.remove();
  const row = buildLedgerRow(entry);
  row.classList.add('slide-in');
  const firstOther = [...list.children].find((child) => !isPresence(child));
  list.insertBefore(row, firstOther ?? null);
  const rows = list.querySelectorAll('.ledger-row');
  if (rows.length > LEDGER_MAX_LIVE_ROWS) rows[rows.length - 1].remove();
}

export function rerenderLedger() {
  const list = $('ledger-entries');
  if (!list) return;
  [...list.children].filter((child) => !isPresence(child)).forEach((child) => child.remove());
  view.page = 0;
  const found = ledgerMatches(view.filter);
  if (!found.length) {
    list.appendChild(el('div', 'lc-empty-msg text-center text-slate-500 mono text-[10px] py-4',
      view.filter ? `Geen resultaten voor "${view.filter}"` : 'Nog geen entries'));
    return;
  }
  for (const entry of found.slice(0, LEDGER_PAGE)) list.appendChild(buildLedgerRow(entry));
  if (found.length > LEDGER_PAGE) list.appendChild(loadMoreRow(`↓ Meer laden (${found.length} totaal)`));
}

// One entry added (its row on top), or the whole ledger read again.
export const drawLedger = (entry) => (entry ? addRow(entry) : rerenderLedger());

export function loadMoreLedger() {
  const list = $('ledger-entries');
  if (!list) return;
  view.page++;
  const found = ledgerMatches(view.filter);
  const start = view.page * LEDGER_PAGE;
  const end = start + LEDGER_PAGE;
  $('ledger-load-more')?.remove();
  for (const entry of found.slice(start, end)) list.appendChild(buildLedgerRow(entry, { tooltip: false }));
  if (end < found.length) list.appendChild(loadMoreRow(`↓ Meer laden (${found.length - end} resterend)`));
}

export function onLedgerScroll(list) {
  if (list.scrollTop + list.clientHeight >= list.scrollHeight - 40 && $('ledger-load-more')) loadMoreLedger();
}

export function filterLedger(text) {
  view.filter = ledgerFilterFrom(text);
  show('ledger-search-clear', !!view.filter);
  rerenderLedger();
}

export function clearLedgerSearch() {
  const field = $('ledger-search');
  if (field) field.value = '';
  filterLedger('');
}
