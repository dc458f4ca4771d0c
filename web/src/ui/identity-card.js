// The sidebar's identity card: shows nick, avatar and address, and carries
// the card's buttons (copy, QR code, new address, download of the page).
import { $, el, saveText } from './dom.js';
import { drawFractal } from './fractal.js';
import { qrModules } from './qr.js';
import { showToast } from './toast.js';
import { IDB } from '../core/store.js';
import {
  addLateMLKEM, buildIdentity, forgetIdentity, myBundle, myFractalParams, myMLK, myNick,
  myPublicKeyHex, restoreIdentity,
} from '../core/identity.js';

export const LATE_MLKEM_MS = 2500;
const COPIED_MS = 2000;
const QR_PX = 160;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// How regenIdentity reaches the conversations, which live in another module:
// `count` of open ones, `endAll` wipes their chain keys and drops them,
// `redraw` shows the emptied list and the welcome screen.
const conversations = { count: () => 0, endAll: () => {}, redraw: () => {} };

export function linkConversations(link) {
  Object.assign(conversations, link);
}

function showAddress(bundle) {
  const box = $('my-key-prev');
  if (!box) return;
  box.textContent = bundle;
  box.dataset.full = bundle;
}

function showBadge(on) {
  const badge = $('pq-badge');
  if (badge) badge.style.display = on ? '' : 'none';
}

function identityFailed() {
  forgetIdentity();
  const box = $('my-key-prev');
  if (box) {
    box.textContent = 'Herlaad pagina';
    delete box.dataset.full;
  }
}

export function fillCard() {
  const nick = $('my-nick');
  if (nick) nick.textContent = myNick;
  showAddress(myBundle);
  showBadge(!!myMLK);
  drawFractal($('my-avatar'), myFractalParams);
  // An open QR panel follows the identity it shows.
  if (qrShown) drawQR();
}

let identityReady = Promise.resolve();

// Restores or builds the identity once at page load and fills the card.
export function initIdentity({ lateDelay = LATE_MLKEM_MS } = {}) {
  identityReady = (async () => {
    let restored;
    try {
      restored = await restoreIdentity();
      if (!restored) await buildIdentity();
      fillCard();
    } catch {
      identityFailed();
      return;
    }
    if (restored) {
      const badge = $('pq-badge');
      if (badge) badge.title = 'Identiteit geladen uit lokale opslag';
    }
    if (!myMLK) lateMLKEM(lateDelay);
  })();
  return identityReady;
}

// An ML-KEM implementation that arrives after start-up still gives the
// identity its key pair; failing here changes nothing.
async function lateMLKEM(delay) {
  await sleep(delay);
  try {
    if (await addLateMLKEM()) {
      showAddress(myBundle);
      showBadge(true);
    }
  } catch {
    // the identity stays classical
  }
}

let copiedTimer = 0;

export function copyMyKey() {
  const text = $('my-key-prev')?.dataset.full || myBundle;
  if (!text) return;
  try {
    navigator.clipboard.writeText(text).catch(() => {});
  } catch {
    // no clipboard: ignored
  }
  const btn = $('copy-key-btn');
  if (!btn) return;
  btn.textContent = '✓ Gekopieerd!';
  clearTimeout(copiedTimer);
  copiedTimer = setTimeout(() => {
    btn.textContent = '📋 Kopieer';
  }, COPIED_MS);
}

let qrShown = false;

// The code carries the bare P-256 key (130 hex digits): a whole bundle with
// its ML-KEM key is far too long for a code a phone reads at this size, and
// the connect screen accepts the bare key as an address.
function drawQR() {
  const box = $('qr-box');
  if (!box) return;
  box.replaceChildren();
  const text = myPublicKeyHex();
  if (!text) return;
  try {
    const modules = qrModules(text);
    const n = modules.length;
    // Whole pixels per module, with a module of quiet zone on each side.
    const cell = Math.floor(QR_PX / (n + 2));
    if (cell < 1) return;
    const cv = el('canvas');
    cv.width = QR_PX;
    cv.height = QR_PX;
    cv.style.width = `${QR_PX}px`;
    cv.style.height = `${QR_PX}px`;
    const ctx = cv.getContext('2d');
    ctx.fillStyle = '#ffffff';
    ctx.fillRect(0, 0, QR_PX, QR_PX);
    ctx.fillStyle = '#000000';
    const offset = Math.floor((QR_PX - n * cell) / 2);
    for (let r = 0; r < n; r++) {
      for (let c = 0; c < n; c++) {
        if (modules[r][c]) ctx.fillRect(offset + c * cell, offset + r * cell, cell, cell);
      }
    }
    box.appendChild(cv);
  } catch {
    box.replaceChildren();
  }
}

export function toggleQR() {
  qrShown = !qrShown;
  const panel = $('qr-panel');
  if (panel) panel.style.display = qrShown ? '' : 'none';
  if (qrShown) drawQR();
}

let regenerating = false;

export async function regenIdentity() {
  // One new identity at a time, and never while the first is still being made.
  if (regenerating) return;
  regenerating = true;
  try {
    await identityReady;
    if (conversations.count() > 0 &&
        !window.confirm('Nieuwe identiteit aanmaken? Alle gesprekken worden beëindigd.')) {
      return;
    }
    conversations.endAll();
    await IDB.clearIdentity();
    conversations.redraw();
    forgetIdentity();
    try {
      await buildIdentity();
      fillCard();
    } catch {
      identityFailed();
    }
  } finally {
    regenerating = false;
  }
}

// The document as it arrived, before any script drew into it: the saved
// copy starts clean, with no conversation, name, number or room in it.
let pristine = '';

export function keepPristine(doc = document) {
  // outerHTML leaves out the doctype; without it the copy would open in quirks mode.
  pristine = `<!DOCTYPE html>\n${doc.documentElement.outerHTML}`;
}

export function dlPage() {
  const html = pristine || `<!DOCTYPE html>\n${document.documentElement.outerHTML}`;
  saveText(html, 'text/html', 'keldorix-lokaal.html');
  setTimeout(() => {
    showToast('🔒 Lokale kluis opgeslagen — open keldorix-lokaal.html in elke browser, volledig offline.', null, '#0f4c3a');
  }, 600);
}
