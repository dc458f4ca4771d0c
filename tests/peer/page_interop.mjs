// The peer's protocol library (through page_interop_tool) and the page's own
// modules, run in Node, as the two sides of one conversation: the same
// identity facts from the same keys, the same conversation from both ends,
// twenty messages each way with KEM steps crossing in transit, and the same
// refusal, in the same words, for the same damaged packet in either direction.
// usage: node page_interop.mjs <page_interop_tool>
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createECDH } from 'node:crypto';
import { createInterface } from 'node:readline';
import { DECRYPT_FAILED, b2h, getML, h2b, sha256 } from '../../web/src/core/engine.js';
import { connectConversation, keysAsNumber, parseAddress } from '../../web/src/core/conversations.js';
import { nickFromHash } from '../../web/src/core/identity.js';
import {
  ALREADY_READ, BAD_IV, BAD_KEM_PUB, KEM_FAILED, KEM_MISPLACED, MAX_SKIP, MISSING_INFO, TOO_FAR_AHEAD,
  decryptPacket, kemMissing,
} from '../../web/src/core/packets.js';
import { INVALID_ADDRESS } from '../../web/src/core/p256.js';
import { freshPage, read, received, send } from '../../web/test/support/peers.js';

const [toolPath] = process.argv.slice(2);
if (!toolPath) throw new Error('usage: node page_interop.mjs <page_interop_tool>');

