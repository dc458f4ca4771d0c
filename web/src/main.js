// The application page's main script, in start-up order. Whatever reads the
// relay settings waits for the configuration step in the head first.
import { fixEngine, frameGuard } from './core/guards.js';
import { openStore } from './core/store.js';
import { initIdentity } from './ui/identity-card.js';
import { startLogo } from './ui/logo.js';
import { attachWindowApi } from './ui/window-api.js';
import { startRelayClient } from './relay/client.js';

export const relayConfigured = window.__kdxRelayConfigured ?? Promise.resolve();

// Reading window.indexedDB itself throws where storage is refused outright.
function indexedDBFactory() {
  try {
    return window.indexedDB;
  } catch {
    return undefined;
  }
}

const framed = frameGuard(window);
fixEngine(window);
// A framed copy makes no identity and shows nothing.
if (!framed) {
  attachWindowApi(window);
  openStore(indexedDBFactory());
  startLogo(window);
  initIdentity();
  relayConfigured.then(() => startRelayClient(window));
}
