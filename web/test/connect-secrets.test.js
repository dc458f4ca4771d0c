// The ECDH shared secret and the master secret of a connection attempt are
// wiped whether it succeeds or fails. Every derivation's output is recorded
// (the page's engine reads the platform methods when it loads, so the
// recorder goes in first).
import { test } from 'node:test';
import assert from 'node:assert/strict';

const derived = [];
const proto = Object.getPrototypeOf(crypto.subtle);
const deriveBits = proto.deriveBits;
proto.deriveBits = async function recorded(algorithm, key, length) {
  const bits = await deriveBits.call(this, algorithm, key, length);
  const label = algorithm.name === 'HKDF' ? new TextDecoder().decode(algorithm.info) : algorithm.name;
  derived.push({ label, bytes: new Uint8Array(bits) });
  return bits;
};

const { connectConversation } = await import('../src/core/conversations.js');
const { freshPage, makeIdentity } = await import('./support/peers.js');

const zero = (label) => derived.filter((d) => d.label === label).every((d) => d.bytes.every((b) => b === 0));
const made = (label) => derived.some((d) => d.label === label);

test('shared and master secrets are wiped', async (t) => {
  const me = await makeIdentity();
  const peer = await makeIdentity();
  await t.test('after a connection', async () => {
    freshPage();
    derived.length = 0;
    const { conv } = await connectConversation(peer.bundle, '', me);
    assert.ok(made('ECDH') && made('keldorix-master-v1') && made('keldorix-chat-id-v2'));
    assert.ok(zero('ECDH') && zero('keldorix-master-v1') && zero('keldorix-chat-id-v2'));
    assert.ok(!zero('keldorix-chain-A-v2') && !zero('keldorix-chain-B-v2'), 'the chains are in use');
    assert.ok(conv.sendChainKey.some((b) => b !== 0));
  });
  await t.test('after a failure past the master secret', async () => {
    freshPage();
    derived.length = 0;
    const broken = { myKP: { privateKey: me.myKP.privateKey, publicKey: null }, myMLK: null };
    await assert.rejects(connectConversation(peer.bundle, '', broken));
    assert.ok(made('ECDH') && made('keldorix-master-v1'));
    assert.ok(zero('ECDH') && zero('keldorix-master-v1'));
  });
});
