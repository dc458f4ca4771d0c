// The one WebSocket to the relay: opening, keeping, losing, retrying and
// closing it, and the status the user sees in the top bar.
import { $ } from '../ui/dom.js';
import { showToast } from '../ui/toast.js';
import { NO_ENDPOINTS } from './endpoints.js';
import { DEFAULT_RELAY } from '../build-defaults.js';

export const RETRY_MS = 4000;
export const ONION_RETRY_MS = 8000;
export const COUNTDOWN_S = 30;
const WAKE_AGAIN_MS = 15000;

export const relayState = {
  endpoints: NO_ENDPOINTS,
  relayWS: null,
  relayOn: false,
  relayWant: false,
};

// What the socket's events set off elsewhere (rooms, presence, statistics).
const hooks = {
  onOpen: () => {},
  onClose: () => {},
  onMessage: () => {},
};
export function setConnectionHooks(partial) {
  Object.assign(hooks, partial);
}

// Until the relay settings are known (the host answers get_relay_config
// after the page has started), a wish to connect waits for them instead of
// finding no endpoint.
let configured = false;

export function setEndpoints(endpoints) {
  relayState.endpoints = endpoints;
  const waiting = !configured;
  configured = true;
  if (waiting && relayState.relayWant && !relayState.relayWS) connectRelay();
}

export const socketIsOpen = () =>
  !!relayState.relayWS && relayState.relayWS.readyState === WebSocket.OPEN;

// Fire-and-forget GET; neither answer nor failure matters.
function ping(url) {
  try {
    fetch(url, { cache: 'no-store' }).catch(() => {});
  } catch {
    // a malformed base is as good as no relay
  }
}

export function wakeupRelay() {
  const api = relayState.endpoints.RELAY_API;
  if (!api) return;
  ping(`${api}/health`);
  setTimeout(() => ping(`${api}/health`), WAKE_AGAIN_MS);
}

export function keepAlive() {
  if (relayState.endpoints.RELAY_API) ping(`${relayState.endpoints.RELAY_API}/health`);
}

// ---- status display ----

const DOT_CLASSES = ['bg-green-400', 'bg-purple-400', 'bg-yellow-400', 'bg-red-500', 'bg-slate-600'];

function setText(el, text) {
  if (el) el.textContent = text;
}
function show(el, visible) {
  if (el) el.style.display = visible ? '' : 'none';
}
function welcomeHint(title, sub) {
  const hint = $('relay-welcome-hint');
  if (!hint) return;
  show(hint, true);
  if (title !== undefined) setText(hint.querySelector('.relay-hint-title'), title);
  if (sub !== undefined) setText(hint.querySelector('.relay-hint-sub'), sub);
}

let countdownTimer = null;
let countdownLeft = 0;

export function startRelayCountdown() {
  stopRelayCountdown();
  countdownLeft = COUNTDOWN_S;
  show($('relay-countdown-badge'), true);
  countdownTimer = setInterval(() => {
    countdownLeft--;
    const left = Math.max(0, countdownLeft);
    setText($('relay-countdown-lbl'), `⏳ ${left}s`);
    if (!relayState.relayOn) welcomeHint(undefined, `→ Server wekt op… nog ~${left} seconden`);
    if (countdownLeft <= 0 || relayState.relayOn) stopRelayCountdown();
  }, 1000);
}

export function stopRelayCountdown() {
  if (countdownTimer) clearInterval(countdownTimer);
  countdownTimer = null;
  show($('relay-countdown-badge'), false);
}

// Delayed follow-ups of the `on` state, set by whoever wires the subsystems.
const onStateFollowUps = { stats: () => {}, presence: () => {} };
export function setOnStateFollowUps(partial) {
  Object.assign(onStateFollowUps, partial);
}

