// The message list: records kept per conversation and drawn as bubbles in
// one closed shadow root on `msgs-host`, out of reach of scripts and
// extensions that read the ordinary document. Everything that reaches it is
// set as text; nothing in a message is parsed, linked or loaded.
import { $, el } from './dom.js';
import { now } from './overlay.js';
import { renderList } from './screens.js';
import { schedDestruct } from './tools.js';
import { fmtBytes } from '../feed/format.js';
import { activeId } from '../core/conversations.js';

export const COPIED_MS = 1800;
const PREVIEW_CHARS = 55;

// File handling lives with the messaging core; it is linked in at start-up.
const files = {
  fmtSize: fmtBytes,
  downloadFile: () => {},
};

export function linkFiles(link) {
  Object.assign(files, link);
}

// The container's own style sheet: styles of the document do not reach in.
// The host element itself still gets the document's rules, and a plain
// :host rule loses to them; the document's reset sets every element's
// padding to 0, so the padding is important here, where it wins.
const SHADOW_CSS = /* css */ `
:host {
  display: flex; flex-direction: column; gap: 12px; overflow-y: auto; padding: 16px !important; flex: 1;
  box-sizing: border-box; font-family: system-ui, -apple-system, 'Inter', 'Segoe UI', sans-serif;
  line-height: 1.45;
}
*, *::before, *::after { box-sizing: border-box; }
.bbl-sent, .bbl-recv { padding: 10px 16px; overflow-wrap: anywhere; font-size: 15px; }
.bbl-sent { background: #14b8a6; color: #0f172a; border-radius: 18px 18px 4px 18px; }
.bbl-recv { background: #1e293b; color: #f1f5f9; border: 1px solid #334155; border-radius: 18px 18px 18px 4px; }
.bbl-sys {
  color: #5eead4; font-size: 12px; text-align: center; padding: 4px 16px;
  background: rgba(20, 184, 166, .08); border-radius: 12px; max-width: 340px; overflow-wrap: anywhere;
}
.prog-bar { height: 6px; background: #14b8a6; border-radius: 4px; width: 0; transition: width .3s; }
@keyframes fadeUp { from { opacity: 0; transform: translateY(12px); } to { opacity: 1; transform: none; } }
.fade-up { animation: fadeUp .4s ease both; }
@media (prefers-reduced-motion: reduce) { .fade-up { animation: none; } .prog-bar { transition: none; } }

.row-sys { display: flex; justify-content: center; margin: 8px 0; flex-shrink: 0; }
.row { display: flex; margin-bottom: 4px; flex-shrink: 0; }
.row.sent { justify-content: flex-end; }
.row.recv { justify-content: flex-start; }
.col { display: flex; flex-direction: column; max-width: 75%; min-width: 0; }
.row.sent .col { align-items: flex-end; }
.row.recv .col { align-items: flex-start; }
@media (min-width: 640px) { .col { max-width: 320px; } }
@media (min-width: 1024px) { .col { max-width: 384px; } }

.file {
  display: flex; align-items: center; gap: 12px; padding: 12px 16px; border-radius: 16px;
  cursor: pointer; max-width: 100%; min-width: 0;
}
.file.sent { background: #14b8a6; color: #0f172a; }
.file.sent:hover { opacity: .9; }
.file.recv { background: #334155; color: #fff; }
.file.recv:hover { background: #475569; }
.file-icon {
  width: 40px; height: 40px; border-radius: 12px; flex-shrink: 0;
  display: flex; align-items: center; justify-content: center; font-size: 20px;
}
.file.sent .file-icon { background: rgba(0, 0, 0, .15); }
.file.recv .file-icon { background: rgba(255, 255, 255, .1); }
.file-info { min-width: 0; }
.file-name { font-weight: 600; font-size: 14px; white-space: nowrap; overflow: hidden; text-overflow: ellipsis; }
.file-size { font-size: 12px; opacity: .7; }

.foot { display: flex; gap: 4px; margin-top: 2px; padding: 0 4px; font-size: 12px; }
.time { color: #94a3b8; }
.tick { color: #2dd4bf; }
.pq { color: #5eead4; }

.pkt-line {
  font: inherit; font-size: 12px; color: #94a3b8; cursor: pointer; user-select: none; padding: 0 4px;
  background: none; border: 0; text-align: inherit;
}
.pkt-line:hover { color: #cbd5e1; }
:focus-visible { outline: 2px solid #2dd4bf; outline-offset: 2px; }
button.file { font: inherit; border: 0; text-align: left; }
.more-btn {
  align-self: center; flex-shrink: 0; font: inherit; font-size: 12px; color: #cbd5e1; background: #1e293b;
  border: 1px solid #334155; border-radius: 12px; padding: 4px 12px; cursor: pointer;
}
.pkt-box {
  margin-top: 4px; background: #0f172a; border: 1px solid #334155; border-radius: 12px;
  padding: 10px; width: 100%; max-width: 100%;
}
.pkt-prev {
  font-family: 'JetBrains Mono', ui-monospace, 'Cascadia Code', 'Fira Code', monospace;
  font-size: 12px; color: #2dd4bf; opacity: .5; white-space: nowrap; overflow: hidden;
  text-overflow: ellipsis; margin-bottom: 8px;
}
.pkt-copy {
  display: block; width: 100%; background: #14b8a6; color: #0f172a; font-weight: 700;
  font-size: 12px; padding: 6px 0; border: 0; border-radius: 8px; cursor: pointer; font-family: inherit;
}
.pkt-copy:hover { background: #2dd4bf; }
`;

