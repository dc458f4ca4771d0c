// Packets between two simulated peers: the packet text, what is dropped in
// silence, what fails and what it leaves behind, KEM steps and the key each
// side decapsulates with, and conversations that end while work is under way.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { DECRYPT_FAILED, b2h, getML, hkdf, kemKeygen, setML } from '../src/core/engine.js';
import {
  KEM_KEEP_SENT, KX_CLASSIC, KX_HYBRID, KX_IN, KX_OUT, KX_PENDING, addRatchetKey, connectConversation, convs,
  endConversation, newConv,
} from '../src/core/conversations.js';
import {
  ALREADY_READ, BAD_FILE, BAD_IV, BAD_KEM_PUB, KEM_FAILED, KEM_KEY_GONE, KEM_MISPLACED, MAX_SKIP, MISSING_INFO,
  FRESH, NO_RECV_CHAIN, NO_SEND_CHAIN, TOO_FAR_AHEAD, decryptPacket, encPayload, enqueueRead, kemMissing,
} from '../src/core/packets.js';
import { now } from '../src/core/format.js';
import { NDB, openStore } from '../src/core/store.js';
import { on } from '../src/core/events.js';
import { connectPair, freshPage, isZero, read, receiveState, received, send } from './support/peers.js';

const ML = getML();

// The conversations whose counters were told to have changed, in order.
const told = [];
on('conversation', (conv) => told.push(conv));

const sendMany = async (conv, n, prefix = 'm') => {
  const out = [];
  for (let i = 0; i < n; i++) out.push(await send(conv, `${prefix}${conv.sendSeq}`));
  return out;
};
const readAll = async (conv, packets) => {
  for (const p of packets) await read(conv, p);
};
const flipHex = (hex, at) => hex.slice(0, at) + (hex[at] === '0' ? '1' : '0') + hex.slice(at + 1);
const sentRecords = (conv) => conv.msgs.filter((m) => m.dir === 'sent').map((m) => m.data);
const recvRecords = (conv) => conv.msgs.filter((m) => m.dir === 'recv').map((m) => m.data);
// The invariant everything rests on: what one side sends with, the other reads with.
const inStep = (from, to) => b2h(from.sendChainKey) === b2h(to.recvChainKey) && from.sendSeq === to.recvSeq;

test('a message crosses', async (t) => {
  const { A, B } = await connectPair();
  const p = await send(A, 'hallo amice');
  await t.test('packet members in order, sizes padded to 32-byte blocks', () => {
    assert.deepEqual(Object.keys(p), ['v', 'type', 'seq', 'iv', 'ct', 'caps']);
    assert.equal(p.caps, 1);
    assert.deepEqual([p.v, p.type, p.seq, p.iv.length], ['keldorix-v2', 'text', 0, 24]);
  });
  await t.test('records and counters on both sides', async () => {
    assert.equal(await read(B, p), true);
    const [sent] = sentRecords(A);
    assert.deepEqual(Object.keys(sent), ['type', 'payload', 't', 'pkt', 'seq', 'pq', 'at', 'ttl', 'state']);
    assert.deepEqual([JSON.parse(sent.pkt), sent.payload, sent.state, sent.pq], [p, 'hallo amice', 'wait', false]);
    assert.match(sent.t, /^\d\d:\d\d$/);
    const [got] = recvRecords(B);
    assert.deepEqual(Object.keys(got), ['text', 't', 'late', 'ttl', 'seq', 'pq']);
    // The first text goes bare: A does not know yet that B reads more.
    assert.deepEqual([got.text, got.seq, got.pq, got.late], ['hallo amice', 0, false, true]);
    assert.deepEqual([A.sendSeq, A.tagsCnt, B.recvSeq, B.tagsCnt], [1, 1, 1, 1]);
    assert.ok(inStep(A, B));
  });
  await t.test('31 bytes give 48 bytes of ciphertext, 32 give 80', async () => {
    assert.equal((await send(A, 'x'.repeat(31))).ct.length, 96);
    assert.equal((await send(A, 'é'.repeat(16))).ct.length, 160);
  });
});

