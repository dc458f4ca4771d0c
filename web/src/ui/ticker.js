// The landing page's hash ticker: the relay's newest ledger entries scrolling
// by, to show what the relay sees (and nothing more).
import { $, el } from './dom.js';
import { httpBase } from '../config/endpoints.js';
import { fmtBytes, fmtTime } from '../core/format.js';
import { readPublicLedger } from '../relay/ledger.js';

export const TICKER_EVERY_MS = 30000;
const TICKER_ITEMS = 12;

function tickerItem(entry) {
  const block = el('span', 'hash-block');
  const grey = (text) => el('span', 'text-slate-500', text);
  const hash = typeof entry.chatHash === 'string' ? entry.chatHash.replace('…', '') : String(entry.chatHash ?? '');
  block.append(hash, grey('·'), fmtBytes(entry.bytes), grey('·'), fmtTime(entry.timestamp));
  return [block, el('span', 'hash-link', '→')];
}

export function buildTicker(entries) {
  const strip = $('chain-ticker');
  if (!strip) return;
  const first = entries.slice(0, TICKER_ITEMS);
  strip.replaceChildren(...[...first, ...first].flatMap(tickerItem));
  // Restart the scroll from the beginning of the new strip.
  strip.classList.remove('chain-scroll');
  void strip.offsetWidth;
  strip.classList.add('chain-scroll');
}

// The strip keeps what it shows when the relay has nothing new to say.
async function refreshTicker(base) {
  const entries = await readPublicLedger(base);
  if (entries) buildTicker(entries);
}

// `relaySetting`: the relay's WebSocket address as configured.
export function startTicker(relaySetting) {
  if (!relaySetting) return;
  const base = httpBase(relaySetting);
  refreshTicker(base);
  setInterval(() => refreshTicker(base), TICKER_EVERY_MS);
}
