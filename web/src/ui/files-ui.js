// Sending files (picked with `file-inp` or dropped on the page) with a
// progress row in the message area, and saving a received file.
import { clickDownload, el } from './dom.js';
import { getMsgsShadow, scrollToEnd } from './msg-box.js';
import { showToast } from './toast.js';
import { activeConv } from '../core/conversations.js';
import { addNotice } from '../core/records.js';
import { fmtBytes, messageOf } from '../core/format.js';
import {
  MAX_FILE_BYTES, MISSING_DATA, READ_FAILED, base64Part, downloadParts, filePayload, firstFiles, readPercent,
  tooBigText,
} from '../core/files.js';
import { sendPayload } from '../relay/outbox.js';

export const DONE_MS = 2500;
const LINK_MS = 1000;

// ---- progress row -------------------------------------------------------------

// Not a message record: it is gone at the next redraw of the messages.
export function addProgMsg(file) {
  const row = el('div', 'prog-row');
  const box = el('div', 'prog');
  const caption = el('div', 'prog-name', `📎 ${file.name} (${fmtBytes(file.size)})`);
  const track = el('div', 'prog-track');
  const bar = el('div', 'prog-bar');
  track.appendChild(bar);
  const status = el('div', 'prog-status', 'Laden…');
  box.append(caption, track, status);
  row.appendChild(box);
  const area = getMsgsShadow();
  if (area) {
    area.appendChild(row);
    scrollToEnd();
  }
  return { row, bar, status };
}

export function updateProg(prog, percent, text) {
  prog.bar.style.width = `${percent}%`;
  prog.status.textContent = text;
}

// ---- sending ------------------------------------------------------------------

function readBase64(file, onProgress) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onprogress = (e) => {
      if (e.lengthComputable && e.total > 0) onProgress(readPercent(e.loaded, e.total));
    };
    reader.onload = () => resolve(base64Part(String(reader.result)));
    reader.onerror = () => reject(new Error(READ_FAILED));
    try {
      reader.readAsDataURL(file);
    } catch {
      reject(new Error(READ_FAILED));
    }
  });
}

// Reads, encrypts and sends one file; answers whether it went.
export async function processFile(conv, file) {
  if (file.size > MAX_FILE_BYTES) {
    addNotice(conv, tooBigText(file.name));
    return false;
  }
  const prog = addProgMsg(file);
  try {
    const data = await readBase64(file, (p) => updateProg(prog, p, 'Laden…'));
    updateProg(prog, 90, 'Versleutelen…');
    await sendPayload(conv, filePayload(file, data), 'file');
  } catch (error) {
    updateProg(prog, 0, `⛔ ${messageOf(error)}`);
    return false;
  }
  updateProg(prog, 100, '✓ Verstuurd!');
  setTimeout(() => prog.row.remove(), DONE_MS);
  return true;
}

const canSend = (conv) => !!conv?.sendChainKey;

// Files are read side by side; their packets still leave one at a time.
function sendFiles(list) {
  const conv = activeConv();
  if (!canSend(conv)) return [];
  return firstFiles(list).map((file) => processFile(conv, file));
}

export function handleFiles(input) {
  const files = Array.from(input?.files ?? []);
  // Cleared either way, so the same file can be picked again.
  if (input) input.value = '';
  return Promise.all(sendFiles(files));
}

// ---- dragging and dropping ------------------------------------------------------

const carriesFiles = (e) => Array.from(e.dataTransfer?.types ?? []).includes('Files');
const editable = (target) => !!target?.closest?.('textarea, input, [contenteditable="true"]');

// The page claims every drag-over and drop, so nothing dropped is ever opened
// by the web view; only text dragged into a text field keeps its usual effect.
function claim(e) {
  if (!carriesFiles(e) && editable(e.target)) return false;
  e.preventDefault();
  return true;
}

export function initDrop(doc = document) {
  doc.addEventListener('dragenter', (e) => {
    if (!claim(e)) return;
    if (e.dataTransfer) e.dataTransfer.dropEffect = canSend(activeConv()) ? 'copy' : 'none';
  });
  doc.addEventListener('dragover', (e) => {
    if (!claim(e)) return;
    if (e.dataTransfer) e.dataTransfer.dropEffect = canSend(activeConv()) ? 'copy' : 'none';
  });
  doc.addEventListener('drop', (e) => {
    if (!claim(e)) return;
    sendFiles(e.dataTransfer?.files);
  });
}

// ---- saving -------------------------------------------------------------------------

export function downloadFile(meta) {
  try {
    if (typeof meta?.data !== 'string' || !meta.data) {
      showToast(MISSING_DATA);
      return;
    }
    const { href, name } = downloadParts(meta);
    const a = clickDownload(href, name);
    setTimeout(() => a.remove(), LINK_MS);
  } catch (error) {
    showToast(`⚠️ Download mislukt: ${messageOf(error)}`);
  }
}