test('five sends started at once leave in order and all read', async () => {
  const { A, B } = await connectPair();
  const results = await Promise.all([0, 1, 2, 3, 4].map((i) => encPayload(A, `snel ${i}`)));
  assert.deepEqual(results.map((r) => r.packet.seq), [0, 1, 2, 3, 4]);
  await readAll(B, results.map((r) => r.packet));
  assert.deepEqual(received(B), ['snel 0', 'snel 1', 'snel 2', 'snel 3', 'snel 4']);
});

test('reads started at once run one after another', async () => {
  const { A, B } = await connectPair();
  const [p0, p1, p2] = await sendMany(A, 3);
  const outcomes = await Promise.allSettled([read(B, p0), read(B, { ...p1, ct: 'zz' }), read(B, p1), read(B, p2), read(B, p0)]);
  assert.deepEqual(outcomes.map((o) => o.value ?? o.reason.message), [true, DECRYPT_FAILED, true, true, false]);
  assert.deepEqual(received(B), ['m0', 'm1', 'm2']);
});

test('packets dropped in silence', async (t) => {
  await t.test('the same packet twice', async () => {
    const { A, B } = await connectPair();
    const [p] = await sendMany(A, 1);
    assert.equal(await read(B, p), true);
    assert.equal(await read(B, p), false);
    assert.deepEqual([received(B).length, B.repCnt], [1, 0]);
  });
  await t.test('packet 5 before 4: 5 shows, 4 is passed over for good', async () => {
    const { A, B } = await connectPair();
    const ps = await sendMany(A, 6);
    await readAll(B, ps.slice(0, 4));
    assert.equal(await read(B, ps[5]), true);
    assert.equal(await read(B, ps[4]), false);
    assert.deepEqual(received(B), ['m0', 'm1', 'm2', 'm3', 'm5']);
  });
  await t.test('a relay repeat of a packet read in an earlier conversation', async () => {
    const { A, B, idA, idB } = await connectPair();
    const [p] = await sendMany(A, 1);
    await read(B, p);
    const { conv: again } = await connectConversation(idA.bundle, '', idB);
    const fromRelay = enqueueRead(again, () => decryptPacket(again, { ...p, replayed: true }, { fromRelay: true }));
    assert.equal(await fromRelay, false);
    assert.equal(again.repCnt, 0);
  });
});