let shadow = null;

export function getMsgsShadow() {
  if (shadow) return shadow;
  const host = $('msgs-host');
  if (!host) return undefined;
  shadow = host.attachShadow({ mode: 'closed' });
  const style = el('style');
  style.textContent = SHADOW_CSS;
  shadow.appendChild(style);
  return shadow;
}

export const $msgs = getMsgsShadow;

// The element built for a record: built once, it is put back as it was
// when its conversation is shown again, and self-destruct finds it here.
const drawn = new WeakMap();
export const msgElement = (record) => drawn.get(record);

function elementOf(record) {
  let node = drawn.get(record);
  if (!node) {
    node = buildMsg(record.dir, record.data, record.t);
    drawn.set(record, node);
  }
  return node;
}

// A long conversation opens with its latest messages; earlier ones are
// drawn a batch at a time as the reader scrolls up or asks for them.
export const MSG_BATCH = 50;
const NEAR_TOP_PX = 200;
// How far back the shown conversation is drawn: the index of its first drawn record.
let shownConv = null;
let firstDrawn = 0;
let moreBtn = null;

function scrollToEnd() {
  const host = $('msgs-host');
  if (host) host.scrollTop = host.scrollHeight;
}

// Appends the record's element when its conversation is the shown one.
function drawIfShown(conv, record) {
  if (conv.id !== activeId || shownConv !== conv) return undefined;
  const box = $msgs();
  if (!box) return undefined;
  const node = elementOf(record);
  node.classList.add('fade-up');
  box.appendChild(node);
  scrollToEnd();
  return node;
}

function earlierButton() {
  if (moreBtn) return moreBtn;
  moreBtn = el('button', 'more-btn');
  moreBtn.type = 'button';
  moreBtn.addEventListener('click', () => drawEarlier(true));
  return moreBtn;
}

function showEarlierButton(box) {
  const btn = earlierButton();
  if (firstDrawn > 0) {
    btn.textContent = `⬆ Eerdere berichten (${firstDrawn})`;
    const first = box.querySelector(':scope > :not(style):not(.more-btn)');
    box.insertBefore(btn, first);
  } else {
    btn.remove();
  }
}

// Draws the batch before the first drawn record, keeping what the reader
// sees in place.
export function drawEarlier(focusFirst = false) {
  const box = $msgs();
  const host = $('msgs-host');
  const conv = shownConv;
  if (!box || !host || !conv || firstDrawn <= 0) return 0;
  const from = Math.max(0, firstDrawn - MSG_BATCH);
  const frag = document.createDocumentFragment();
  for (const record of conv.msgs.slice(from, firstDrawn)) {
    const node = elementOf(record);
    node.classList.remove('fade-up');
    frag.appendChild(node);
  }
  const count = firstDrawn - from;
  const height = host.scrollHeight;
  const anchor = moreBtn?.isConnected ? moreBtn.nextSibling : box.querySelector(':scope > :not(style)');
  box.insertBefore(frag, anchor);
  firstDrawn = from;
  showEarlierButton(box);
  host.scrollTop += host.scrollHeight - height;
  if (focusFirst) (moreBtn?.isConnected ? moreBtn : host).focus();
  return count;
}

function onScroll() {
  const host = $('msgs-host');
  if (host && host.scrollTop < NEAR_TOP_PX && firstDrawn > 0) drawEarlier();
}

let scrollWatched = false;
function watchScroll() {
  if (scrollWatched) return;
  const host = $('msgs-host');
  if (!host) return;
  host.addEventListener('scroll', onScroll, { passive: true });
  scrollWatched = true;
}

export function addMsg(conv, dir, data) {
  const record = { dir, data, t: data?.t || now() };
  conv.msgs.push(record);
  const el = drawIfShown(conv, record);
  if (dir !== 'sys' && conv.destructTimer > 0) schedDestruct(record, el, conv.destructTimer);
  renderList();
  return record;
}