// The peer library behind one process: one request, one answer line.
function startTool() {
  const child = spawn(toolPath, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = createInterface({ input: child.stdout });
  const waiting = [];
  lines.on('line', (line) => waiting.shift()(JSON.parse(line)));
  return {
    call: (request) => new Promise((resolve) => {
      waiting.push(resolve);
      child.stdin.write(`${JSON.stringify(request)}\n`);
    }),
    close: () => child.stdin.end(),
  };
}

// Fixed keys: two scalars below the group order and two ML-KEM seeds (d ‖ z).
const SCALAR_A = '1a2b3c4d5e6f708192a3b4c5d6e7f8091a2b3c4d5e6f708192a3b4c5d6e7f809';
const SCALAR_B = '7f6e5d4c3b2a19080f1e2d3c4b5a69788796a5b4c3d2e1f00112233445566778';
const SEED_A = '00'.repeat(32) + '11'.repeat(32);
const SEED_B = 'a5'.repeat(32) + '5a'.repeat(32);

const P256 = { name: 'ECDH', namedCurve: 'P-256' };
const b64u = (bytes) => Buffer.from(bytes).toString('base64url');

// An identity as the page holds one (its key objects and ML-KEM pair), made
// from a fixed scalar and seed; the bundle in the page's member order.
async function pageIdentity(scalarHex, seedHex) {
  const ecdh = createECDH('prime256v1');
  ecdh.setPrivateKey(Buffer.from(scalarHex, 'hex'));
  const raw = new Uint8Array(ecdh.getPublicKey());
  const jwk = { kty: 'EC', crv: 'P-256', d: b64u(h2b(scalarHex)), x: b64u(raw.subarray(1, 33)), y: b64u(raw.subarray(33)) };
  const privateKey = await crypto.subtle.importKey('jwk', jwk, P256, false, ['deriveBits']);
  const publicKey = await crypto.subtle.importKey('raw', raw, P256, true, []);
  const myMLK = getML().keygen(h2b(seedHex));
  const hash = await sha256(raw);
  const nick = nickFromHash(hash);
  const bundle = JSON.stringify({ ecdh: b2h(raw), nick, mlkem: b2h(myMLK.publicKey) });
  return { myKP: { publicKey, privateKey }, myMLK, raw, nick, hint: b2h(hash.subarray(0, 8)), bundle };
}

const tool = startTool();
after(() => tool.close());

// A page conversation (side B) and the tool's (side A) with each other.
async function pair() {
  freshPage();
  const idB = await pageIdentity(SCALAR_B, SEED_B);
  const toolId = await tool.call({ op: 'identity', scalar: SCALAR_A, seed: SEED_A });
  const { conv: B, initiator } = await connectConversation(toolId.bundle, '', idB);
  const A = await tool.call({ op: 'connect', address: idB.bundle });
  return { A, B, idB, toolId, pageInitiates: initiator };
}

const toolSend = async (text) => JSON.parse((await tool.call({ op: 'send', text })).packet);
const toolRead = (packet, relay = false) => tool.call({ op: 'read', packet, relay });
// The page's reading of a packet: 'shown', 'dropped' or its refusal text.
const pageRead = (conv, packet) => read(conv, packet).then((shown) => (shown ? 'shown' : 'dropped'), (e) => e.message);
const toolOutcome = (r) => r.error ?? r.outcome;

test('the same identity facts from the same keys', async () => {
  for (const [scalar, seed] of [[SCALAR_A, SEED_A], [SCALAR_B, SEED_B]]) {
    const page = await pageIdentity(scalar, seed);
    const peer = await tool.call({ op: 'identity', scalar, seed });
    assert.deepEqual(peer, { nick: page.nick, hint: page.hint, bundle: page.bundle });
  }
});

test('both ends derive the same conversation', async () => {
  const { A, B, pageInitiates } = await pair();
  assert.equal(A.chatId, B.chatId);
  assert.deepEqual(A.safetyNums, B.safetyNums);
  assert.equal(A.sendChainKey, b2h(B.recvChainKey));
  assert.equal(A.recvChainKey, b2h(B.sendChainKey));
  assert.notEqual(A.initiator, pageInitiates);
  assert.equal(A.kxType, B.kxType);
});

test('addresses read alike: forms, names, the request bundle and refusals', async () => {
  const idB = await pageIdentity(SCALAR_B, SEED_B);
  await tool.call({ op: 'identity', scalar: SCALAR_A, seed: SEED_A });
  const { ecdh, mlkem } = JSON.parse(idB.bundle);
  const spaced = `${ecdh.slice(0, 40)} \n ${ecdh.slice(40)}`;
  const addresses = [
    idB.bundle,
    ecdh,
    ecdh.toUpperCase(),
    spaced,
    `\u00a0${ecdh}\u2003`,
    keysAsNumber(ecdh, mlkem),
    keysAsNumber(ecdh),
    JSON.stringify({ ecdh: spaced, nick: 'Iemand', mlkem: `ffff${mlkem.slice(4)}` }),
    JSON.stringify({ ecdh, nick: 'naam met $', extra: 1 }),
    JSON.stringify({ nick: 'x' }),
    JSON.stringify({ ecdh: 5 }),
    JSON.stringify(ecdh),
    `04${'00'.repeat(64)}`,
    `${ecdh.slice(0, 128)}`,
    '',
    '[]',
    '1'.repeat(200),
  ];
  for (const address of addresses) {
    let page;
    try {
      const p = parseAddress(address);
      page = { requestBundle: p.requestBundle, name: p.named ? nickFromHash(await sha256(p.key)) : 'Amice 1' };
    } catch (e) {
      page = { error: e.message };
    }
    const peer = await tool.call({ op: 'connect', address });
    const got = peer.error ? { error: peer.error } : { requestBundle: peer.requestBundle, name: peer.name };
    assert.deepEqual(got, page, address.slice(0, 60));
  }
  assert.equal((await tool.call({ op: 'connect', address: '' })).error, INVALID_ADDRESS);
});

test('twenty messages each way with KEM steps crossing in transit', async () => {
  const { B } = await pair();
  const toolGot = [];
  const fromA = [];
  for (let i = 0; i < 20; i++) {
    // Both send before either reads: the KEM packets 8 and 16 cross.
    fromA.push(await toolSend(`a${i} ✓`));
    const fromB = await send(B, `b${i} ✓`);
    assert.equal(await pageRead(B, fromA[i]), 'shown');
    toolGot.push(await toolRead(fromB));
  }
  assert.deepEqual(received(B), Array.from({ length: 20 }, (_, i) => `a${i} ✓`));
  assert.deepEqual(toolGot.map((r) => r.text), Array.from({ length: 20 }, (_, i) => `b${i} ✓`));
  // A KEM secret protects the keys after the first step, on both ends alike.
  const pageMarks = B.msgs.filter((m) => m.dir === 'recv').map((m) => m.data.pq);
  assert.deepEqual(toolGot.map((r) => r.pq), pageMarks);
  assert.deepEqual(pageMarks.flatMap((pq, i) => (pq ? [i] : [])), Array.from({ length: 11 }, (_, i) => i + 9));
  const state = await tool.call({ op: 'state' });
  assert.deepEqual([state.kemCnt, B.kemCnt], [4, 4]);
  assert.deepEqual([state.kxType, B.kxType], [B.kxType, 'ECDH P-256 + ML-KEM-768']);
  assert.equal(state.recvChainKey, b2h(B.sendChainKey));
  assert.equal(state.peerMLKEM, b2h(B.myRatchetKEM.publicKey));
  assert.equal(B.peerMLKEM, fromA[16].kemPub);
});

const flip = (hex, at) => `${hex.slice(0, at)}${hex[at] === '0' ? '1' : '0'}${hex.slice(at + 1)}`;

// Each damage applied to a packet of either side once both have read up to
// `at`; both readers must answer alike, and as the page's text says.
const DAMAGES = [
  ['one hex digit of ct', 3, (ps) => ({ ...ps[3], ct: flip(ps[3].ct, 10) }), DECRYPT_FAILED],
  ['the tag', 3, (ps) => ({ ...ps[3], ct: flip(ps[3].ct, ps[3].ct.length - 1) }), DECRYPT_FAILED],
  ['type changed', 3, (ps) => ({ ...ps[3], type: 'file' }), DECRYPT_FAILED],
  ['seq changed', 3, (ps) => ({ ...ps[3], seq: 4 }), DECRYPT_FAILED],
  ['ct of one digit', 3, (ps) => ({ ...ps[3], ct: 'a' }), DECRYPT_FAILED],
  ['no iv', 3, (ps) => ({ ...ps[3], iv: undefined }), MISSING_INFO],
  ['empty ct', 3, (ps) => ({ ...ps[3], ct: '' }), MISSING_INFO],
  ['no seq', 3, (ps) => ({ ...ps[3], seq: undefined }), MISSING_INFO],
  ['seq as text', 3, (ps) => ({ ...ps[3], seq: '3' }), MISSING_INFO],
  ['negative seq', 3, (ps) => ({ ...ps[3], seq: -1 }), MISSING_INFO],
  ['fractional seq', 3, (ps) => ({ ...ps[3], seq: 3.5 }), MISSING_INFO],
  ['type that is no text', 3, (ps) => ({ ...ps[3], type: 7 }), MISSING_INFO],
  ['iv in capitals', 3, (ps) => ({ ...ps[3], iv: ps[3].iv.toUpperCase() }), BAD_IV],
  ['iv one digit short', 3, (ps) => ({ ...ps[3], iv: ps[3].iv.slice(1) }), BAD_IV],
  [`more than ${MAX_SKIP} ahead`, 3, (ps) => ({ ...ps[3], seq: 3 + MAX_SKIP + 1 }), TOO_FAR_AHEAD],
  ['kemCt on a packet between steps', 3, (ps) => ({ ...ps[3], kemCt: ps[8].kemCt }), KEM_MISPLACED],
  ['kemPub on a packet between steps', 3, (ps) => ({ ...ps[3], kemPub: ps[8].kemPub }), KEM_MISPLACED],
  ['kemPub on packet 0', 3, (ps) => ({ ...ps[0], kemPub: ps[8].kemPub }), KEM_MISPLACED],
  ['a position read before', 3, (ps) => ps[1], 'dropped'],
  ['the KEM packet overtaken', 8, (ps) => ps[9], kemMissing(8)],
  ['kemPub not reduced modulo q', 8, (ps) => ({ ...ps[8], kemPub: `ffff${ps[8].kemPub.slice(4)}` }), BAD_KEM_PUB],
  ['kemPub that is no text', 8, (ps) => ({ ...ps[8], kemPub: 5 }), BAD_KEM_PUB],
  ['a damaged kemCt', 8, (ps) => ({ ...ps[8], kemCt: flip(ps[8].kemCt, 40) }), KEM_FAILED],
  ['a kemCt cut short', 8, (ps) => ({ ...ps[8], kemCt: ps[8].kemCt.slice(2) }), KEM_FAILED],
];

// Ten packets each way, made before anything is read.
async function tenEach(B) {
  const fromA = [];
  const fromB = [];
  for (let i = 0; i < 10; i++) {
    fromA.push(await toolSend(`a${i}`));
    fromB.push(await send(B, `b${i}`));
  }
  return { fromA, fromB };
}

test('the same refusal for the same damage, in either direction', async (t) => {
  const { B } = await pair();
  const { fromA, fromB } = await tenEach(B);
  const readUpTo = async (n) => {
    for (let i = B.recvSeq; i < n; i++) assert.equal(await pageRead(B, fromA[i]), 'shown');
    const { recvSeq } = await tool.call({ op: 'state' });
    for (let i = recvSeq; i < n; i++) assert.equal((await toolRead(fromB[i])).outcome, 'shown');
  };
  for (const [name, at, damage, expected] of DAMAGES) {
    await t.test(name, async () => {
      await readUpTo(at);
      const before = await tool.call({ op: 'state' });
      assert.equal(await pageRead(B, damage(fromA)), expected, 'the page');
      assert.equal(toolOutcome(await toolRead(damage(fromB))), expected, 'the peer');
      assert.deepEqual(await tool.call({ op: 'state' }), before, 'the peer\'s receive state');
    });
  }
  await t.test('afterwards the intact packets read on both ends', async () => {
    await readUpTo(10);
    assert.deepEqual(received(B), fromA.map((_, i) => `a${i}`));
  });
});

test('a packet of an earlier conversation with the same peer', async () => {
  const { B, idB, toolId } = await pair();
  const oldA = await toolSend('oud');
  const oldB = await send(B, 'oud');
  assert.equal(await pageRead(B, oldA), 'shown');
  assert.equal((await toolRead(oldB)).text, 'oud');
  // Both connect afresh: the same keys at the same positions.
  const { conv: again } = await connectConversation(toolId.bundle, '', idB);
  await tool.call({ op: 'connect', address: idB.bundle });
  assert.equal(await pageRead(again, oldA), ALREADY_READ);
  assert.equal(toolOutcome(await toolRead(oldB)), ALREADY_READ);
  // The relay sending it again on a join: silent on both ends.
  const relayed = { ...oldB, replayed: true };
  assert.equal(await decryptPacket(again, { ...oldA, replayed: true }, { fromRelay: true }), false);
  assert.equal((await toolRead(relayed, true)).outcome, 'dropped');
  assert.equal((await tool.call({ op: 'state' })).repCnt, 1);
  assert.equal(again.repCnt, 1);
});

test('a KEM packet whose kemCt was stripped parts the chains on both ends alike', async () => {
  const { B } = await pair();
  const { fromA, fromB } = await tenEach(B);
  const strip = ({ kemCt, ...rest }) => rest;
  const outcomes = { page: [], peer: [] };
  for (let i = 0; i < 10; i++) {
    outcomes.page.push(await pageRead(B, i === 8 ? strip(fromA[8]) : fromA[i]));
    outcomes.peer.push(toolOutcome(await toolRead(i === 8 ? strip(fromB[8]) : fromB[i])));
  }
  assert.deepEqual(outcomes.page, [...Array(9).fill('shown'), DECRYPT_FAILED]);
  assert.deepEqual(outcomes.peer, outcomes.page);
});