test('failures leave the receive state as it was', async (t) => {
  const { A, B } = await connectPair();
  const ps = await sendMany(A, 9); // packet 8 carries a KEM step
  await readAll(B, ps.slice(0, 3));
  const p = ps[3];
  const cases = [
    ['one damaged hex digit in ct', { ...p, ct: flipHex(p.ct, 10) }, DECRYPT_FAILED],
    ['damaged tag', { ...p, ct: flipHex(p.ct, p.ct.length - 1) }, DECRYPT_FAILED],
    ['type changed', { ...p, type: 'file' }, DECRYPT_FAILED],
    ['seq changed', { ...p, seq: 4 }, DECRYPT_FAILED],
    ['iv changed', { ...p, iv: flipHex(p.iv, 23) }, DECRYPT_FAILED],
    ['no iv', { ...p, iv: undefined }, MISSING_INFO],
    ['empty ct', { ...p, ct: '' }, MISSING_INFO],
    ['no seq', { ...p, seq: undefined }, MISSING_INFO],
    ['seq as text', { ...p, seq: '3' }, MISSING_INFO],
    ['negative seq', { ...p, seq: -1 }, MISSING_INFO],
    ['fractional seq', { ...p, seq: 3.5 }, MISSING_INFO],
    ['type that is not text', { ...p, type: 7 }, MISSING_INFO],
    ['ct that is not text', { ...p, ct: 12 }, MISSING_INFO],
    [`more than ${MAX_SKIP} positions ahead`, { ...p, seq: B.recvSeq + MAX_SKIP + 1 }, TOO_FAR_AHEAD],
    ['seq far beyond any bound', { ...p, seq: Number.MAX_SAFE_INTEGER }, TOO_FAR_AHEAD],
    ['iv in capitals', { ...p, iv: p.iv.toUpperCase() }, BAD_IV],
    ['iv with white space', { ...p, iv: `${p.iv.slice(0, 12)} ${p.iv.slice(12)}` }, BAD_IV],
    ['iv one digit short', { ...p, iv: p.iv.slice(1) }, BAD_IV],
    // A valid kemCt (to this side's own key) laid on a packet between KEM steps.
    ['kemCt on a packet between KEM steps', { ...p, kemCt: ps[8].kemCt }, KEM_MISPLACED],
    ['kemCt on packet 0', { ...ps[0], kemCt: ps[8].kemCt }, KEM_MISPLACED],
    ['KEM packet with a damaged kemCt', { ...ps[8], kemCt: flipHex(ps[8].kemCt, 40) }, KEM_FAILED],
    ['KEM packet with a kemCt cut short', { ...ps[8], kemCt: ps[8].kemCt.slice(2) }, KEM_FAILED],
    // A kemPub only where the sender makes one: a relay's key laid on any
    // other packet would make our next step encapsulate to the relay.
    ['kemPub on a packet between KEM steps', { ...p, kemPub: ps[8].kemPub }, KEM_MISPLACED],
    ['kemPub on packet 0', { ...ps[0], kemPub: ps[8].kemPub }, KEM_MISPLACED],
    // Keys our next step could not encapsulate to.
    ['kemPub not reduced modulo q', { ...ps[8], kemPub: `ffff${ps[8].kemPub.slice(4)}` }, BAD_KEM_PUB],
    ['kemPub one byte short', { ...ps[8], kemPub: ps[8].kemPub.slice(2) }, BAD_KEM_PUB],
    ['kemPub that is no text', { ...ps[8], kemPub: 5 }, BAD_KEM_PUB],
  ];
  for (const [name, packet, text] of cases) {
    await t.test(name, async () => {
      const before = receiveState(B);
      await assert.rejects(read(B, packet), { message: text });
      assert.deepEqual(receiveState(B), before);
    });
  }
  await t.test('afterwards the intact packets read, the KEM step included', async () => {
    await readAll(B, ps.slice(3));
    assert.deepEqual(received(B), ps.map((_, i) => `m${i}`));
    assert.ok(inStep(A, B));
  });
  await t.test('a conversation without a receive chain', async () => {
    const bare = newConv(5, 'x');
    convs.push(bare);
    await assert.rejects(decryptPacket(bare, p), { message: NO_RECV_CHAIN });
  });
});

test('a packet exactly at the bound is read', async () => {
  // Without KEM steps, so that passing over positions keeps the chains together.
  const { A, B } = await connectPair({ b: { mlkem: false } });
  // The sender's chain walked to the far position, as plain sends walk it.
  for (let i = 0; i < MAX_SKIP; i++) {
    const next = await hkdf(A.sendChainKey, 'chain');
    A.sendChainKey.fill(0);
    A.sendChainKey = next;
  }
  A.sendSeq = MAX_SKIP;
  const last = await send(A, 'ver weg');
  assert.equal(await read(B, last), true);
  assert.deepEqual(received(B), ['ver weg']);
  assert.ok(inStep(A, B));
});

