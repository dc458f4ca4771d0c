// Wires the relay client together once the relay settings are known: the
// socket's events, the room dispatch, presence, statistics and the timers.
import { deriveEndpoints } from './endpoints.js';
import {
  keepAlive, relayState, setConnectionHooks, setEndpoints, setOnStateFollowUps,
} from './connection.js';
import { links } from './links.js';
import { onRelayMsg, onSocketClosed, relayJoin, setRoomHandlers } from './rooms.js';
import {
  PRESENCE_EVERY_MS, broadcastPresence, clearPresence, handleConnRequest, handlePresence, removePresence,
} from './presence.js';
import { addLedgerEntry, fetchStats, updateOnlineFromWS } from './ledger.js';
import { startHashTicker } from './ticker.js';

export const STATS_EVERY_MS = 15000;
export const KEEPALIVE_MS = 600000;

export function startRelayClient(win = window) {
  setEndpoints(deriveEndpoints({
    relay: win._KELDORIX_RELAY,
    onion: win._KELDORIX_RELAY_ONION,
    pageHost: win.location.hostname,
  }));

  setConnectionHooks({
    // The own conversations' rooms are joined before anything else.
    onOpen() {
      for (const conv of links.conversations()) {
        if (conv.connected && conv.chatId) relayJoin(conv.chatId);
      }
      broadcastPresence();
      if (!relayState.endpoints.IS_ONION) fetchStats();
    },
    onClose() {
      onSocketClosed();
      clearPresence();
    },
    onMessage: onRelayMsg,
  });
  setRoomHandlers({
    presence: handlePresence,
    connRequest: handleConnRequest,
    peerLeft: removePresence,
    online: updateOnlineFromWS,
    ledgerEntry: addLedgerEntry,
  });
  setOnStateFollowUps({ stats: fetchStats, presence: broadcastPresence });

  setInterval(() => relayState.relayOn && broadcastPresence(), PRESENCE_EVERY_MS);
  setInterval(() => relayState.relayOn && fetchStats(), STATS_EVERY_MS);
  setInterval(keepAlive, KEEPALIVE_MS);
  startHashTicker(win._KELDORIX_RELAY);
}
