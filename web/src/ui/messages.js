// The message list: the records of the shown conversation drawn as bubbles
// in the closed message container (msg-box.js). Everything that reaches it
// is set as text; nothing in a message is parsed, linked or loaded.
import { $, button, copyText, el, fadeOut, flashText } from './dom.js';
import { getMsgsShadow as $msgs, scrollToEnd } from './msg-box.js';
import { downloadFile } from './files-ui.js';
import { fmtBytes } from '../core/format.js';
import { activeId } from '../core/conversations.js';
import { retry } from '../relay/outbox.js';

export const COPIED_MS = 1800;
const PREVIEW_CHARS = 55;
const VANISH_MS = 700;

// The element built for a record: built once, it is put back as it was
// when its conversation is shown again, and self-destruct finds it here.
const drawn = new WeakMap();

function elementOf(record, conv) {
  let node = drawn.get(record);
  if (!node) {
    node = buildMsg(record.dir, record.data, record.t, () => retry(conv));
    drawn.set(record, node);
  }
  return node;
}

// A sent message's way out changed: its mark and packet line follow, in place.
export function drawState({ conv, record }) {
  const node = drawn.get(record);
  if (!node) return;
  node.querySelector('.tick')?.replaceWith(stateMark(record.data, () => retry(conv)));
  const line = node.querySelector('.pkt-line');
  if (line) line.textContent = lineText(record.data, line.ariaExpanded === 'true');
}

// A long conversation opens with its latest messages; earlier ones are
// drawn a batch at a time as the reader scrolls up or asks for them.
export const MSG_BATCH = 50;
const NEAR_TOP_PX = 200;
// How far back the shown conversation is drawn: the index of its first drawn record.
let shownConv = null;
let firstDrawn = 0;
let moreBtn = null;

// Appends the record's element when its conversation is the shown one.
function drawIfShown(conv, record) {
  if (conv.id !== activeId || shownConv !== conv) return undefined;
  const box = $msgs();
  if (!box) return undefined;
  const node = elementOf(record, conv);
  node.classList.add('fade-up');
  box.appendChild(node);
  scrollToEnd();
  return node;
}

function earlierButton() {
  if (moreBtn) return moreBtn;
  moreBtn = button('more-btn');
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
    const node = elementOf(record, conv);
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

// A record added to its conversation is drawn when that one is shown; one
// whose self-destruct timer took it out fades away.
export function drawRecord({ conv, record, gone }) {
  if (!gone) {
    drawIfShown(conv, record);
    return;
  }
  const node = drawn.get(record);
  if (conv.id !== activeId || !node?.isConnected) return;
  node.style.transition = 'opacity .6s, transform .5s';
  node.style.transform = 'scale(.9)';
  fadeOut(node, VANISH_MS);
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
    const node = elementOf(record, conv);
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
  const bubble = sent ? el('div', 'file sent') : button('file recv');
  const mime = asText(meta?.mime);
  bubble.appendChild(el('div', 'file-icon', mime.startsWith('image/') ? '🖼️' : '📄'));
  const info = el('div', 'file-info');
  info.appendChild(el('div', 'file-name', asText(meta?.name) || 'bestand'));
  const size = fmtBytes(Number(meta?.size) || 0);
  info.appendChild(el('div', 'file-size', sent ? size : `${size} · Tik om te openen`));
  bubble.appendChild(info);
  if (!sent) bubble.addEventListener('click', () => downloadFile(meta));
  return bubble;
}

// The packet line says "✓ ·" once the relay took the packet.
const lineText = (d, open) => `${d.state === 'sent' ? '✓ · ' : ''}🔒 pakket ${open ? 'verbergen ‹' : 'tonen ›'}`;

// The packet's box; its text is read when copied (a message made again
// after its conversation started over has another).
function packetParts(d) {
  const line = button('pkt-line', lineText(d, false));
  line.setAttribute('aria-expanded', 'false');
  const box = el('div', 'pkt-box');
  box.style.display = 'none';
  box.appendChild(el('div', 'pkt-prev', `${d.pkt.slice(0, PREVIEW_CHARS)}…`));
  const copy = button('pkt-copy', '📋 Kopieer en stuur');
  copy.addEventListener('click', () => {
    copyText(d.pkt);
    flashText(copy, '✓ Gekopieerd!', '📋 Kopieer en stuur', COPIED_MS);
  });
  box.appendChild(copy);
  let open = false;
  line.addEventListener('click', () => {
    open = !open;
    box.style.display = open ? 'block' : 'none';
    line.setAttribute('aria-expanded', String(open));
    line.textContent = lineText(d, open);
  });
  return [line, box];
}

// How a sent message is on its way: waiting here, handed to the relay (which
// says nothing of delivery), or failed with the reason.
const STATES = {
  wait: ['⏳ wacht', 'Wacht tot de relay en je amice er zijn; gaat dan vanzelf'],
  sent: ['✓', 'Naar de relay gestuurd'],
  fail: ['⚠ mislukt', ''],
};

// The mark of a sent message's state; a failed one can be sent again.
function stateMark(d, again) {
  const [text, title] = STATES[d.state] ?? STATES.sent;
  const mark = el('span', `tick ${d.state}`, d.why ? `${text}: ${d.why}` : text);
  mark.title = title;
  if (d.state === 'fail' && again) {
    const btn = button('retry', '↻ Opnieuw');
    btn.addEventListener('click', again);
    mark.append(' ', btn);
  }
  return mark;
}

export function buildMsg(dir, data, time, again) {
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
  // A received message's time is when it was sent, or, when it does not say,
  // when it was read.
  foot.appendChild(el('span', 'time', d.late ? `ontvangen om ${asText(time)}` : asText(time)));
  if (sent) foot.appendChild(stateMark(d, again));
  if (d.ttl) foot.appendChild(el('span', 'pq', `🔥 ${d.ttl} min`));
  if (d.pq === true) {
    const pq = el('span', 'pq', '⚛');
    pq.title = 'Post-quantum';
    foot.appendChild(pq);
  }
  col.appendChild(foot);

  if (sent && typeof d.pkt === 'string' && d.pkt) col.append(...packetParts(d));
  return row;
}