test('a packet read in an earlier conversation with the same peer', async (t) => {
  const cases = [
    ['with the stored log', () => {}],
    ['with storage refused: known for the rest of the page', () => openStore(undefined)],
  ];
  for (const [name, storage] of cases) {
    await t.test(name, async () => {
      const { A, B, idA, idB } = await connectPair();
      storage();
      const [p] = await sendMany(A, 1);
      await read(B, p);
      const { conv: again } = await connectConversation(idA.bundle, '', idB);
      told.length = 0;
      await assert.rejects(read(again, p), { message: ALREADY_READ });
      assert.deepEqual([again.repCnt, again.recvSeq, received(again).length], [1, 0, 0]);
      assert.deepEqual(told, [again]);
    });
  }
  await t.test('pasted by hand with a relay mark, or re-spelled: still refused', async () => {
    const { A, B, idA, idB } = await connectPair();
    const old = await sendMany(A, 2);
    await readAll(B, old);
    const { conv: again } = await connectConversation(idA.bundle, '', idB);
    const { conv: A2 } = await connectConversation(idB.bundle, '', idA);
    const cases = [
      [{ ...old[1], replayed: true }, ALREADY_READ],
      [{ ...old[1], iv: old[1].iv.toUpperCase() }, BAD_IV],
      [{ ...old[1], iv: ` ${old[1].iv}` }, BAD_IV],
    ];
    for (const [packet, text] of cases) await assert.rejects(read(again, packet), { message: text });
    assert.equal(again.recvSeq, 0);
    // The peer's real packets of the new conversation still arrive.
    await readAll(again, await sendMany(A2, 2, 'nieuw'));
    assert.deepEqual(received(again), ['nieuw0', 'nieuw1']);
  });
  await t.test('the stored log holds the key of every packet read', async () => {
    const { A, B } = await connectPair();
    const [p0, p1] = await sendMany(A, 2);
    await read(B, p1);
    assert.equal(await NDB.has(`r:1:${p1.iv.slice(0, 8)}`), true);
    assert.equal(await NDB.has(`r:0:${p0.iv.slice(0, 8)}`), false, 'passed over, not read');
  });
});

test('files and other types', async (t) => {
  const { A, B } = await connectPair();
  await t.test('a file packet gives a file record without a post-quantum mark', async () => {
    const meta = { name: 'a.txt', mime: 'text/plain', size: 3, data: 'YWJj' };
    const p = await send(A, meta, 'file');
    assert.equal(p.type, 'file');
    await read(B, p);
    const [got] = recvRecords(B);
    assert.deepEqual(Object.keys(got), ['type', 'meta', 'seq', 't', 'late', 'ttl']);
    // The file's payload carries its send time too; readers of old ignore it.
    const { at, ...rest } = got.meta;
    assert.deepEqual([got.type, rest, got.seq, got.late], ['file', meta, 0, false]);
    assert.equal(sentRecords(A)[0].at, at);
  });
  await t.test('another type whose content is no file payload fails after the state moved on', async () => {
    const p = await send(A, 'geen object', 'foto');
    await assert.rejects(read(B, p), { message: BAD_FILE });
    assert.equal(B.recvSeq, 2);
    assert.ok(inStep(A, B));
  });
});

test('the packet is offered once, with its record, which waits until the relay takes it', async () => {
  const { A } = await connectPair();
  const offered = [];
  told.length = 0;
  const sent = await encPayload(A, 'via relay', 'text', (packet, record) => offered.push([packet, record]));
  assert.deepEqual(offered, [[sent.packet, sent.record]]);
  assert.equal(sent.record.data.state, 'wait');
  assert.deepEqual(told, [A], 'its counters told');
});

// Self-destruct timers (a minute or more) are kept to be run by the test;
// shorter ones (the store's) run as they are.
function holdSelfDestruct(t) {
  const timeout = globalThis.setTimeout;
  const later = [];
  t.mock.method(globalThis, 'setTimeout', (fn, ms, ...rest) => (ms >= 60000 ? later.push([ms, fn]) : timeout(fn, ms, ...rest)));
  return later;
}

