// What the relay client has to show: the status in the top bar with its
// countdown and hints, the configuration tip, the online list and the
// request toast. Drawn from the 'relay', 'presence' and 'request' topics;
// the rows' and the toast's buttons are intents (data-do).
import { $, button, el, fadeOut, intent, setText, show } from './dom.js';
import { showToast } from './toast.js';
import { drawFractal, hintParams } from './fractal.js';
import { relayState } from '../relay/socket.js';
import { presenceMap } from '../relay/presence.js';
import { EARLY_PER_ROOM } from '../relay/rooms.js';

export const COUNTDOWN_S = 30;
const RENDER_DEBOUNCE_MS = 600;

// ---- status ----

const DOT_CLASSES = ['bg-green-400', 'bg-purple-400', 'bg-yellow-400', 'bg-red-500', 'bg-slate-600'];

function welcomeHint(title, sub) {
  const hint = $('relay-welcome-hint');
  if (!hint) return;
  show(hint, true);
  if (title !== undefined) setText(hint.querySelector('.relay-hint-title'), title);
  if (sub !== undefined) setText(hint.querySelector('.relay-hint-sub'), sub);
}

let countdownTimer = null;
let countdownLeft = 0;

function startRelayCountdown() {
  stopRelayCountdown();
  countdownLeft = COUNTDOWN_S;
  show('relay-countdown-badge', true);
  countdownTimer = setInterval(() => {
    countdownLeft--;
    const left = Math.max(0, countdownLeft);
    setText('relay-countdown-lbl', `⏳ ${left}s`);
    if (!relayState.relayOn) welcomeHint(undefined, `→ Server wekt op… nog ~${left} seconden`);
    if (countdownLeft <= 0 || relayState.relayOn) stopRelayCountdown();
  }, 1000);
}

function stopRelayCountdown() {
  if (countdownTimer) clearInterval(countdownTimer);
  countdownTimer = null;
  show('relay-countdown-badge', false);
}

function showStatus(state) {
  const onion = relayState.endpoints.IS_ONION;
  const dot = $('rl-dot');
  const look = {
    on: { dot: onion ? 'bg-purple-400' : 'bg-green-400', label: onion ? '🧅 Tor' : '🟢 Online' },
    con: { dot: 'bg-yellow-400', label: onion ? '🧅 Tor…' : '⏳ Verbinden…' },
    err: { dot: 'bg-red-500', label: '❌ Relay fout', hint: '↑ klik opnieuw om te proberen' },
  }[state] ?? { dot: 'bg-slate-600', label: 'Offline', hint: '↑ klik om online te gaan' };

  if (dot) {
    dot.classList.remove(...DOT_CLASSES);
    dot.style.removeProperty('background');
    dot.classList.add(look.dot);
  }
  setText('rl-lbl', look.label);
  const hint = $('relay-hint');
  if (look.hint) setText(hint, look.hint);
  show(hint, !!look.hint);
  show('online-badge', state === 'on');

  if (state === 'on') {
    show('relay-welcome-hint', false);
    stopRelayCountdown();
  } else if (state === 'con') {
    welcomeHint('Relay verbindt… even geduld');
    startRelayCountdown();
  } else if (state === 'err') {
    welcomeHint('Relay verbinding mislukt', '→ Klik op de relay-knop om opnieuw te proberen');
    stopRelayCountdown();
  } else {
    welcomeHint('Klik op "Offline" om online te gaan', '→ Wordt 🟢 Online. Maximaal 30 sec.');
    stopRelayCountdown();
  }
}

// ---- configuration tip ----

// The relay's state as it changes; without a relay only the offline toast.
export function showRelayState(state) {
  const onion = relayState.endpoints.IS_ONION;
  if (state === 'none') {
    // Where to set one: in the app itself.
    showToast('Geen relay geconfigureerd.\nOffline modus: kopieer pakketten handmatig, of kies een relay onder ⚙ Instellingen.');
    return;
  }
  showStatus(state);
  if (onion && state === 'on') showToast('🧅 Verbonden via Tor — maximale anonimiteit', '#581c87');
  if (onion && state === 'err') showToast('🧅 .onion verbinding mislukt. Gebruik Tor Browser.', '#7c3aed');
}

// ---- avatars ----

// Each entry's drawn avatar, by entry id: {hint, circle}. Drawn once; a redraw
// of the list moves the same element into the new row.
const avatars = new Map();

function avatarCircle(size, nick, hint, delayMs) {
  const circle = el('div');
  circle.className =
    'shrink-0 rounded-full border-2 border-teal-500 overflow-hidden flex items-center justify-center font-bold text-teal-300 bg-slate-800';
  circle.style.cssText = `width:${size}px;height:${size}px`;
  if (hint) {
    const paint = () => {
      const canvas = el('canvas');
      canvas.width = canvas.height = size;
      drawFractal(canvas, hintParams(hint));
      circle.replaceChildren(canvas);
    };
    if (delayMs) setTimeout(paint, delayMs);
    else paint();
  } else {
    circle.textContent = (nick[0] ?? '?').toUpperCase();
  }
  return circle;
}

// ---- the request toast ----

