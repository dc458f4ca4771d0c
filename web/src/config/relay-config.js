// Relay configuration step: runs in the document head before any other page
// script. Inside the host the endpoints come from get_relay_config; in an
// ordinary browser (or when the host call fails) the built-in defaults apply.
// It hands them over on the window, the one thing of the page's own put
// there: `_KELDORIX_RELAY`, `_KELDORIX_RELAY_ONION`, and the promise
// `__kdxRelayConfigured`, settled once both are filled. main.js reads them
// only then, so a serving document may still assign either in between.
import { DEFAULT_RELAY, DEFAULT_RELAY_ONION } from './build-defaults.js';

export async function configureRelay(win) {
  const bridge = win.__KELDORIX__;
  if (bridge && typeof bridge.invoke === 'function') {
    try {
      const cfg = await bridge.invoke('get_relay_config');
      win._KELDORIX_RELAY = typeof cfg?.relay_url === 'string' ? cfg.relay_url : '';
      win._KELDORIX_RELAY_ONION = typeof cfg?.relay_onion === 'string' ? cfg.relay_onion : '';
      return;
    } catch {
      // fall through to the defaults
    }
  }
  win._KELDORIX_RELAY = DEFAULT_RELAY;
  win._KELDORIX_RELAY_ONION = DEFAULT_RELAY_ONION;
}

window.__kdxRelayConfigured = configureRelay(window);