test('inside a message: its send time and self-destruct minutes, for a peer that reads them', async (t) => {
  await t.test('texts go bare until a packet of the peer says it reads more; then the sender\'s time shows', async () => {
    const { A, B } = await connectPair();
    await read(B, await send(A, 'eerst'));
    assert.deepEqual([A.caps, B.caps], [undefined, true]);
    const p = await send(B, 'antwoord');
    await read(A, p);
    const [got] = recvRecords(A);
    const { at } = sentRecords(B)[0];
    assert.deepEqual([got.text, got.late, got.t], ['antwoord', false, now(new Date(at))]);
    // The first one, bare, says only when it was read.
    assert.equal(recvRecords(B)[0].late, true);
  });
  await t.test('the minutes take the received copy too', async (t) => {
    const later = holdSelfDestruct(t);
    const { A, B } = await connectPair();
    await read(B, await send(A, 'hoi'));
    await read(A, await send(B, 'hallo'));
    B.destructTimer = 5;
    await read(A, await send(B, 'geheim'));
    assert.deepEqual(recvRecords(A).map((r) => [r.text, r.ttl]), [['hallo', 0], ['geheim', 5]]);
    assert.deepEqual(later.map(([ms]) => ms), [5 * 60000, 5 * 60000]);
    for (const [, fn] of later) fn();
    assert.deepEqual(received(A), ['hallo']);
    assert.deepEqual(B.msgs.filter((m) => m.dir === 'sent').map((m) => m.data.payload), ['hallo']);
    assert.deepEqual(received(B), ['hoi']);
  });
  await t.test('to a peer that reads only bare texts, the text goes bare', async (t) => {
    holdSelfDestruct(t);
    const { A, B } = await connectPair();
    A.caps = undefined;
    A.destructTimer = 10;
    const p = await send(A, 'kort');
    await read(B, p);
    assert.deepEqual(recvRecords(B).map((r) => [r.text, r.ttl, r.late]), [['kort', 0, true]]);
  });
});

test('positions passed over are told as missing messages', async () => {
  const { A, B } = await connectPair();
  const ps = await sendMany(A, 6);
  await read(B, ps[0]);
  await read(B, ps[3]);
  await read(B, ps[5]);
  assert.deepEqual(B.msgs.map((m) => m.data.text), ['m0', '2 berichten ontbreken', 'm3', '1 bericht ontbreekt', 'm5']);
});

test('a packet from the relay below the read position that was never read: the peer started over', async () => {
  const { A, B, idA, idB } = await connectPair();
  for (const p of await sendMany(A, 3)) await read(B, p);
  // A's page starts over: a new conversation with the same keys, from 0.
  endConversation(A);
  const { conv: again } = await connectConversation(idB.bundle, '', idA);
  const [first] = await sendMany(again, 1);
  const fromRelay = (packet) => enqueueRead(B, () => decryptPacket(B, packet, { fromRelay: true }));
  assert.equal(await fromRelay(first), FRESH);
  // Not so: a relay repeat, a packet pasted by hand, one read before.
  assert.equal(await fromRelay({ ...first, replayed: true }), false);
  assert.equal(await read(B, first), false);
  assert.equal(await fromRelay(JSON.parse(A.msgs.find((m) => m.dir === 'sent').data.pkt)), false);
  assert.equal(B.recvSeq, 3);
});

test('sending without a send chain', async () => {
  freshPage();
  const bare = newConv(7, 'x');
  convs.push(bare);
  await assert.rejects(encPayload(bare, 'hoi'), { message: NO_SEND_CHAIN });
  assert.deepEqual(bare.msgs.map(({ dir, data }) => ({ dir, data })), [{ dir: 'sys', data: { text: `⛔ Fout: ${NO_SEND_CHAIN}` } }]);
});

// ---- KEM steps -----------------------------------------------------------------