// The requests waiting for an answer, oldest first; the toast shows the
// first, the header's badge how many wait. "Later" puts the toast aside
// until the badge is pressed or another request comes.
let waiting = [];
let aside = false;

export const firstRequest = () => waiting[0];

export function showRequests(list) {
  if (list.length > waiting.length) aside = false;
  waiting = list;
  setText('req-count', list.length);
  show('req-badge', list.length > 0);
  drawRequest();
}

export function setRequestsAside(on) {
  aside = on;
  drawRequest();
}

function drawRequest() {
  $('incoming-request-toast')?.remove();
  const request = waiting[0];
  if (!request || aside) return;
  const { nick, avatarHint: hint } = request;
  const box = el('div');
  box.id = 'incoming-request-toast';
  box.style.cssText =
    'position:fixed;bottom:80px;left:50%;transform:translateX(-50%);width:320px;max-width:90vw;' +
    'z-index:2147483000';
  const card = el('div', 'bg-slate-900 rounded-2xl p-4');
  card.style.cssText = 'border:2px solid #14b8a680;box-shadow:0 25px 50px #14b8a633';

  const header = el('div', 'flex items-center gap-3 mb-3');
  const titles = el('div', 'flex-1 min-w-0');
  titles.append(
    el('div', 'text-white font-bold text-sm', `📨 Inkomend verzoek${waiting.length > 1 ? ` (1 van ${waiting.length})` : ''}`),
    el('div', 'text-teal-400 mono text-xs truncate', `${nick.slice(0, 20)} wil verbinden`),
  );
  header.append(
    avatarCircle(40, nick, hint, 50),
    titles,
    intent(button('text-slate-500 hover:text-white text-sm px-1', '✕'), 'laterRequest'),
  );

  const text = el('p', 'text-slate-400 text-xs leading-relaxed mb-3');
  const bold = el('b', 'text-white', 'Accepteer');
  text.append('Plak ook jouw adres bij je amice, of klik ', bold, ' om direct terug te verbinden. ',
    `Wat ${nick.slice(0, 20)} al stuurt, tot ${EARLY_PER_ROOM} berichten, blijft bewaard tot je kiest.`);

  const row = el('div', 'flex gap-2');
  const grey = (text) => button('bg-slate-700 hover:bg-slate-600 text-slate-300 text-sm rounded-xl px-3 py-2', text);
  row.append(
    intent(button('flex-1 bg-teal-500 hover:bg-teal-400 text-slate-900 font-bold text-sm rounded-xl py-2', '⚡ Accepteer & verbind'),
      'acceptRequest'),
    intent(grey('Later'), 'laterRequest'),
    intent(grey('Weiger'), 'declineRequest'),
  );
  card.append(header, text, row);
  box.appendChild(card);
  document.body.appendChild(box);
}

// ---- presence rows ----

let renderTimer = null;

function renderPresenceDebounced() {
  clearTimeout(renderTimer);
  renderTimer = setTimeout(renderPresence, RENDER_DEBOUNCE_MS);
}

function entryAvatar(entry) {
  const known = avatars.get(entry.id);
  if (known && known.hint === entry.avatarHint) return known.circle;
  const circle = avatarCircle(32, entry.nick, entry.avatarHint);
  if (presenceMap.get(entry.id) === entry) avatars.set(entry.id, { hint: entry.avatarHint, circle });
  return circle;
}

function buildPresenceRow(entry) {
  const row = el('div',
    'pr-row flex items-center gap-2 p-2 mb-1.5 rounded-lg bg-teal-500/5 border border-teal-500/20 cursor-pointer hover:bg-teal-500/10');
  intent(row, 'quickConnect', entry.id);
  const text = el('div', 'flex-1 min-w-0');
  text.append(el('div', 'text-white text-xs truncate', entry.nick), el('div', 'text-green-400 mono text-[10px]', '● online'));
  row.append(entryAvatar(entry), text, button('text-[10px] bg-teal-600 hover:bg-teal-500 text-white rounded px-2 py-1', 'Verbind'));
  return row;
}

// The entries as the rows show them, by id: a row stays clickable for the
// entry it shows until the list is drawn again.
let drawnEntries = new Map();
export const drawnEntry = (id) => drawnEntries.get(id);

export function renderPresence() {
  clearTimeout(renderTimer);
  renderTimer = null;
  // Avatars of entries that left the list go with them.
  for (const id of avatars.keys()) if (!presenceMap.has(id)) avatars.delete(id);
  const list = $('ledger-entries');
  if (!list) return;
  list.querySelectorAll('.pr-row').forEach((row) => row.remove());
  drawnEntries = new Map(presenceMap);
  if (!presenceMap.size) return;
  const header = el('div', 'pr-row mono text-[10px] text-slate-500 tracking-widest mb-1.5', 'WIE IS ONLINE');
  list.insertBefore(header, list.firstChild);
  const newestFirst = [...presenceMap.values()].sort((a, b) => b.ts - a.ts);
  for (const entry of newestFirst) header.after(buildPresenceRow(entry));
}

// The online list changed: drawn after a quiet moment; emptied with the
// socket: drawn at once, its avatars let go.
export function showPresence(cleared) {
  if (!cleared) {
    renderPresenceDebounced();
    return;
  }
  avatars.clear();
  renderPresence();
}
