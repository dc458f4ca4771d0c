// keldorix-peer as a program, without a browser: its command line and
// identity file, two peers over wss:// with a certificate the system does
// not know, and messages typed while the relay is away.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { chmodSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startRelay } from '../lib/relay.mjs';
import { scratchDir } from '../lib/scratch.mjs';
import { newPeerIdentity, peerBinary, startPeer } from '../lib/peer.mjs';

const run = (args, input = '') => spawnSync(peerBinary, args, { input, encoding: 'utf8' });
const events = (stdout) => stdout.trim().split('\n').filter(Boolean).map((l) => JSON.parse(l));

test('the command line and the identity file', async (t) => {
  await t.test('--help documents every option the program takes', () => {
    const help = run(['--help']);
    assert.equal(help.status, 0);
    const options = ['--identity', '--new', '--print-bundle', '--relay', '--ca-file', '--peer', '--peer-file',
      '--request', '--accept', '--echo', '--stay', '--tamper', '--help', '--version'];
    for (const option of options) assert.match(help.stdout, new RegExp(`^  ${option}\\b`, 'm'), option);
    // Every tamper kind, and that files are not supported yet.
    for (const kind of ['strip-kemct', 'damage-kemct', 'bad-kempub', 'inject-kempub', 'inject-kemct', 'damage-ct',
      'bad-iv', 'drop-iv', 'far-seq', 'drop']) {
      assert.match(help.stdout, new RegExp(`^ +${kind} `, 'm'), kind);
      assert.equal(run(['--identity', 'x', '--tamper', kind, '--version']).status, 0);
    }
    assert.match(help.stdout, /Files are not supported yet/);
    // And nothing it does not document.
    const wrong = run(['--identity', 'x', '--bogus']);
    assert.deepEqual([wrong.status, wrong.stderr], [2, 'keldorix-peer: unknown option "--bogus" (see --help)\n']);
    assert.equal(run(['--identity', 'x', '--tamper', 'shred']).status, 2);
    assert.equal(run(['--identity', 'x', '--relay', 'http://example.org']).status, 2);
  });

  await t.test('--new makes a file only its owner reads, and never overwrites one', () => {
    const { file, bundle } = newPeerIdentity();
    assert.equal(statSync(file).mode & 0o777, 0o600);
    const text = readFileSync(file, 'utf8');
    assert.match(text, /^keldorix-peer identity 1\np256-private-key: [0-9a-f]{64}\nml-kem-768-seed: [0-9a-f]{128}\n$/);
    const again = run(['--identity', file, '--new']);
    assert.equal(again.status, 1);
    assert.match(again.stderr, /exists already; not overwriting it/);
    assert.equal(readFileSync(file, 'utf8'), text);

    // The identity it reports is the bundle --print-bundle gives, nothing secret beside it.
    const [identity] = events(run(['--identity', file]).stdout);
    assert.deepEqual(Object.keys(identity), ['event', 'nick', 'bundle', 'hint']);
    assert.equal(identity.bundle, bundle);
    const parsed = JSON.parse(bundle);
    assert.deepEqual(Object.keys(parsed), ['ecdh', 'nick', 'mlkem']);
    assert.equal(parsed.nick, identity.nick);
    for (const secret of text.match(/[0-9a-f]{64,}/g)) assert.ok(!identity.bundle.includes(secret));

    chmodSync(file, 0o644);
    const open = run(['--identity', file]);
    assert.equal(open.status, 1);
    assert.match(open.stderr, /may be read or changed by others \(mode 0644\); run chmod 600 on it/);
  });

  await t.test('files that are no identity are refused', () => {
    const dir = scratchDir('peer-files');
    const cases = [
      ['no header', 'p256-private-key: 11\n'],
      ['a short key', `keldorix-peer identity 1\np256-private-key: ${'11'.repeat(31)}\nml-kem-768-seed: ${'22'.repeat(64)}\n`],
      ['a key beyond the group order', `keldorix-peer identity 1\np256-private-key: ${'ff'.repeat(32)}\nml-kem-768-seed: ${'22'.repeat(64)}\n`],
      ['no seed', `keldorix-peer identity 1\np256-private-key: ${'11'.repeat(32)}\n`],
    ];
    for (const [name, text] of cases) {
      const file = join(dir, name.replaceAll(' ', '-'));
      writeFileSync(file, text, { mode: 0o600 });
      const result = run(['--identity', file]);
      assert.equal(result.status, 1, name);
      assert.equal(result.stdout, '', name);
    }
    assert.equal(run(['--identity', join(dir, 'missing')]).status, 1);
  });

  await t.test('without a relay, a conversation by hand: packets out, packets in', () => {
    const a = newPeerIdentity();
    const b = newPeerIdentity();
    const fromA = events(run(['--identity', a.file, '--peer', b.bundle], 'hallo\n\n  daar  \n').stdout);
    const [, connectedA, safetyA, ...packets] = fromA;
    assert.equal(connectedA.event, 'connected');
    assert.deepEqual(packets.map((e) => [e.event, e.seq]), [['packet', 0], ['packet', 1]]);
    // The other side reads them as pasted packets.
    const fromB = events(run(['--identity', b.file, '--peer', a.bundle], packets.map((e) => `${e.packet}\n`).join('')).stdout);
    assert.deepEqual(fromB.find((e) => e.event === 'safety').numbers, safetyA.numbers);
    assert.deepEqual(fromB.filter((e) => e.event === 'message').map((e) => e.text), ['hallo', 'daar']);
    // A bad address is refused in the page's words.
    const bad = run(['--identity', a.file, '--peer', 'geen adres']);
    assert.equal(bad.status, 2);
    assert.deepEqual(events(bad.stdout).at(-1), { event: 'error', text: 'Ongeldig adres. Heb je het volledige adres geplakt?' });
  });
});