test('KEM steps every eighth packet', async (t) => {
  await t.test('packets 8 and 16 carry them, and both sides count them', async () => {
    const { A, B } = await connectPair();
    const ps = await sendMany(A, 17);
    ps.forEach((p, i) => {
      const kem = i === 8 || i === 16;
      assert.equal('kemCt' in p, kem, `kemCt at ${i}`);
      assert.equal('kemPub' in p, kem, `kemPub at ${i}`);
      if (kem) assert.deepEqual(Object.keys(p).slice(5), ['kemCt', 'kemPub', 'caps']);
      if (kem) assert.deepEqual([p.kemCt.length, p.kemPub.length], [2176, 2368]);
    });
    await readAll(B, ps);
    assert.deepEqual([A.kemCnt, B.kemCnt], [2, 2]);
    // The mark goes on the packets whose keys a KEM secret protects: those
    // after the first step, not the one that carries it.
    const protectedOnes = [9, 10, 11, 12, 13, 14, 15, 16];
    assert.deepEqual(sentRecords(A).map((r) => r.pq).flatMap((pq, i) => (pq ? [i] : [])), protectedOnes);
    assert.deepEqual(recvRecords(B).map((r) => r.pq).flatMap((pq, i) => (pq ? [i] : [])), protectedOnes);
    assert.equal(B.peerMLKEM, ps[16].kemPub);
    assert.equal(b2h(A.myRatchetKEM.publicKey), ps[16].kemPub);
    assert.ok(inStep(A, B));
  });
  await t.test('without the peer ML-KEM key none is ever made', async () => {
    const { A, B } = await connectPair({ b: { mlkem: false } });
    const ps = await sendMany(A, 17);
    assert.ok(ps.every((p) => !('kemCt' in p) && !('kemPub' in p)));
    await readAll(B, ps);
    assert.ok(inStep(A, B));
  });
  await t.test('a side without an ML-KEM identity still ratchets once it has the peer key', async () => {
    const { A, B } = await connectPair({ b: { mlkem: false } });
    const fromB = await sendMany(B, 9); // to A's identity key, with B's first ratchet key
    assert.ok(fromB[8].kemCt && fromB[8].kemPub);
    await readAll(A, fromB);
    assert.equal(A.peerMLKEM, fromB[8].kemPub);
    const fromA = await sendMany(A, 9);
    assert.ok(fromA[8].kemCt);
    await readAll(B, fromA);
    assert.deepEqual([A.kemCnt, B.kemCnt], [2, 2]);
    assert.ok(inStep(A, B) && inStep(B, A));
  });
  await t.test('the sender lacks ML-KEM at that moment: no KEM members', async () => {
    const { A, B } = await connectPair();
    const ps = await sendMany(A, 8);
    setML(null);
    ps.push(await send(A, 'klassiek'));
    setML(ML);
    assert.ok(!('kemCt' in ps[8]) && !('kemPub' in ps[8]));
    await readAll(B, ps);
    assert.ok(inStep(A, B));
  });
});

test('which key pair the receiver decapsulates with', async (t) => {
  await t.test('KEM steps that cross in transit', async () => {
    const { A, B } = await connectPair();
    for (let round = 0; round < 4; round++) {
      const fromA = await sendMany(A, 8);
      const fromB = await sendMany(B, 8);
      await readAll(B, fromA);
      await readAll(A, fromB);
      assert.ok(inStep(A, B) && inStep(B, A), `round ${round}`);
    }
    assert.deepEqual([A.kemCnt, B.kemCnt], [6, 6]);
  });
  await t.test('one side encapsulates twice to the same key', async () => {
    const { A, B } = await connectPair();
    await readAll(B, await sendMany(A, 17)); // 8 and 16 both to B's identity
    const fromB = await sendMany(B, 9);
    await readAll(A, fromB);
    const onlyPair = B.myRatchetKEM;
    const fromA = await sendMany(A, 16); // 24 and 32 both to B's one ratchet key
    assert.equal(fromA.filter((p) => p.kemCt).length, 2);
    await readAll(B, fromA);
    assert.ok(inStep(A, B));
    assert.deepEqual(B.kemKeys, [onlyPair]);
    assert.ok(!isZero(onlyPair.secretKey));
  });
  await t.test('once the peer used a newer pair, the older ones are wiped', async () => {
    const { A, B } = await connectPair();
    await readAll(A, await sendMany(B, 25)); // B's ratchet pairs at 8, 16 and 24
    const [k1, k2, k3] = B.kemKeys;
    assert.equal(B.kemIdentity, true);
    await readAll(B, await sendMany(A, 9));
    assert.deepEqual(B.kemKeys, [k3]);
    assert.ok(isZero(k1.secretKey) && isZero(k2.secretKey));
    assert.equal(B.kemIdentity, false);
    assert.ok(inStep(A, B));
  });
  await t.test('a peer that read nothing of ours for 33 of our KEM steps still reaches us', async () => {
    const { A, B } = await connectPair();
    await readAll(A, await sendMany(B, 9)); // A now encapsulates to B's first pair
    await sendMany(B, 33 * 8); // B makes that many newer pairs, unread
    const fromA = await sendMany(A, 10);
    await readAll(B, fromA);
    assert.deepEqual(received(B), fromA.map((_, i) => `m${i}`));
    assert.ok(inStep(A, B));
  });
  await t.test('a pair gone past the bound: said so, and the packets after it say why', async () => {
    const { A, B } = await connectPair();
    await readAll(A, await sendMany(B, 9)); // A encapsulates to B's pair of packet 8
    // B's sending has gone on far beyond what it keeps pairs for.
    addRatchetKey(B, kemKeygen(), 8 + KEM_KEEP_SENT);
    const fromA = await sendMany(A, 10);
    await readAll(B, fromA.slice(0, 8));
    const before = receiveState(B);
    await assert.rejects(read(B, fromA[8]), { message: KEM_KEY_GONE });
    await assert.rejects(read(B, fromA[9]), { message: kemMissing(8) });
    assert.deepEqual(receiveState(B), before);
  });
  await t.test('a KEM packet overtaken: the later one is refused, nothing is lost', async () => {
    const { A, B } = await connectPair();
    const ps = await sendMany(A, 10);
    await readAll(B, ps.slice(0, 8));
    await assert.rejects(read(B, ps[9]), { message: kemMissing(8) });
    await readAll(B, [ps[8], ps[9]]);
    assert.deepEqual(received(B), ps.map((_, i) => `m${i}`));
    assert.ok(inStep(A, B));
  });
  await t.test('no ML-KEM here when the KEM packet arrives: refused until it is back', async () => {
    const { A, B } = await connectPair();
    const ps = await sendMany(A, 9);
    await readAll(B, ps.slice(0, 8));
    setML(null);
    await assert.rejects(read(B, ps[8]), { message: KEM_FAILED });
    setML(ML);
    assert.equal(await read(B, ps[8]), true);
    assert.ok(inStep(A, B));
  });
});