export function setRelayUI(state) {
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
  setText($('rl-lbl'), look.label);
  const hint = $('relay-hint');
  if (look.hint) setText(hint, look.hint);
  show(hint, !!look.hint);
  show($('online-badge'), state === 'on');

  if (state === 'on') {
    show($('relay-welcome-hint'), false);
    stopRelayCountdown();
    setTimeout(() => onStateFollowUps.stats(), 500);
    setTimeout(() => onStateFollowUps.presence(), 1000);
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

export function showRelayConfigTip() {
  if ($('relay-tip')) return;
  const tip = document.createElement('div');
  tip.id = 'relay-tip';
  Object.assign(tip.style, {
    position: 'fixed', bottom: '70px', right: '16px', maxWidth: '280px', zIndex: '99998',
    background: '#1e293b', border: '1px solid #334155', color: '#94a3b8', fontSize: '12px',
    borderRadius: '14px', padding: '12px 14px', lineHeight: '1.5', transition: 'opacity .4s',
  });
  const title = document.createElement('div');
  title.textContent = '📡 Relay instellen (optioneel)';
  title.style.cssText = 'font-weight:700;color:#e2e8f0;margin-bottom:6px';
  const line = document.createElement('div');
  line.textContent = 'Voeg toe aan HTML voor </head>:';
  const sample = (text, colour) => {
    const pre = document.createElement('pre');
    pre.className = 'mono';
    pre.textContent = text;
    pre.style.cssText = `color:${colour};font-size:10px;white-space:pre-wrap;word-break:break-all;margin:6px 0`;
    return pre;
  };
  const close = document.createElement('button');
  close.textContent = 'Sluiten';
  close.style.cssText =
    'width:100%;margin-top:4px;padding:6px;border-radius:8px;background:#334155;color:#e2e8f0;border:0;cursor:pointer';
  close.addEventListener('click', () => tip.remove());
  tip.append(
    title,
    line,
    sample(`<script>window._KELDORIX_RELAY = "${DEFAULT_RELAY}";</script>`, '#2dd4bf'),
    sample('// Via Tor (.onion):\n<script>window._KELDORIX_RELAY_ONION = "ws://jouwonionadres.onion";</script>', '#a78bfa'),
    close,
  );
  document.body.appendChild(tip);
  setTimeout(() => {
    if (!tip.isConnected) return;
    tip.style.opacity = '0';
    setTimeout(() => tip.remove(), 400);
  }, 15000);
}

// ---- connecting ----

export function connectRelay() {
  if (!configured) {
    if (relayState.relayWant) setRelayUI('con');
    return;
  }
  const { RELAY_WS, IS_ONION } = relayState.endpoints;
  if (!RELAY_WS) {
    showToast('Geen relay geconfigureerd.\nOffline modus: kopieer pakketten handmatig.');
    relayState.relayWant = false;
    showRelayConfigTip();
    return;
  }
  const current = relayState.relayWS;
  if (current && (current.readyState === WebSocket.CONNECTING || current.readyState === WebSocket.OPEN)) {
    return;
  }
  setRelayUI('con');
  let socket;
  try {
    socket = new WebSocket(RELAY_WS);
  } catch {
    setRelayUI('err');
    if (relayState.relayWant) setTimeout(() => relayState.relayWant && connectRelay(), ONION_RETRY_MS);
    return;
  }
  relayState.relayWS = socket;
  const current_ = () => relayState.relayWS === socket;

  socket.addEventListener('open', () => {
    if (!current_()) return;
    relayState.relayOn = true;
    setRelayUI('on');
    hooks.onOpen();
    if (IS_ONION) showToast('🧅 Verbonden via Tor — maximale anonimiteit', '', '#581c87');
  });
  socket.addEventListener('close', () => {
    if (!current_()) return;
    relayState.relayOn = false;
    hooks.onClose();
    if (relayState.relayWant) {
      setRelayUI('con');
      setTimeout(() => {
        if (relayState.relayWant) connectRelay();
      }, IS_ONION ? ONION_RETRY_MS : RETRY_MS);
    } else {
      setRelayUI('off');
    }
  });
  socket.addEventListener('error', () => {
    if (!current_()) return;
    relayState.relayOn = false;
    setRelayUI('err');
    if (IS_ONION) showToast('🧅 .onion verbinding mislukt. Gebruik Tor Browser.', '', '#7c3aed');
  });
  socket.addEventListener('message', (event) => {
    if (!current_()) return;
    try {
      hooks.onMessage(JSON.parse(event.data));
    } catch {
      // frames that do not parse or do not fit are dropped without a trace
    }
  });
}

export function disconnectRelay() {
  relayState.relayWant = false;
  const socket = relayState.relayWS;
  relayState.relayWS = null;
  try {
    socket?.close();
  } catch {
    // closing a broken socket changes nothing
  }
  relayState.relayOn = false;
  hooks.onClose();
  setRelayUI('off');
}

export function toggleRelay() {
  relayState.relayWant = !relayState.relayWant;
  if (relayState.relayWant) {
    wakeupRelay();
    connectRelay();
  } else {
    disconnectRelay();
  }
}

// The overlay switches the relay on by itself shortly after it opens.
export function autoStartRelay(delayMs = 300) {
  if (relayState.relayWant) return;
  setTimeout(() => {
    if (relayState.relayWant) return;
    relayState.relayWant = true;
    wakeupRelay();
    connectRelay();
  }, delayMs);
}
