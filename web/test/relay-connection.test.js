// The socket's life: one socket at most, retries while wanted, nothing after
// the user switched it off, events of a replaced socket ignored, and frames
// that do not parse or do not fit dropped.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';

const sockets = [];
let attempts = 0;
class FakeSocket {
  static CONNECTING = 0;
  static OPEN = 1;
  static CLOSING = 2;
  static CLOSED = 3;
  constructor(url) {
    attempts += 1;
    if (url === 'throw') throw new SyntaxError('bad url');
    this.url = url;
    this.readyState = FakeSocket.CONNECTING;
    this.listeners = {};
    this.sent = [];
    sockets.push(this);
  }
  addEventListener(type, fn) { (this.listeners[type] ??= []).push(fn); }
  emit(type, data) {
    if (type === 'open') this.readyState = FakeSocket.OPEN;
    if (type === 'close') this.readyState = FakeSocket.CLOSED;
    for (const fn of this.listeners[type] ?? []) fn({ data });
  }
  send(text) { this.sent.push(text); }
  close() { this.readyState = FakeSocket.CLOSED; }
}
globalThis.WebSocket = FakeSocket;
globalThis.fetch = async () => { throw new Error('offline'); };

const { on } = await import('../src/core/events.js');
const connection = await import('../src/relay/connection.js');
const { relayState } = await import('../src/relay/socket.js');
const { deriveEndpoints } = await import('../src/config/endpoints.js');

// The states the relay told, in order; the online counts its frames told.
const shown = [];
const online = [];
on('relay', (state) => shown.push(state));
on('online', (n) => online.push(n));

beforeEach(() => {
  sockets.length = 0;
  shown.length = 0;
  online.length = 0;
  relayState.relayWS = null;
  relayState.relayOn = false;
  relayState.relayWant = false;
  connection.setEndpoints(deriveEndpoints({ relay: 'ws://relay.test', pageHost: 'app.test' }));
});

test('connecting twice makes one socket', () => {
  connection.connectRelay();
  connection.connectRelay();
  sockets[0].emit('open');
  connection.connectRelay();
  assert.equal(sockets.length, 1);
  assert.equal(relayState.relayOn, true);
  assert.deepEqual(shown, ['con', 'on']);
});

test('a lost connection is retried while wanted: 4 s, or 8 s for onion', (t) => {
  t.mock.timers.enable({ apis: ['setTimeout', 'setInterval'] });
  for (const [endpoints, delay] of [[{ relay: 'ws://relay.test', pageHost: 'a' }, 4000],
    [{ relay: 'ws://relay.onion', pageHost: 'a' }, 8000]]) {
    sockets.length = 0;
    relayState.relayWS = null;
    connection.setEndpoints(deriveEndpoints(endpoints));
    relayState.relayWant = true;
    connection.connectRelay();
    sockets[0].emit('open');
    sockets[0].emit('close');
    assert.equal(relayState.relayOn, false);
    t.mock.timers.tick(delay - 1);
    assert.equal(sockets.length, 1, 'not before the delay');
    t.mock.timers.tick(1);
    assert.equal(sockets.length, 2, `retried after ${delay} ms`);
  }
});

test('switched off by the user: closed, and nothing is scheduled', (t) => {
  t.mock.timers.enable({ apis: ['setTimeout', 'setInterval'] });
  connection.toggleRelay(); // on
  assert.equal(relayState.relayWant, true);
  connection.toggleRelay(); // off while still connecting
  assert.equal(relayState.relayWS, null);
  sockets[0].emit('close'); // the old socket's events change nothing
  t.mock.timers.tick(60000);
  assert.equal(sockets.length, 1);
  assert.equal(relayState.relayWant, false);
  assert.deepEqual(shown, ['con', 'off']);
});

test('events of a replaced socket change nothing', () => {
  connection.connectRelay();
  const old = sockets[0];
  connection.disconnectRelay();
  connection.connectRelay();
  old.emit('open');
  old.emit('message', JSON.stringify({ type: 'joined', peers: 9 }));
  assert.equal(relayState.relayOn, false);
  assert.deepEqual(online, []);
  sockets[1].emit('open');
  sockets[1].emit('message', JSON.stringify({ type: 'joined', peers: 9 }));
  assert.deepEqual(online, [9], 'the current socket\'s frames are read');
});

test('a socket that cannot be created is retried every 8 s while wanted', (t) => {
  t.mock.timers.enable({ apis: ['setTimeout', 'setInterval'] });
  connection.setEndpoints(deriveEndpoints({ relay: 'throw', pageHost: 'a' }));
  relayState.relayWant = true;
  attempts = 0;
  connection.connectRelay();
  t.mock.timers.tick(7999);
  assert.equal(attempts, 1, 'not before 8 s');
  t.mock.timers.tick(1);
  assert.equal(attempts, 2);
  relayState.relayWant = false; // the user gave up meanwhile
  t.mock.timers.tick(16000);
  assert.equal(attempts, 2);
  assert.equal(relayState.relayWS, null);
});

test('frames that do not parse or do not fit are dropped', () => {
  connection.connectRelay();
  sockets[0].emit('open');
  for (const frame of ['not json', '{"type":"packet","chatHash":5,"payload":{"ct":"00"}}', '[1,2]', 'null']) {
    assert.doesNotThrow(() => sockets[0].emit('message', frame), frame);
  }
  assert.equal(relayState.relayOn, true);
});

test('without an endpoint nothing connects and the wish is dropped', (t) => {
  t.mock.timers.enable({ apis: ['setTimeout', 'setInterval'] });
  connection.setEndpoints(deriveEndpoints({ relay: '', pageHost: 'example.org' }));
  relayState.relayWant = true;
  connection.connectRelay();
  assert.equal(sockets.length, 0);
  assert.equal(relayState.relayWant, false);
  assert.deepEqual(shown, ['none']);
});

test('switched on before the relay settings are known: connects once they are', async () => {
  // A page of its own: its settings have not arrived yet.
  const fresh = await import('../src/relay/connection.js?unconfigured');
  fresh.autoStartRelay(0);
  await new Promise((r) => setTimeout(r, 0));
  fresh.toggleRelay(); // the relay button, pressed twice meanwhile
  fresh.toggleRelay();
  assert.deepEqual([sockets.length, relayState.relayWant], [0, true]);
  fresh.setEndpoints(deriveEndpoints({ relay: 'ws://relay.test', pageHost: 'app.test' }));
  assert.equal(sockets.length, 1);
  assert.equal(sockets[0].url, 'ws://relay.test');
  fresh.disconnectRelay();
});
