// The relay's counts and the public ledger: the entries read from the relay
// and those of our own packets, newest first, and the search over them.
// New figures are told on 'stats', 'ledger'; the ledger column draws them.
import { emit } from '../core/events.js';
import { relayState } from './socket.js';

export const LEDGER_MAX_OWN = 500;

// Newest first; entries {h, s, b, t}.
export const ledgerAll = [];
// The ledger files a room under a digest of its name; the own rooms' names
// are known here, so searching by a chat id still finds its entries.
const ownRooms = new Map(); // chat id → digest

// An answer of the relay's HTTP interface with `ok` true, or null.
async function getApi(path, base = relayState.endpoints.RELAY_API) {
  if (!base) return null;
  try {
    const res = await fetch(base + path, { cache: 'no-store' });
    const body = await res.json();
    return body?.ok === true ? body : null;
  } catch {
    return null;
  }
}

export async function fetchStats() {
  const stats = await getApi('/api/stats');
  if (stats) emit('stats', stats);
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
  emit('ledger', null);
}

// The relay's newest entries as it gives them ({chatHash, seq, bytes,
// timestamp}), read from the HTTP base `base`; null when there are none.
export async function readPublicLedger(base) {
  const answer = await getApi('/api/ledger', base);
  return Array.isArray(answer?.entries) && answer.entries.length ? answer.entries : null;
}

// An entry for an own packet; `chatId` names its room.
export function addLedgerEntry(entry, chatId) {
  if (typeof chatId === 'string' && chatId) ownRooms.set(chatId, entry.h);
  ledgerAll.unshift(entry);
  if (ledgerAll.length > LEDGER_MAX_OWN) ledgerAll.pop();
  emit('ledger', entry);
}

// Whether an entry answers the search: its digest starts with the text, or
// it is the digest of an own room whose chat id starts with it.
export function matcher(filter) {
  if (!filter) return () => true;
  const own = new Set();
  for (const [chatId, digest] of ownRooms) if (chatId.startsWith(filter)) own.add(digest);
  return (e) => e.h.startsWith(filter) || own.has(e.h);
}

// The entries the search shows, newest first.
export const ledgerMatches = (filter) => ledgerAll.filter(matcher(filter));

export function ledgerFilterFrom(text) {
  return String(text ?? '').trim().toLowerCase().replace(/[^0-9a-f]/g, '').slice(0, 16);
}
