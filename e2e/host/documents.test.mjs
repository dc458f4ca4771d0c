// Which document each asset path serves, in the real host.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHost } from '../lib/host.mjs';

const APP_TITLE = 'KELDORIX — Niemand kan meelezen. Letterlijk niemand.';
const FEED_TITLE = 'KELDORIX Relay Feed — Live';

let host;
before(async () => { host = await startHost(); });
after(async () => { await host?.quit(); });

test('asset paths serve the application or the feed page', async () => {
  const cases = [
    ['/', APP_TITLE],
    ['/index.html', APP_TITLE],
    ['/download.html', APP_TITLE],
    ['/some/deep/path', APP_TITLE],
    ['/relay-feed.html', FEED_TITLE],
    ['/relay-feed', FEED_TITLE],
  ];
  for (const [path, title] of cases) {
    await host.driver.get(`keldorix://localhost${path}`);
    assert.equal(await host.driver.getTitle(), title, path);
  }
});

test('the asset origin is a secure context with storage', async () => {
  await host.driver.get('keldorix://localhost/');
  const env = await host.driver.executeScript(
    `return { secure: window.isSecureContext, subtle: !!(crypto && crypto.subtle),
              idb: typeof indexedDB !== 'undefined' };`);
  assert.deepEqual(env, { secure: true, subtle: true, idb: true });
});

test('the relay configuration step takes the endpoints from the host', async () => {
  await host.driver.get('keldorix://localhost/');
  const settings = await host.driver.executeAsyncScript(
    `const done = arguments[0];
     window.__kdxRelayConfigured.then(() => done([window._KELDORIX_RELAY, window._KELDORIX_RELAY_ONION]));`);
  const config = await host.driver.executeAsyncScript(
    `const done = arguments[0]; window.__KELDORIX__.invoke('get_relay_config').then(done);`);
  assert.deepEqual(settings, [config.relay_url, config.relay_onion]);
});

test('animation frames run, so the logo moves', async () => {
  await host.driver.get('keldorix://localhost/');
  const frames = await host.driver.executeAsyncScript(
    `const done = arguments[0]; let n = 0;
     const tick = () => { n++; requestAnimationFrame(tick); };
     requestAnimationFrame(tick);
     setTimeout(() => done(n), 1000);`);
  assert.ok(frames > 0, 'no animation frame in a second');
});
