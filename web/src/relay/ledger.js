// The relay's counts and the public ledger: the online counter, the ledger
// column with search and paging, and the entries for our own packets.
import { $, el } from '../ui/dom.js';
import { relayState } from './connection.js';

export const LEDGER_PAGE = 30;
export const LEDGER_MAX_OWN = 500;
export const LEDGER_MAX_LIVE_ROWS = 40;
const COPIED_MS = 1200;

// Newest first; entries {h, s, b, t}.
export const ledgerAll = [];
export const ledgerView = { filter: '', page: 0 };
// The ledger files a room under a digest of its name; the own rooms' names
// are known here, so searching by a chat id still finds its entries.
const ownRooms = new Map(); // chat id → digest

const nl = (n) => Number(n).toLocaleString('nl-NL');

async function getApi(path) {
  const api = relayState.endpoints.RELAY_API;
  if (!api) return null;
  try {
    const res = await fetch(api + path, { cache: 'no-store' });
    const body = await res.json();
    return body?.ok === true ? body : null;
  } catch {
    return null;
  }
}

function setText(id, text) {
  const el = $(id);
  if (el) el.textContent = text;
}

export async function fetchStats() {
  const stats = await getApi('/api/stats');
  if (!stats) return;
  const online = stats.online ?? 0;
  setText('counter', `${online} actief`);
  setText('ls-msgs', nl(stats.messages ?? 0));
  setText('ls-chats', nl(stats.chats ?? 0));
  setText('ls-online', nl(online));
}

export function updateOnlineFromWS(n) {
  setText('counter', `${n} actief`);
  setText('ls-online', String(n));
}

export async function fetchLedger() {
  const answer = await getApi('/api/ledger');
  if (!answer || !Array.isArray(answer.entries)) return;
  for (const e of answer.entries) {
    const h = typeof e.chatHash === 'string' ? e.chatHash.replace('…', '') : String(e.chatHash ?? '');
    if (ledgerAll.some((known) => known.h === h && known.s === e.seq)) continue;
    ledgerAll.push({ h, s: e.seq, b: e.bytes, t: e.timestamp });
  }
  ledgerAll.sort((a, b) => b.t - a.t);
  rerenderLedger();
}

// ---- rows ----

const two = (n) => String(n).padStart(2, '0');
export function ledgerTime(t) {
  const d = new Date(t);
  return `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
}

export function buildLedgerRow(entry, { tooltip = true } = {}) {
  const row = el('div', 'ledger-row group mono text-[10px] bg-slate-900 border border-slate-800 rounded-lg px-2 py-1.5 mb-1.5');
  const top = el('div', 'flex items-center gap-1');
  const hash = el('span', 'text-teal-400 truncate flex-1', `${entry.h}…`);
  const copy = el('button', 'ledger-copy opacity-0 group-hover:opacity-100 text-slate-500 hover:text-teal-300', '⎘');
  if (tooltip) copy.title = 'Hash kopiëren';
  copy.addEventListener('click', (event) => {
    event.stopPropagation();
    navigator.clipboard?.writeText(entry.h).catch(() => {});
    copy.textContent = '✓';
    setTimeout(() => { copy.textContent = '⎘'; }, COPIED_MS);
  });
  top.append(hash, copy);
  const bottom = el('div', 'text-slate-500', `${(entry.b / 1024).toFixed(1)}KB · ${ledgerTime(entry.t)}`);
  row.append(top, bottom);
  return row;
}

const isPresence = (el) => el.classList.contains('pr-row');
// Whether an entry answers the search: its digest starts with the text, or
// it is the digest of an own room whose chat id starts with it.
function matcher(filter) {
  if (!filter) return () => true;
  const own = new Set();
  for (const [chatId, digest] of ownRooms) if (chatId.startsWith(filter)) own.add(digest);
  return (e) => e.h.startsWith(filter) || own.has(e.h);
}
// The entries the search shows, newest first.
export const ledgerMatches = (filter = ledgerView.filter) => ledgerAll.filter(matcher(filter));
const matching = () => ledgerMatches();

function loadMoreRow(text) {
  const row = el('div', 'mono text-[10px] text-teal-400 text-center py-2 cursor-pointer hover:text-teal-300', text);
  row.id = 'ledger-load-more';
  row.addEventListener('click', loadMoreLedger);
  return row;
}

// An entry for an own packet; `chatId` names its room.
export function addLedgerEntry(entry, chatId) {
  if (typeof chatId === 'string' && chatId) ownRooms.set(chatId, entry.h);
  ledgerAll.unshift(entry);
  if (ledgerAll.length > LEDGER_MAX_OWN) ledgerAll.pop();
  if (!matcher(ledgerView.filter)(entry)) return;
  const list = $('ledger-entries');
  if (!list) return;
  list.querySelector('.lc-empty-msg')?.remove();
  const row = buildLedgerRow(entry);
  row.classList.add('slide-in');
  const firstOther = [...list.children].find((el) => !isPresence(el));
  list.insertBefore(row, firstOther ?? null);
  const rows = list.querySelectorAll('.ledger-row');
  if (rows.length > LEDGER_MAX_LIVE_ROWS) rows[rows.length - 1].remove();
}

export function rerenderLedger() {
  const list = $('ledger-entries');
  if (!list) return;
  [...list.children].filter((el) => !isPresence(el)).forEach((el) => el.remove());
  ledgerView.page = 0;
  const found = matching();
  if (!found.length) {
    const empty = el('div', 'lc-empty-msg text-center text-slate-500 mono text-[10px] py-4',
      ledgerView.filter ? `Geen resultaten voor "${ledgerView.filter}"` : 'Nog geen entries');
    list.appendChild(empty);
    return;
  }
  for (const entry of found.slice(0, LEDGER_PAGE)) list.appendChild(buildLedgerRow(entry));
  if (found.length > LEDGER_PAGE) list.appendChild(loadMoreRow(`↓ Meer laden (${found.length} totaal)`));
}

export function loadMoreLedger() {
  const list = $('ledger-entries');
  if (!list) return;
  ledgerView.page++;
  const found = matching();
  const start = ledgerView.page * LEDGER_PAGE;
  const end = start + LEDGER_PAGE;
  $('ledger-load-more')?.remove();
  for (const entry of found.slice(start, end)) list.appendChild(buildLedgerRow(entry, { tooltip: false }));
  if (end < found.length) list.appendChild(loadMoreRow(`↓ Meer laden (${found.length - end} resterend)`));
}

export function onLedgerScroll(list) {
  if (list.scrollTop + list.clientHeight >= list.scrollHeight - 40 && $('ledger-load-more')) loadMoreLedger();
}

export function ledgerFilterFrom(text) {
  return String(text ?? '').trim().toLowerCase().replace(/[^0-9a-f]/g, '').slice(0, 16);
}

export function filterLedger(text) {
  ledgerView.filter = ledgerFilterFrom(text);
  const clear = $('ledger-search-clear');
  if (clear) clear.style.display = ledgerView.filter ? '' : 'none';
  rerenderLedger();
}

export function clearLedgerSearch() {
  const field = $('ledger-search');
  if (field) field.value = '';
  filterLedger('');
}
