// Deployment settings baked in by build.mjs; the fallbacks serve unit tests,
// which import the sources without a build step.
/* global KELDORIX_DEFAULT_RELAY, KELDORIX_DEFAULT_RELAY_ONION */
export const DEFAULT_RELAY =
  typeof KELDORIX_DEFAULT_RELAY === 'string' ? KELDORIX_DEFAULT_RELAY : 'ws://127.0.0.1:8080';
export const DEFAULT_RELAY_ONION =
  typeof KELDORIX_DEFAULT_RELAY_ONION === 'string' ? KELDORIX_DEFAULT_RELAY_ONION : '';

// Addresses of the deployment that the landing page links to.
/* global KELDORIX_SITE_ONION, KELDORIX_DONATE_URL, KELDORIX_REPO_URL, KELDORIX_DOWNLOAD_BASE */
export const SITE_ONION = typeof KELDORIX_SITE_ONION === 'string' ? KELDORIX_SITE_ONION : '';
export const DONATE_URL =
  typeof KELDORIX_DONATE_URL === 'string' ? KELDORIX_DONATE_URL : 'https://github.com/sponsors/keldorix';
export const REPO_URL =
  typeof KELDORIX_REPO_URL === 'string' ? KELDORIX_REPO_URL : 'https://github.com/keldorix/keldorix';
export const DOWNLOAD_BASE = typeof KELDORIX_DOWNLOAD_BASE === 'string'
  ? KELDORIX_DOWNLOAD_BASE : 'https://github.com/keldorix/keldorix/releases/download/v0.1.0';