export function sysMsg(conv, text) {
  const record = { dir: 'sys', data: { text }, t: now() };
  conv.msgs.push(record);
  drawIfShown(conv, record);
  return record;
}

export function renderMsgs(conv) {
  const box = $msgs();
  const host = $('msgs-host');
  if (!box || !host) return;
  watchScroll();
  // Only messages that arrive are announced, not a whole conversation shown.
  host.setAttribute('aria-live', 'off');
  setTimeout(() => host.setAttribute('aria-live', 'polite'), 0);
  for (const child of [...box.children]) {
    if (child.localName !== 'style') child.remove();
  }
  shownConv = conv;
  firstDrawn = Math.max(0, conv.msgs.length - MSG_BATCH);
  const frag = document.createDocumentFragment();
  for (const record of conv.msgs.slice(firstDrawn)) {
    const node = elementOf(record);
    // Only a message that arrives while shown slides in.
    node.classList.remove('fade-up');
    frag.appendChild(node);
  }
  box.appendChild(frag);
  showEarlierButton(box);
  scrollToEnd();
}

const asText = (v) => (v == null ? '' : String(v));

function fileBubble(dir, meta) {
  const sent = dir === 'sent';
  // A received file opens: a real button, reachable by keyboard.
  const bubble = el(sent ? 'div' : 'button', `file ${sent ? 'sent' : 'recv'}`);
  if (!sent) bubble.type = 'button';
  const mime = asText(meta?.mime);
  bubble.appendChild(el('div', 'file-icon', mime.startsWith('image/') ? '🖼️' : '📄'));
  const info = el('div', 'file-info');
  info.appendChild(el('div', 'file-name', asText(meta?.name) || 'bestand'));
  const size = files.fmtSize(Number(meta?.size) || 0);
  info.appendChild(el('div', 'file-size', sent ? size : `${size} · Tik om te openen`));
  bubble.appendChild(info);
  if (!sent) bubble.addEventListener('click', () => files.downloadFile(meta));
  return bubble;
}

function packetParts(pkt, relayed) {
  const prefix = relayed ? '✓ · ' : '';
  const line = el('button', 'pkt-line', `${prefix}🔒 pakket tonen ›`);
  line.type = 'button';
  line.setAttribute('aria-expanded', 'false');
  const box = el('div', 'pkt-box');
  box.style.display = 'none';
  box.appendChild(el('div', 'pkt-prev', `${pkt.slice(0, PREVIEW_CHARS)}…`));
  const copy = el('button', 'pkt-copy', '📋 Kopieer en stuur');
  copy.type = 'button';
  let timer = 0;
  copy.addEventListener('click', () => {
    try {
      navigator.clipboard.writeText(pkt).catch(() => {});
    } catch {
      // no clipboard: the feedback shows all the same
    }
    copy.textContent = '✓ Gekopieerd!';
    clearTimeout(timer);
    timer = setTimeout(() => { copy.textContent = '📋 Kopieer en stuur'; }, COPIED_MS);
  });
  box.appendChild(copy);
  line.addEventListener('click', () => {
    const open = box.style.display === 'none';
    box.style.display = open ? 'block' : 'none';
    line.setAttribute('aria-expanded', String(open));
    line.textContent = `${prefix}🔒 pakket ${open ? 'verbergen ‹' : 'tonen ›'}`;
  });
  return [line, box];
}

export function buildMsg(dir, data, time) {
  const d = data || {};
  if (dir === 'sys') {
    const row = el('div', 'row-sys');
    row.appendChild(el('div', 'bbl-sys', asText(d.text)));
    return row;
  }
  const sent = dir === 'sent';
  const row = el('div', `row ${sent ? 'sent' : 'recv'}`);
  const col = el('div', 'col');
  row.appendChild(col);

  if (d.type === 'file') {
    col.appendChild(fileBubble(dir, sent ? d.payload : d.meta));
  } else {
    col.appendChild(el('div', sent ? 'bbl-sent' : 'bbl-recv', asText(sent ? d.payload : d.text)));
  }

  const foot = el('div', 'foot');
  foot.appendChild(el('span', 'time', asText(time)));
  if (sent) foot.appendChild(el('span', 'tick', '✓'));
  if (d.pq === true) {
    const pq = el('span', 'pq', '⚛');
    pq.title = 'Post-quantum';
    foot.appendChild(pq);
  }
  col.appendChild(foot);

  if (sent && typeof d.pkt === 'string' && d.pkt) col.append(...packetParts(d.pkt, d.relayed === true));
  return row;
}
