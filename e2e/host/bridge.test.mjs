// The command bridge as the page sees it, in the real host.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { startHost } from '../lib/host.mjs';
import { repoRoot } from '../lib/paths.mjs';

const esbuild = createRequire(new URL('../../web/package.json', import.meta.url))('esbuild');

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

test('arguments JSON cannot hold are refused as invalid arguments, with a string', async () => {
  // Each case builds its value in the page: none of them survives a trip through JSON.
  const cases = [
    ['a function', '({ dataHex: "00", f: () => 1 })'],
    ['a symbol deep inside', '({ dataHex: "00", list: [1, { s: Symbol("x") }] })'],
    ['a cycle', '(() => { const o = { dataHex: "00" }; o.self = o; return o; })()'],
    ['a BigInt', '({ dataHex: "00", n: 1n })'],
    ['a lone surrogate', '({ dataHex: "\\udc00" })'],
  ];
  for (const [label, source] of cases) {
    const answer = await host.driver.executeAsyncScript(
      `const done = arguments[0];
       window.__KELDORIX__.invoke('sha256_hash', ${source}).then(
         () => done('resolved'),
         (error) => done(typeof error === 'string' ? error : 'not a string: ' + error));`);
    assert.equal(answer,
      'invalid args for command `sha256_hash`: the arguments cannot be read as JSON', label);
  }
});

test('the page engine and the host commands give the same bytes through the bridge', async () => {
  // The page's own engine source, loaded beside the page in the host's web view.
  const { outputFiles } = await esbuild.build({
    entryPoints: [`${repoRoot}/web/src/core/engine.js`], absWorkingDir: `${repoRoot}/web`,
    bundle: true, format: 'iife', globalName: 'kdxEngine', write: false,
  });
  await host.driver.executeScript(`${outputFiles[0].text}; window.__kdxEngine = kdxEngine;`);
  const mismatches = await host.driver.executeAsyncScript(`
    const done = arguments[0];
    const E = window.__kdxEngine;
    const call = window.__KELDORIX__.invoke;
    const copy = (bytes) => bytes.slice();
    const found = [];
    const same = (what, page, native) => { if (page !== native) found.push({ what, page, native }); };
    (async () => {
      const ikm = E.rnd(32);
      for (const [info, length] of [['keldorix-master-v1', 32], ['keldorix-chain-A-v2', 32],
                                    ['keldorix-chat-id-v1', 8], ['msg', 80], ['', 0]]) {
        same('hkdf ' + info + ' ' + length, E.b2h(await E.hkdf(copy(ikm), info, length)),
             await call('hkdf_derive', { ikmHex: E.b2h(ikm), info, length }));
      }
      // The page's master secret: HKDF of the ECDH secret alone; with a KEM
      // secret, of the two joined.
      const ecdh = E.rnd(32), kem = E.rnd(32);
      same('master key', E.b2h(await E.hkdf(copy(ecdh), 'keldorix-master-v1')),
           await call('derive_master_key', { ecdhHex: E.b2h(ecdh), kemHex: '' }));
      const joined = new Uint8Array([...ecdh, ...kem]);
      same('master key with KEM', E.b2h(await E.hkdf(joined, 'keldorix-master-v1')),
           await call('derive_master_key', { ecdhHex: E.b2h(ecdh), kemHex: E.b2h(kem) }));

      // AES-GCM with the packets' associated data, each way.
      const key = E.rnd(32), text = 'héllo 🔒 ' + 'x'.repeat(40), seq = 17, msgType = 'text';
      const ad = E.utf8('keldorix:' + seq + ':' + msgType);
      const sealed = await E.aesEnc(copy(key), E.utf8(text), ad);
      same('host opens the page packet', text, await call('aes_decrypt', {
        keyHex: E.b2h(key), nonce: E.b2h(sealed.iv), ciphertext: E.b2h(sealed.ct), seq, msgType }));
      const wrongSeq = await call('aes_decrypt', {
        keyHex: E.b2h(key), nonce: E.b2h(sealed.iv), ciphertext: E.b2h(sealed.ct), seq: seq + 1, msgType })
        .then(() => 'opened', (error) => error);
      same('another position is other associated data', 'Decryption failed — wrong key or tampered message', wrongSeq);
      const native = await call('aes_encrypt', { keyHex: E.b2h(key), plaintext: text, seq, msgType });
      const opened = await E.aesDec(copy(key), E.h2b(native.nonce), E.h2b(native.ciphertext), ad);
      same('page opens the host packet', text, new TextDecoder().decode(opened));
      return found;
    })().then(done, (e) => done([{ what: 'threw', page: String(e) }]));`);
  assert.deepEqual(mismatches, []);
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
