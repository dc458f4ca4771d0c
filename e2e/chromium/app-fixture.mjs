// The shared set-up of a test file on the app page: the built pages served,
// one Chromium, and with `relay` a real relay that the pages are built for.
// Members are filled in before the first test; a test may replace `relay`
// (a restarted one), and whatever is there at the end is stopped.
import { before, after } from 'node:test';
import { launchChromium } from '../lib/chromium.mjs';
import { startRelay } from '../lib/relay.mjs';
import { serveAppPages } from './app-page.mjs';

export function appFixture({ relay = false } = {}) {
  const fx = { browser: null, pages: null, relay: null };
  before(async () => {
    if (relay) fx.relay = await startRelay();
    fx.pages = await serveAppPages(relay ? { relayUrl: fx.relay.wsUrl } : {});
    fx.browser = await launchChromium();
  });
  after(async () => {
    await fx.browser?.close();
    await fx.pages?.close();
    await fx.relay?.stop();
  });
  return fx;
}
