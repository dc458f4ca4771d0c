import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHost } from '../lib/host.mjs';

let host;
before(async () => { host = await startHost(); });
after(async () => { await host?.quit(); });

test('smoke', async () => {
  const d = host.driver;
  console.log(await d.getCurrentUrl(), await d.getTitle());
  const cfg = await d.executeAsyncScript('const done = arguments[0]; window.__KELDORIX__.invoke("get_relay_config").then(r => done(JSON.stringify(r)), e => done("ERR " + e));');
  console.log(cfg);
});
