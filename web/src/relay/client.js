// Starts the relay client once the relay settings are known: the endpoints,
// and the timers of presence, statistics and the keep-alive.
import { deriveEndpoints } from '../config/endpoints.js';
import { keepAlive, setEndpoints, switchEndpoints } from './connection.js';
import { relayState } from './socket.js';
import { PRESENCE_EVERY_MS, broadcastPresence } from './presence.js';
import { fetchStats } from './ledger.js';

export const STATS_EVERY_MS = 15000;
export const KEEPALIVE_MS = 600000;

let settings = {};

// settings: {relay, onion, pageHost}, as deriveEndpoints takes them.
export function startRelayClient(given) {
  settings = given;
  setEndpoints(deriveEndpoints(settings));
  setInterval(() => relayState.relayOn && broadcastPresence(), PRESENCE_EVERY_MS);
  setInterval(() => relayState.relayOn && fetchStats(), STATS_EVERY_MS);
  setInterval(keepAlive, KEEPALIVE_MS);
}

// Another relay chosen in the app: used from now on (a connection to the
// previous one is closed and, while the relay is wanted, opened to this one).
export function useRelay(relay) {
  settings = { ...settings, relay };
  switchEndpoints(deriveEndpoints(settings));
}