test('the key-exchange label follows what protects each direction', async () => {
  const { A, B } = await connectPair();
  const labels = () => [A.kxType, B.kxType];
  assert.deepEqual(labels(), [KX_PENDING, KX_PENDING]);
  const fromA = await sendMany(A, 9);
  assert.deepEqual(labels(), [KX_OUT, KX_PENDING]);
  await readAll(B, fromA);
  assert.deepEqual(labels(), [KX_OUT, KX_IN]);
  await readAll(A, await sendMany(B, 9));
  assert.deepEqual(labels(), [KX_HYBRID, KX_HYBRID]);
  const classical = await connectPair({ b: { mlkem: false } });
  assert.deepEqual([classical.A.kxType, classical.B.kxType], [KX_CLASSIC, KX_CLASSIC]);
});

// ---- what a relay or peer in the middle can try ---------------------------------

test('a kemPub slipped into packet 0 does not steer our KEM steps', async () => {
  const { A, B } = await connectPair();
  const relayKey = kemKeygen();
  const [first] = await sendMany(A, 1);
  await assert.rejects(read(B, { ...first, kemPub: b2h(relayKey.publicKey) }), { message: KEM_MISPLACED });
  assert.equal(await read(B, first), true); // the intact copy
  // B's KEM step still goes to A's own key, so A reads on.
  await readAll(A, await sendMany(B, 10));
  assert.equal(received(A).length, 10);
  assert.ok(inStep(B, A));
});

test('a refused kemPub refuses its packet instead of ending the KEM steps', async () => {
  const { A, B } = await connectPair();
  const ps = await sendMany(A, 9);
  await readAll(B, ps.slice(0, 8));
  const unreduced = { ...ps[8], kemPub: `ffff${ps[8].kemPub.slice(4)}` };
  await assert.rejects(read(B, unreduced), { message: BAD_KEM_PUB });
  assert.equal(await read(B, ps[8]), true);
  // B's own KEM steps go on, to the key A really sent.
  const fromB = await sendMany(B, 9);
  assert.ok(fromB[8].kemCt);
  await readAll(A, fromB);
  assert.ok(inStep(B, A));
});

