// The one WebSocket to the relay: opening, keeping, losing, retrying and
// closing it, and the status the user sees in the top bar.
import { NO_ENDPOINTS } from './endpoints.js';
import { relayView } from './view.js';

export const RETRY_MS = 4000;
export const ONION_RETRY_MS = 8000;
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

// ---- status ----

// Delayed follow-ups of the `on` state, set by whoever wires the subsystems.
const onStateFollowUps = { stats: () => {}, presence: () => {} };
export function setOnStateFollowUps(partial) {
  Object.assign(onStateFollowUps, partial);
}

// Shows the state and, once on, asks for statistics and announces.
export function setRelayStatus(state) {
  relayView().status(state);
  if (state === 'on') {
    setTimeout(() => onStateFollowUps.stats(), 500);
    setTimeout(() => onStateFollowUps.presence(), 1000);
  }
}

// ---- connecting ----

export function connectRelay() {
  if (!configured) {
    if (relayState.relayWant) setRelayStatus('con');
    return;
  }
  const { RELAY_WS, IS_ONION } = relayState.endpoints;
  if (!RELAY_WS) {
    relayView().toast('Geen relay geconfigureerd.\nOffline modus: kopieer pakketten handmatig.');
    relayState.relayWant = false;
    relayView().configTip();
    return;
  }
  const current = relayState.relayWS;
  if (current && (current.readyState === WebSocket.CONNECTING || current.readyState === WebSocket.OPEN)) {
    return;
  }
  setRelayStatus('con');
  let socket;
  try {
    socket = new WebSocket(RELAY_WS);
  } catch {
    setRelayStatus('err');
    if (relayState.relayWant) setTimeout(() => relayState.relayWant && connectRelay(), ONION_RETRY_MS);
    return;
  }
  relayState.relayWS = socket;
  const current_ = () => relayState.relayWS === socket;

  socket.addEventListener('open', () => {
    if (!current_()) return;
    relayState.relayOn = true;
    setRelayStatus('on');
    hooks.onOpen();
    if (IS_ONION) relayView().toast('🧅 Verbonden via Tor — maximale anonimiteit', '', '#581c87');
  });
  socket.addEventListener('close', () => {
    if (!current_()) return;
    relayState.relayOn = false;
    hooks.onClose();
    if (relayState.relayWant) {
      setRelayStatus('con');
      setTimeout(() => {
        if (relayState.relayWant) connectRelay();
      }, IS_ONION ? ONION_RETRY_MS : RETRY_MS);
    } else {
      setRelayStatus('off');
    }
  });
  socket.addEventListener('error', () => {
    if (!current_()) return;
    relayState.relayOn = false;
    setRelayStatus('err');
    if (IS_ONION) relayView().toast('🧅 .onion verbinding mislukt. Gebruik Tor Browser.', '', '#7c3aed');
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
  setRelayStatus('off');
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
