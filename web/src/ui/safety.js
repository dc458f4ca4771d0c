// The safety-number modal, and ending a conversation: its keys are wiped
// and it leaves the list. Nothing is sent to the peer, whose side keeps its
// conversation.
import { $, copyText, el, flashText } from './dom.js';
import { showChat, showWelcome } from './router.js';
import { isAppOpen } from './overlay.js';
import { activeConv, activeId, convs, endConversation, getConv } from '../core/conversations.js';
import { setVerified } from '../core/verified.js';

const COPY_LABEL = '📋 Kopieer alle nummers';
const COPIED_MS = 2000;

const shownNums = () => {
  const conv = activeConv();
  return conv && Array.isArray(conv.safetyNums) && conv.safetyNums.length ? conv.safetyNums : null;
};

export function showSN() {
  const nums = shownNums();
  if (!nums) return;
  const grid = $('sn-grid');
  const modal = $('sn-modal');
  if (!grid || !modal) return;
  grid.replaceChildren(...nums.map((n) =>
    el('div', 'mono text-center py-4 rounded-xl bg-slate-900 border border-slate-700 text-xl font-black tracking-widest text-yellow-400', n)));
  const btn = $('sn-copy-btn');
  if (btn) flashText(btn, COPY_LABEL);
  if (!snShown) {
    snShown = true;
    returnFocus = document.activeElement;
    modal.style.display = 'flex';
    setBehind(true);
    modal.addEventListener('keydown', trapKeys);
  }
  modal.querySelector('button')?.focus();
}

// The answers to the comparison: equal numbers mark the peer's key verified
// (remembered); different ones forget it and end the conversation.
export function answerSN(same) {
  const conv = activeConv();
  hideSN();
  if (!conv) return;
  setVerified(conv, same);
  if (!same) endConv();
}

export function hideSN() {
  const modal = $('sn-modal');
  if (!modal || !snShown) return;
  snShown = false;
  modal.style.display = 'none';
  modal.removeEventListener('keydown', trapKeys);
  setBehind(false);
  const back = returnFocus;
  returnFocus = null;
  if (back?.isConnected) back.focus();
}

// ---- the modal as a dialog: everything behind it is inert, Tab cycles
// inside it, Escape closes it and focus goes back where it was.

let snShown = false;
let returnFocus = null;

function setBehind(inert) {
  const app = $('app');
  if (app) app.inert = inert;
  // The landing page stays inert while the app covers it.
  const landing = $('landing');
  if (landing) landing.inert = inert || isAppOpen();
}

function trapKeys(e) {
  if (e.key === 'Escape') {
    e.preventDefault();
    hideSN();
    return;
  }
  if (e.key !== 'Tab') return;
  const items = [...$('sn-modal').querySelectorAll('button')].filter((b) => !b.disabled);
  if (!items.length) return;
  const first = items[0];
  const last = items[items.length - 1];
  if (e.shiftKey && document.activeElement === first) {
    e.preventDefault();
    last.focus();
  } else if (!e.shiftKey && document.activeElement === last) {
    e.preventDefault();
    first.focus();
  }
}

export const safetyText = (nums) => `KELDORIX veiligheidsnummers:\n${nums.join('  ')}`;

export function copySN() {
  const nums = shownNums();
  if (!nums) return;
  copyText(safetyText(nums));
  const btn = $('sn-copy-btn');
  if (btn) flashText(btn, '✓ Gekopieerd!', COPY_LABEL, COPIED_MS);
}

// ---- ending conversations ---------------------------------------------------

const showFirstOrWelcome = () => (convs.length ? showChat(convs[0].id) : showWelcome());

export function endConv() {
  const conv = activeConv();
  if (!conv) return;
  if (!window.confirm(`Gesprek met ${conv.name} sluiten?`)) return;
  endConversation(conv);
  showFirstOrWelcome();
}

// The "✕" of a list item: the shown conversation changes only when it was
// the one removed.
export function removeConv(id) {
  const conv = getConv(id);
  if (!conv) return;
  if (!window.confirm(`Gesprek met ${conv.name} verwijderen?`)) return;
  const wasShown = conv.id === activeId;
  endConversation(conv);
  if (wasShown) showFirstOrWelcome();
}
