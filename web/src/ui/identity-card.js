// The sidebar's identity card: shows nick, avatar and address, and carries
// the card's buttons (copy, QR code, new address, download of the page).
import { $, copyText, el, flashText, saveText, setText, show } from './dom.js';
import { drawFractal, fractalParams } from './fractal.js';
import { qrModules } from './qr.js';
import { showToast } from './toast.js';
import { showWelcome } from './router.js';
import { IDB } from '../core/store.js';
import { convs, endAllConversations, keysAsNumber } from '../core/conversations.js';
import {
  addLateMLKEM, buildIdentity, forgetIdentity, myBundle, myIdentityHash, myMLK, myNick, restoreIdentity,
} from '../core/identity.js';

export const LATE_MLKEM_MS = 2500;
const COPIED_MS = 2000;
// The QR box's inner width in the sidebar: the whole bundle (version 29,
// 133 modules) at 2 pixels a module; its white padding is the quiet zone.
const QR_PX = 272;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function showAddress(bundle) {
  const box = $('my-key-prev');
  if (!box) return;
  box.textContent = bundle;
  box.dataset.full = bundle;
}

const showBadge = (on) => show('pq-badge', on);

function identityFailed() {
  forgetIdentity();
  const box = $('my-key-prev');
  if (box) {
    box.textContent = 'Herlaad pagina';
    delete box.dataset.full;
  }
}

export function fillCard() {
  setText('my-nick', myNick);
  showAddress(myBundle);
  showBadge(!!myMLK);
  drawFractal($('my-avatar'), fractalParams(myIdentityHash));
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

export function copyMyKey() {
  if (!myBundle) return;
  copyText(myBundle);
  const btn = $('copy-key-btn');
  if (btn) flashText(btn, '✓ Gekopieerd!', '📋 Kopieer', COPIED_MS);
}

let qrShown = false;

// The code carries the whole bundle in its QR form (the keys as one
// decimal number; the nick comes from the key), which the connect screen
// takes as an address.
function drawQR() {
  const box = $('qr-box');
  if (!box) return;
  box.replaceChildren();
  try {
    const { ecdh, mlkem } = JSON.parse(myBundle);
    const modules = qrModules(keysAsNumber(ecdh, mlkem));
    const n = modules.length;
    const cell = Math.floor(QR_PX / n);
    const cv = el('canvas');
    cv.width = cv.height = n * cell;
    const ctx = cv.getContext('2d');
    ctx.fillStyle = '#fff';
    ctx.fillRect(0, 0, n * cell, n * cell);
    ctx.fillStyle = '#000';
    for (let r = 0; r < n; r++) {
      for (let c = 0; c < n; c++) {
        if (modules[r][c]) ctx.fillRect(c * cell, r * cell, cell, cell);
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
    if (convs.length > 0 && !window.confirm('Nieuwe identiteit aanmaken? Alle gesprekken worden beëindigd.')) {
      return;
    }
    // Every conversation ends, its keys wiped.
    endAllConversations();
    await IDB.clearIdentity();
    showWelcome();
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
    showToast('🔒 Lokale kluis opgeslagen — open keldorix-lokaal.html in elke browser, volledig offline.', '#0f4c3a');
  }, 600);
}
