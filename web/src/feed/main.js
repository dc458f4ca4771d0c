// The relay feed page: every 5 seconds it reads the relay's statistics and
// public ledger and shows them. No WebSocket, no identity, no messenger state.
import { DEFAULT_RELAY } from '../config/build-defaults.js';
import { httpBase } from '../config/endpoints.js';
import { fmtBytes, fmtCount, fmtTime } from '../core/format.js';
import { $, el, setText } from '../ui/dom.js';
import { fmtAge, fmtUptime } from './format.js';
import { GRAPH_MINUTES, countPerMinute, barShapes } from './activity.js';

const REFRESH_MS = 5000;
const DOT_IDLE = '#334155';
const DOT_LIVE = '#14b8a6';
const DOT_BROKEN = '#ef4444';

// The built-in default (no host answers here): the relay's HTTP base.
const RELAY = httpBase(DEFAULT_RELAY);

let allEntries = [];

// Blocks by entry, so a refresh builds only the entries it has not drawn
// yet; the ones already drawn keep their elements and get their number and
// age rewritten.
const entryKey = (e) => `${e?.chatHash}|${e?.seq}|${e?.timestamp}|${e?.bytes}`;
let drawnBlocks = new Map();

export function buildBlock(entry, isNew, index = 1) {
  const block = el('div', isNew ? 'feed-block new' : 'feed-block');
  block.appendChild(el('div', 'block-num', blockNumber(index)));
  const hash = el('div', 'block-hash');
  const full = String(entry.chatHash ?? '');
  hash.appendChild(el('span', 'hash-head', full.slice(0, 8)));
  hash.appendChild(el('span', 'hash-rest', full.slice(8).replace('…', '')));
  hash.appendChild(document.createTextNode('…'));
  block.appendChild(hash);
  block.appendChild(el('div', 'block-size', fmtBytes(entry.bytes)));
  block.appendChild(el('div', 'block-time', fmtTime(entry.timestamp)));
  block.appendChild(el('div', 'block-age', fmtAge(entry.timestamp)));
  return block;
}

const blockNumber = (index) => `#${String(index).padStart(3, '0')}`;

export function updateActivityGraph(entries) {
  const bars = $('activity-graph').children;
  barShapes(countPerMinute(entries)).forEach((shape, i) => {
    bars[i].style.height = `${shape.height}px`;
    bars[i].style.background = shape.active ? '#14b8a6' : '#1e293b';
  });
}

export function renderFeed(entries, isRefresh) {
  const feed = $('feed');
  if (!entries.length) {
    const empty = el('div', 'feed-empty');
    empty.appendChild(el('div', '', 'Geen pakketten in de laatste 5 minuten.'));
    empty.appendChild(el('div', 'feed-empty-sub', 'Stuur een bericht in KELDORIX om er één te zien verschijnen.'));
    feed.replaceChildren(empty);
    drawnBlocks = new Map();
    $('feed-count').textContent = '0 entries';
    return;
  }
  $('feed-count').textContent = `${entries.length} ${entries.length === 1 ? 'entry' : 'entries'}`;
  const next = new Map();
  const blocks = entries.map((entry, i) => {
    const key = entryKey(entry);
    const isNew = isRefresh && i < 3;
    let block = drawnBlocks.get(key);
    drawnBlocks.delete(key);
    if (block && !next.has(key)) {
      block.classList.toggle('new', isNew);
      setText(block.firstElementChild, blockNumber(i + 1));
      setText(block.lastElementChild, fmtAge(entry.timestamp));
    } else {
      block = buildBlock(entry, isNew, i + 1);
    }
    next.set(key, block);
    return block;
  });
  for (const gone of drawnBlocks.values()) gone.remove();
  drawnBlocks = next;
  // Blocks already in place stay where they are; new ones go in before them.
  let at = feed.firstElementChild;
  if (at && !at.classList.contains('feed-block')) {
    feed.replaceChildren();
    at = null;
  }
  for (const block of blocks) {
    if (block === at) at = at.nextElementSibling;
    else feed.insertBefore(block, at);
  }
  updateActivityGraph(entries);
}

function showStats(stats) {
  const online = stats.online ?? 0;
  $('hdr-msgs').textContent = $('s-msgs').textContent = fmtCount(stats.messages ?? 0);
  $('hdr-online').textContent = $('s-online').textContent = String(online);
  $('s-chats').textContent = String(stats.chats ?? 0);
  $('s-uptime').textContent = fmtUptime(stats.uptime_s ?? 0);
  $('live-dot').style.background = online > 0 ? DOT_LIVE : DOT_IDLE;
}

// A request that fails outright reads as {ok: false} and changes nothing.
async function getJson(path) {
  let res;
  try {
    res = await fetch(RELAY + path, { cache: 'no-store' });
  } catch {
    return { ok: false };
  }
  return res.json(); // an unreadable answer throws: the dot turns red
}

export async function fetchAll() {
  try {
    const [stats, ledger] = await Promise.all([getJson('/api/stats'), getJson('/api/ledger')]);
    if (stats?.ok) showStats(stats);
    if (ledger?.ok && Array.isArray(ledger.entries)) {
      const isRefresh = allEntries.length > 0;
      allEntries = ledger.entries;
      renderFeed(allEntries, isRefresh);
    }
  } catch {
    $('live-dot').style.background = DOT_BROKEN;
  }
}

function drawEmptyGraph() {
  const graph = $('activity-graph');
  for (let i = 0; i < GRAPH_MINUTES; i++) graph.appendChild(el('div', 'activity-bar'));
}

function showRelayHost() {
  try {
    $('relay-host').textContent = new URL(RELAY).host;
  } catch {
    $('relay-host').textContent = RELAY;
  }
}

// In the desktop app the feed is a window of its own beside the messenger,
// which a link must never replace: "← Terug" closes this window.
function backCloses() {
  const back = document.querySelector('.feed-back');
  if (back && window.__KELDORIX__) {
    back.addEventListener('click', (e) => {
      e.preventDefault();
      window.close();
    });
  }
}

drawEmptyGraph();
showRelayHost();
backCloses();
fetchAll();
setInterval(fetchAll, REFRESH_MS);
