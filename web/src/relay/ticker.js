// The landing page's hash ticker: the relay's newest ledger entries scrolling
// by, to show what the relay sees (and nothing more).
import { fmtBytes, fmtTime } from '../feed/format.js';
import { httpBase } from '../feed/relay-base.js';
import { $ } from '../ui/dom.js';

export const TICKER_EVERY_MS = 30000;
const TICKER_ITEMS = 12;

function tickerItem(entry) {
  const block = document.createElement('span');
  block.className = 'hash-block';
  const grey = (text) => {
    const dot = document.createElement('span');
    dot.className = 'text-slate-500';
    dot.textContent = text;
    return dot;
  };
  const hash = typeof entry.chatHash === 'string' ? entry.chatHash.replace('…', '') : String(entry.chatHash ?? '');
  block.append(hash, grey('·'), fmtBytes(entry.bytes), grey('·'), fmtTime(entry.timestamp));
  const arrow = document.createElement('span');
  arrow.className = 'hash-link';
  arrow.textContent = '→';
  return [block, arrow];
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

async function refreshTicker(base) {
  try {
    const answer = await (await fetch(`${base}/api/ledger`, { cache: 'no-store' })).json();
    if (answer?.ok === true && Array.isArray(answer.entries) && answer.entries.length) buildTicker(answer.entries);
  } catch {
    // the strip keeps what it shows
  }
}

export function startHashTicker(relaySetting) {
  if (!relaySetting) return;
  const base = httpBase(relaySetting);
  refreshTicker(base);
  setInterval(() => refreshTicker(base), TICKER_EVERY_MS);
}
