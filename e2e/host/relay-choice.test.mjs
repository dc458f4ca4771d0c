// Where the real host tells its page the relay is: a config file under
// $XDG_CONFIG_HOME/keldorix/, then environment variables, then the build's
// endpoints; a bad file or variable is ignored with one line on stderr.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startHost } from '../lib/host.mjs';
import { scratchDir } from '../lib/scratch.mjs';
import { until } from '../lib/until.mjs';

const ONION = `ws://keldorix${'a'.repeat(48)}.onion`;
const running = [];
after(async () => { for (const host of running) await host.quit(); });

// A host on a fresh profile with `file` as its relay.conf (none when null)
// and `variables` in its environment.
async function hostWith(file, variables = {}) {
  const home = scratchDir('home');
  if (file !== null) {
    mkdirSync(join(home, '.config', 'keldorix'), { recursive: true });
    writeFileSync(join(home, '.config', 'keldorix', 'relay.conf'), file);
  }
  const saved = { ...process.env };
  Object.assign(process.env, variables);
  try {
    const host = await startHost({ home });
    running.push(host);
    return host;
  } finally {
    for (const name of Object.keys(variables)) {
      if (name in saved) process.env[name] = saved[name];
      else delete process.env[name];
    }
  }
}

// What the page gets from the bridge, and what its configuration step made of it.
async function relaySettings(host) {
  await until(() => host.driver.executeScript('return !!window.__kdxRelayConfigured'), 'the page');
  return host.driver.executeAsyncScript(`const done = arguments[0];
    Promise.all([window.__KELDORIX__.invoke('get_relay_config'), window.__kdxRelayConfigured])
      .then(([config]) => done({ config, page: [window._KELDORIX_RELAY, window._KELDORIX_RELAY_ONION] }));`);
}

test('the config file gives the endpoints, ahead of the environment', async () => {
  const host = await hostWith(`# our school's relay\nurl = wss://relay.school.example/ws\nonion=${ONION}\n`,
    { KELDORIX_RELAY_URL: 'wss://env.example', KELDORIX_RELAY_ONION: '' });
  const { config, page } = await relaySettings(host);
  assert.deepEqual(config, {
    relay_url: 'wss://relay.school.example/ws',
    relay_onion: ONION,
    version: '0.2.0',
    app_identifier: 'app.keldorix.messenger',
  });
  assert.deepEqual(page, ['wss://relay.school.example/ws', ONION]);
});

test('without a file the environment variables give them', async () => {
  const host = await hostWith(null, { KELDORIX_RELAY_URL: 'ws://10.0.0.7:9000', KELDORIX_RELAY_ONION: ONION });
  const { config } = await relaySettings(host);
  assert.deepEqual([config.relay_url, config.relay_onion], ['ws://10.0.0.7:9000', ONION]);
});

test('a bad file and a bad variable are ignored, each with one line', async () => {
  const built = (await relaySettings(await hostWith(null))).config;
  const host = await hostWith('url=https://relay.example\n', { KELDORIX_RELAY_ONION: 'ws://not-an-onion.example' });
  const { config } = await relaySettings(host);
  assert.deepEqual([config.relay_url, config.relay_onion], [built.relay_url, built.relay_onion]);
  const said = host.log().split('\n').filter((line) => line.startsWith('keldorix: ignoring'));
  assert.deepEqual(said, [
    `keldorix: ignoring ${join(host.home, '.config', 'keldorix', 'relay.conf')}: line 1: url is not a ws:// or wss:// address`,
    'keldorix: ignoring KELDORIX_RELAY_ONION: not a ws://<56 characters>.onion address',
  ]);
});