test('junk under the key of a packet read before is no replay', async () => {
  const { A, B, idA, idB } = await connectPair();
  const [p] = await sendMany(A, 1);
  await read(B, p);
  const { conv: again } = await connectConversation(idA.bundle, '', idB);
  await assert.rejects(read(again, { ...p, ct: flipHex(p.ct, 10) }), { message: DECRYPT_FAILED });
  assert.equal(again.repCnt, 0);
  await assert.rejects(read(again, p), { message: ALREADY_READ });
  assert.equal(again.repCnt, 1);
});

test('the UTF-8 copy of a message is wiped once it is sealed', async () => {
  const { A } = await connectPair();
  const encode = TextEncoder.prototype.encode;
  const made = [];
  TextEncoder.prototype.encode = function spy(text) {
    const out = encode.call(this, text);
    if (text === 'geheim bericht') made.push(out);
    return out;
  };
  try {
    await send(A, 'geheim bericht');
  } finally {
    TextEncoder.prototype.encode = encode;
  }
  assert.equal(made.length, 1);
  assert.ok(isZero(made[0]));
});

// ---- a conversation that ends while work is under way ------------------------------

// Ends the conversation after `ticks` turns of the event loop, whatever the
// operation is doing then. Tried at every turn until the operation finishes
// first: at no point may it use the wiped keys, put fresh ones back or add
// a record.
async function endAtEveryTurn(t, name, prepare) {
  for (let ticks = 0; ticks < 400; ticks++) {
    const { conv, start, done } = await prepare();
    const running = start().then(() => 'done', (e) => e.message);
    for (let i = 0; i < ticks; i++) await new Promise((r) => setImmediate(r));
    const keys = [conv.sendChainKey, conv.recvChainKey];
    const records = conv.msgs.length;
    endConversation(conv);
    const outcome = await running;
    if (records === done) return; // it finished before the end
    // Stopped, or (a read taken just before the end) finished without a record.
    if (outcome !== 'done') assert.equal(outcome, name === 'send' ? NO_SEND_CHAIN : NO_RECV_CHAIN, `turn ${ticks}`);
    assert.equal(conv.msgs.length, records, `no record after the end (turn ${ticks})`);
    assert.ok(conv.sendChainKey === keys[0] && conv.recvChainKey === keys[1], `keys put back (turn ${ticks})`);
    assert.ok(isZero(conv.sendChainKey) && isZero(conv.recvChainKey), `turn ${ticks}`);
    assert.deepEqual(conv.kemKeys, []);
  }
  assert.fail(`${name} never finished`);
}

test('a conversation that ends during a send or a read', async (t) => {
  await t.test('a send with a KEM step', () => endAtEveryTurn(t, 'send', async () => {
    const { A } = await connectPair();
    await sendMany(A, 8);
    return { conv: A, start: () => encPayload(A, 'laatste'), done: 9 };
  }));
  await t.test('a read with a KEM step, passing over positions', () => endAtEveryTurn(t, 'read', async () => {
    const { A, B } = await connectPair();
    const ps = await sendMany(A, 9);
    ps.splice(5, 3);
    await readAll(B, ps.slice(0, 5));
    // The message and, before it, the notice of the three passed over.
    return { conv: B, start: () => read(B, ps[5]), done: 7 };
  }));
  await t.test('a read of the next packet', () => endAtEveryTurn(t, 'read', async () => {
    const { A, B } = await connectPair();
    const [p] = await sendMany(A, 1);
    return { conv: B, start: () => read(B, p), done: 1 };
  }));
  await t.test('work queued behind an ended conversation stops at once', async () => {
    const { A, B } = await connectPair();
    const [p] = await sendMany(A, 1);
    endConversation(B);
    await assert.rejects(read(B, p), { message: NO_RECV_CHAIN });
    endConversation(A);
    await assert.rejects(encPayload(A, 'x'), { message: NO_SEND_CHAIN });
    assert.equal(A.msgs.length, 1, 'no notice in an ended conversation');
  });
});
