// The one WebSocket to the relay: opening, keeping, losing, retrying and
// closing it. Its state is told on 'relay'; what an opened socket starts
// (the own rooms, presence, statistics) and what a closed one ends are
// called from here.
import { emit } from '../core/events.js';
import { convs } from '../core/conversations.js';
import { relayState } from './socket.js';
import { onRelayMsg } from './inbox.js';
import { onSocketClosed, relayJoin } from './rooms.js';
import { broadcastPresence, clearPresence } from './presence.js';
import { fetchStats } from './ledger.js';
import { onSocketLost } from './outbox.js';

export const RETRY_MS = 4000;
export const ONION_RETRY_MS = 8000;
const WAKE_AGAIN_MS = 15000;
const STATS_AFTER_ON_MS = 500;
const PRESENCE_AFTER_ON_MS = 1000;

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

// Tells the state and, once on, asks for statistics and announces.
function setRelayStatus(state) {
  emit('relay', state);
  if (state === 'on') {
    setTimeout(fetchStats, STATS_AFTER_ON_MS);
    setTimeout(broadcastPresence, PRESENCE_AFTER_ON_MS);
  }
}

// The own conversations' rooms are joined before anything else.
function socketOpened() {
  for (const conv of convs) {
    if (conv.connected && conv.chatId) relayJoin(conv.chatId);
  }
  broadcastPresence();
  if (!relayState.endpoints.IS_ONION) fetchStats();
}

function socketClosed() {
  onSocketClosed();
  onSocketLost();
  clearPresence();
}

export function connectRelay() {
  if (!configured) {
    if (relayState.relayWant) setRelayStatus('con');
    return;
  }
  const { RELAY_WS, IS_ONION } = relayState.endpoints;
  if (!RELAY_WS) {
    relayState.relayWant = false;
    emit('relay', 'none');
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
  const isCurrent = () => relayState.relayWS === socket;

  socket.addEventListener('open', () => {
    if (!isCurrent()) return;
    relayState.relayOn = true;
    setRelayStatus('on');
    socketOpened();
  });
  socket.addEventListener('close', () => {
    if (!isCurrent()) return;
    relayState.relayOn = false;
    socketClosed();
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
    if (!isCurrent()) return;
    relayState.relayOn = false;
    setRelayStatus('err');
  });
  socket.addEventListener('message', (event) => {
    if (!isCurrent()) return;
    try {
      onRelayMsg(JSON.parse(event.data));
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
  socketClosed();
  setRelayStatus('off');
}

export function switchEndpoints(endpoints) {
  const want = relayState.relayWant;
  if (relayState.relayWS) disconnectRelay();
  relayState.endpoints = endpoints;
  relayState.relayWant = want;
  if (want) connectRelay();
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
