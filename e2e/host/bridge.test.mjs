// The command bridge as the page sees it, in the real host.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { startHost } from '../lib/host.mjs';

let host;
before(async () => { host = await startHost(); });
after(async () => { await host?.quit(); });

// Runs invoke() in the page and reports {ok, value} or {ok: false, error}.
async function invoke(command, args) {
  return host.driver.executeAsyncScript(
    `const [command, args, done] = arguments;
     if (!window.__KELDORIX__) return done({ ok: false, error: 'no bridge' });
     window.__KELDORIX__.invoke(command, args === null ? undefined : args).then(
       (value) => done({ ok: true, value: JSON.stringify(value) }),
       (error) => done({ ok: false, error: typeof error === 'string' ? error : 'not a string: ' + error }));`,
    command, args ?? null);
}

test('get_relay_config gives exactly the four members in order', async () => {
  for (const args of [null, {}, { extra: 1 }]) {
    const answer = await invoke('get_relay_config', args);
    assert.equal(answer.ok, true);
    const keys = Object.keys(JSON.parse(answer.value));
    assert.deepEqual(keys, ['relay_url', 'relay_onion', 'version', 'app_identifier']);
    const config = JSON.parse(answer.value);
    assert.equal(config.version, '0.2.0');
    assert.equal(config.app_identifier, 'app.keldorix.messenger');
  }
});

test('refusals reject with the bare error text', async () => {
  const cases = [
    ['nope', {}, 'Command nope not found'],
    ['SHA256_HASH', { dataHex: '00' }, 'Command SHA256_HASH not found'],
    ['sha256_hash', {}, 'command sha256_hash missing required key dataHex'],
    ['sha256_hash', { data_hex: '00' }, 'command sha256_hash missing required key dataHex'],
    ['sha256_hash', { dataHex: 5 },
      'invalid args `dataHex` for command `sha256_hash`: invalid type: integer `5`, expected a string'],
    ['aes_encrypt', { seq: -1 }, 'command aes_encrypt missing required key keyHex'],
  ];
  for (const [command, args, error] of cases) {
    assert.deepEqual(await invoke(command, args), { ok: false, error }, command);
  }
});

test('the bridge object cannot be replaced by page script', async () => {
  const kept = await host.driver.executeScript(
    `const before = window.__KELDORIX__;
     try { window.__KELDORIX__ = { invoke: () => 'forged' }; } catch {}
     try { window.__KELDORIX__.invoke = () => 'forged'; } catch {}
     return window.__KELDORIX__ === before && Object.isFrozen(before);`);
  assert.equal(kept, true);
});

test('a call without the launch key is refused before any lookup', async () => {
  const answer = await host.driver.executeAsyncScript(
    `const done = arguments[0];
     window.webkit.messageHandlers.keldorix
       .postMessage({ key: '00'.repeat(32), command: 'get_relay_config', args: null })
       .then((text) => done(text), (e) => done('rejected ' + e));`);
  assert.equal(JSON.parse(answer).ok, false);
  assert.match(JSON.parse(answer).error, /refused/);
});

test('a page of any other origin has no bridge and is refused', async (t) => {
  const server = createServer((req, res) => {
    res.writeHead(200, { 'content-type': 'text/html' });
    res.end('<!DOCTYPE html><title>elsewhere</title><p>other origin</p>');
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  t.after(() => server.close());
  await host.driver.get(`http://127.0.0.1:${server.address().port}/`);
  assert.equal(await host.driver.executeScript('return typeof window.__KELDORIX__'), 'undefined');
  const answer = await host.driver.executeAsyncScript(
    `const done = arguments[0];
     const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.keldorix;
     if (!h) return done('no handler');
     h.postMessage({ key: '', command: 'get_relay_config', args: null })
       .then((text) => done(JSON.parse(text).ok ? 'answered' : 'refused'), () => done('rejected'));`);
  assert.notEqual(answer, 'answered');
});
