// The application page's main script, in start-up order. Whatever reads the
// relay settings waits for the configuration step in the head first.
import { fixEngine, frameGuard } from './core/guards.js';
import { openStore } from './core/store.js';
import { initIdentity, keepPristine, linkConversations } from './ui/identity-card.js';
import { startLogo } from './ui/logo.js';
import { attachWindowApi } from './ui/window-api.js';
import { startRelayClient } from './relay/client.js';
import { registerRelayView } from './ui/relay-view.js';
import { initKeys, openApp } from './ui/overlay.js';
import { initPasteDetect, renderList, showWelcome } from './ui/screens.js';
import { initAppMenu } from './ui/tools.js';
import { linkMessaging } from './ui/messaging.js';
import { initLanding, registerOfflineWorker } from './ui/landing.js';
import { convs, endAllConversations } from './core/conversations.js';

export const relayConfigured = window.__kdxRelayConfigured ?? Promise.resolve();

// Reading window.indexedDB itself throws where storage is refused outright.
function indexedDBFactory() {
  try {
    return window.indexedDB;
  } catch {
    return undefined;
  }
}

// Before anything is drawn: the saved copy of the page starts from this.
keepPristine(document);
const framed = frameGuard(window);
fixEngine(window);
// A framed copy makes no identity and shows nothing.
if (!framed) {
  registerRelayView();
  attachWindowApi(window);
  openStore(indexedDBFactory());
  startLogo(window);
  initIdentity();
  relayConfigured.then(() => startRelayClient(window));
  initLanding();
  linkMessaging();
  // A new identity ends every conversation (keys wiped) and shows the welcome screen.
  linkConversations({
    count: () => convs.length,
    endAll: endAllConversations,
    redraw: () => { renderList(); showWelcome(); },
  });
  initAppMenu();
  if (window.location.hash === '#app') openApp();
  initPasteDetect();
  initKeys();
  registerOfflineWorker();
}
