import { test } from 'node:test';
import assert from 'node:assert/strict';
import { deriveEndpoints } from '../src/config/endpoints.js';

test('relay endpoints from the settings and the page host', () => {
  const onion = 'ws://abcdefghijklmnopqrstuvwxyz234567abcdefghijklmnopqrstuv.onion';
  const cases = [
    { name: 'clearnet setting', in: { relay: 'wss://r.example/ws', onion, pageHost: 'keldorix.app' },
      ws: 'wss://r.example/ws', api: 'https://r.example/ws', isOnion: false },
    { name: 'inside the host the clearnet one is used', in: { relay: 'ws://127.0.0.1:8080', onion, pageHost: 'localhost' },
      ws: 'ws://127.0.0.1:8080', api: 'http://127.0.0.1:8080', isOnion: false },
    { name: 'empty setting on localhost', in: { relay: '', pageHost: 'localhost' },
      ws: 'ws://localhost:8080', api: 'http://localhost:8080', isOnion: false },
    { name: 'empty setting on 127.0.0.1', in: { relay: '', pageHost: '127.0.0.1' },
      ws: 'ws://localhost:8080', api: 'http://localhost:8080', isOnion: false },
    { name: 'empty setting elsewhere: no relay', in: { relay: '', pageHost: 'example.org' },
      ws: '', api: '', isOnion: false },
    { name: 'page served over onion uses the onion endpoint', in: { relay: 'wss://r.example', onion, pageHost: 'x.onion' },
      ws: onion, api: '', isOnion: true },
    { name: 'onion page without onion setting', in: { relay: 'wss://r.example', onion: '', pageHost: 'x.onion' },
      ws: 'wss://r.example', api: 'https://r.example', isOnion: false },
    { name: 'clearnet setting naming an onion host', in: { relay: 'ws://y.onion/ws', pageHost: 'a.b' },
      ws: 'ws://y.onion/ws', api: '', isOnion: true },
  ];
  for (const c of cases) {
    const e = deriveEndpoints(c.in);
    assert.deepEqual([e.RELAY_WS, e.RELAY_API, e.IS_ONION], [c.ws, c.api, c.isOnion], c.name);
  }
});