// Two peers that talk with each other through `relay` (URL) with `args`.
async function twoPeers(url, args = []) {
  const a = newPeerIdentity();
  const b = newPeerIdentity();
  const peerA = startPeer(a, ['--relay', url, '--peer', b.bundle, '--stay', ...args]);
  const peerB = startPeer(b, ['--relay', url, '--peer', a.bundle, '--stay', ...args]);
  return { peerA, peerB, stop: () => Promise.all([peerA.stop(), peerB.stop()]) };
}

test('over wss:// with a certificate given by --ca-file, and not without it', async (t) => {
  const dir = scratchDir('peer-tls');
  const cert = join(dir, 'cert.pem');
  const key = join(dir, 'key.pem');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-days', '1', '-subj', '/CN=localhost', '-addext', 'subjectAltName=DNS:localhost', '-keyout', key, '-out', cert],
  { stdio: 'ignore' });
  const relay = await startRelay({ args: ['--tls-cert', cert, '--tls-key', key] });
  const url = `wss://localhost:${relay.port}`;
  t.after(() => relay.stop());

  const trusting = await twoPeers(url, ['--ca-file', cert]);
  try {
    await trusting.peerA.waitFor('A online', (e) => e.event === 'relay' && e.state === 'online');
    await trusting.peerB.waitFor('B online', (e) => e.event === 'relay' && e.state === 'online');
    trusting.peerA.say('via tls');
    trusting.peerB.say('terug');
    await trusting.peerB.waitFor('A\'s message at B', (e) => e.event === 'message' && e.text === 'via tls');
    await trusting.peerA.waitFor('B\'s message at A', (e) => e.event === 'message' && e.text === 'terug');
  } finally {
    await trusting.stop();
  }

  const { file } = newPeerIdentity();
  const doubting = startPeer({ file }, ['--relay', url, '--stay']);
  try {
    const closed = await doubting.waitFor('the refused certificate', (e) => e.event === 'relay');
    assert.equal(closed.state, 'offline');
    assert.match(closed.reason, /certificate verify failed/);
  } finally {
    await doubting.stop();
  }
});

test('lines typed while the relay is away go out once it is back', async () => {
  let relay = await startRelay();
  const { port } = relay;
  const { peerA, peerB, stop } = await twoPeers(relay.wsUrl);
  try {
    await peerA.waitFor('A online', (e) => e.event === 'relay' && e.state === 'online');
    await peerB.waitFor('B online', (e) => e.event === 'relay' && e.state === 'online');
    peerA.say('voor');
    await peerB.waitFor('the first message', (e) => e.event === 'message' && e.text === 'voor');

    await relay.stop();
    await peerA.waitFor('A offline', (e) => e.event === 'relay' && e.state === 'offline');
    peerA.say('tijdens 1', 'tijdens 2');
    relay = await startRelay({ port });
    await peerB.waitCount('message', 3);
    assert.deepEqual(peerB.of('message').map((m) => [m.seq, m.text]), [[0, 'voor'], [1, 'tijdens 1'], [2, 'tijdens 2']]);
    assert.deepEqual(peerA.of('sent').map((s) => s.seq), [0, 1, 2]);
    assert.deepEqual([...peerA.of('error'), ...peerB.of('error')], []);
  } finally {
    await stop();
    await relay.stop();
  }
});

test('standard input ending: what was typed is sent, then the peer exits 0', async () => {
  const relay = await startRelay();
  const a = newPeerIdentity();
  const b = newPeerIdentity();
  const listener = startPeer(b, ['--relay', relay.wsUrl, '--peer', a.bundle, '--stay']);
  try {
    await listener.waitFor('B online', (e) => e.event === 'relay' && e.state === 'online');
    const talker = startPeer(a, ['--relay', relay.wsUrl, '--peer', b.bundle]);
    talker.say('een', 'twee');
    talker.endInput();
    assert.deepEqual(await talker.exited, { code: 0, signal: null });
    assert.deepEqual(talker.of('sent').map((s) => s.seq), [0, 1]);
    await listener.waitCount('message', 2);
  } finally {
    await listener.stop();
    await relay.stop();
  }
});
