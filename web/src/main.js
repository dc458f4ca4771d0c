// The application page's composition root, in start-up order: the guards,
// then what the screens draw from each topic, the intents, the store, the
// identity, and the relay client once its settings are known.
import { fixEngine, frameGuard } from './core/guards.js';
import { on } from './core/events.js';
import { openStore } from './core/store.js';
import { startRelayClient } from './relay/client.js';
import { keepPristine, initIdentity } from './ui/identity-card.js';
import { startLogo } from './ui/logo.js';
import { listen } from './ui/intents.js';
import { openApp } from './ui/overlay.js';
import { dropEndedDrafts, followConversation, followPeer, followRelay } from './ui/router.js';
import { listRecord, markSeen, renderList } from './ui/conv-list.js';
import { drawRecord, drawState } from './ui/messages.js';
import { updateAudit } from './ui/audit.js';
import { showPresence, showRelayState, showRequests } from './ui/relay-view.js';
import { loadSettings } from './ui/settings.js';
import { notifyRecord } from './ui/notify.js';
import { convs } from './core/conversations.js';
import { loadVerified } from './core/verified.js';
import { drawLedger, showOnline, showStats } from './ui/ledger-view.js';
import { startTicker } from './ui/ticker.js';
import { initDrop } from './ui/files-ui.js';
import { initAppMenu } from './ui/tools.js';
import { initLanding, registerOfflineWorker } from './ui/landing.js';

// The head's configuration step hands the relay settings over on the window
// (the one thing the page puts there); they are read once it has settled.
const relayConfigured = window.__kdxRelayConfigured ?? Promise.resolve();

// Reading window.indexedDB itself throws where storage is refused outright.
function indexedDBFactory() {
  try {
    return window.indexedDB;
  } catch {
    return undefined;
  }
}

// Who draws what, in drawing order.
function subscribe() {
  on('conversations', renderList);
  on('conversations', dropEndedDrafts);
  on('conversation', updateAudit);
  on('conversation', followConversation);
  on('record', drawRecord);
  on('record', listRecord);
  on('record', notifyRecord);
  on('state', drawState);
  on('peer', followPeer);
  on('peer', renderList);
  on('relay', showRelayState);
  on('relay', followRelay);
  on('presence', showPresence);
  on('requests', showRequests);
  on('ledger', drawLedger);
  on('stats', showStats);
  on('online', showOnline);
}

// Before anything is drawn: the saved copy of the page starts from this.
keepPristine(document);
const framed = frameGuard(window);
fixEngine(window);
// A framed copy makes no identity and shows nothing.
if (!framed) {
  subscribe();
  listen(document);
  openStore(indexedDBFactory());
  startLogo(window);
  initIdentity();
  loadVerified();
  // The relay chosen in the app comes first, then the host's or the build's.
  relayConfigured.then(() => loadSettings(window._KELDORIX_RELAY)).then((relay) => {
    startRelayClient({ relay, onion: window._KELDORIX_RELAY_ONION, pageHost: window.location.hostname });
    startTicker(relay);
  });
  // Closing the window or reloading ends every conversation: asked first
  // (the host asks in words of its own).
  window.addEventListener('beforeunload', (e) => convs.length && e.preventDefault());
  window.addEventListener('focus', markSeen);
  initLanding();
  initDrop(document);
  initAppMenu();
  if (window.location.hash === '#app') openApp();
  registerOfflineWorker();
}
