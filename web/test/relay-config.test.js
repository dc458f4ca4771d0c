import { test } from 'node:test';
import assert from 'node:assert/strict';

globalThis.window = globalThis.window ?? {};
const { configureRelay } = await import('../src/config/relay-config.js');
const { DEFAULT_RELAY, DEFAULT_RELAY_ONION } = await import('../src/config/build-defaults.js');

const bridgeAnswering = (answer) => ({ __KELDORIX__: { invoke: async () => answer } });

test('relay configuration step', async (t) => {
  const cases = [
    {
      name: 'host answers: both endpoints from get_relay_config',
      win: bridgeAnswering({ relay_url: 'wss://r.example/ws', relay_onion: 'ws://x.onion', version: '0.2.0' }),
      want: ['wss://r.example/ws', 'ws://x.onion'],
    },
    { name: 'host leaves a field out: that setting stays empty', win: bridgeAnswering({ relay_url: 'wss://a' }), want: ['wss://a', ''] },
    { name: 'host gives an empty url: kept empty', win: bridgeAnswering({ relay_url: '', relay_onion: '' }), want: ['', ''] },
    { name: 'no bridge: built-in defaults', win: {}, want: [DEFAULT_RELAY, DEFAULT_RELAY_ONION] },
    {
      name: 'bridge call rejects: built-in defaults',
      win: { __KELDORIX__: { invoke: async () => { throw 'Command get_relay_config not found'; } } },
      want: [DEFAULT_RELAY, DEFAULT_RELAY_ONION],
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      await configureRelay(c.win);
      assert.deepEqual([c.win._KELDORIX_RELAY, c.win._KELDORIX_RELAY_ONION], c.want);
    });
  }
});
