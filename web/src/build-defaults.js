// Deployment settings baked in by build.mjs; the fallbacks serve unit tests,
// which import the sources without a build step.
/* global KELDORIX_DEFAULT_RELAY, KELDORIX_DEFAULT_RELAY_ONION */
export const DEFAULT_RELAY =
  typeof KELDORIX_DEFAULT_RELAY === 'string' ? KELDORIX_DEFAULT_RELAY : 'ws://127.0.0.1:8080';
export const DEFAULT_RELAY_ONION =
  typeof KELDORIX_DEFAULT_RELAY_ONION === 'string' ? KELDORIX_DEFAULT_RELAY_ONION : '';
