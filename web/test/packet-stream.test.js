// Two engines talking for a while over a bad line: 200 packets each way in
// bursts, delivered out of order, some twice, some never, except that a
// packet carrying a KEM step is neither lost nor overtaken (a KEM secret
// cannot be recovered once its position is passed over). Every packet that
// is not behind the receive position must read; at the end both chains of
// each direction must still agree.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { b2h } from '../src/core/engine.js';
import { MAX_SKIP, TOO_FAR_AHEAD } from '../src/core/packets.js';
import { connectPair, read, receiveState, received, send } from './support/peers.js';

const PER_SIDE = 200;

// A small seeded generator, so that a failing run can be repeated.
function random(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

function lane(from, to) {
  return { from, to, sent: 0, inFlight: [], expected: [], kemSent: 0 };
}

// Packets that may arrive now: none may pass a KEM packet still under way.
function deliverable(l) {
  const firstKem = Math.min(...l.inFlight.filter((f) => f.kem && !f.arrived).map((f) => f.packet.seq));
  return l.inFlight.filter((f) => f.packet.seq <= firstKem);
}

async function deliver(l, pick, keepCopy) {
  const f = pick;
  if (!keepCopy) l.inFlight.splice(l.inFlight.indexOf(f), 1);
  const ahead = f.packet.seq >= l.to.recvSeq;
  const shown = await read(l.to, f.packet);
  assert.equal(shown, ahead, `seq ${f.packet.seq} with the reader at ${l.to.recvSeq}`);
  if (ahead) l.expected.push(f.text);
  f.arrived = true;
}

async function converse(seed) {
  const rand = random(seed);
  const { A, B } = await connectPair();
  const lanes = [lane(A, B), lane(B, A)];
  const stats = { duplicated: 0, lost: 0, reordered: 0 };

  while (lanes.some((l) => l.sent < PER_SIDE || l.inFlight.length)) {
    const l = lanes[rand() < 0.5 ? 0 : 1];
    const r = rand();
    if (r < 0.3 && l.sent < PER_SIDE) {
      const burst = Math.min(PER_SIDE - l.sent, 1 + Math.floor(rand() * 12));
      for (let i = 0; i < burst; i++) {
        const text = `${l === lanes[0] ? 'A' : 'B'}${l.sent}`;
        const packet = await send(l.from, text);
        l.sent += 1;
        if (packet.kemCt) l.kemSent += 1;
        l.inFlight.push({ packet, text, kem: !!packet.kemCt, arrived: false });
      }
    } else if (r < 0.36) {
      const losable = l.inFlight.filter((f) => !f.kem);
      if (losable.length) {
        l.inFlight.splice(l.inFlight.indexOf(losable[Math.floor(rand() * losable.length)]), 1);
        stats.lost += 1;
      }
    } else {
      const now = deliverable(l);
      if (!now.length) continue;
      const pick = now[Math.floor(rand() * now.length)];
      if (pick !== now[0]) stats.reordered += 1;
      const keepCopy = rand() < 0.15;
      if (keepCopy) stats.duplicated += 1;
      await deliver(l, pick, keepCopy);
    }
  }
  return { A, B, lanes, stats };
}

for (const seed of [1, 2, 3]) {
  test(`200 packets each way over a bad line (seed ${seed})`, async () => {
    const { A, B, lanes, stats } = await converse(seed);
    assert.ok(stats.duplicated > 10 && stats.lost > 10 && stats.reordered > 10, JSON.stringify(stats));

    // Exactly the packets that were ahead were shown, in the order read.
    assert.deepEqual(received(B), lanes[0].expected);
    assert.deepEqual(received(A), lanes[1].expected);
    // Every KEM step arrived and was mirrored.
    assert.equal(lanes[0].kemSent + lanes[1].kemSent, 2 * (PER_SIDE / 8 - 1));
    assert.equal(A.kemCnt, lanes[0].kemSent + lanes[1].kemSent);
    assert.equal(B.kemCnt, A.kemCnt);

    // One more packet each way reads, so each direction's chains still agree.
    for (const [from, to] of [[A, B], [B, A]]) {
      assert.equal(await read(to, await send(from, 'tot slot')), true);
      assert.equal(b2h(from.sendChainKey), b2h(to.recvChainKey));
    }

    // A seq far beyond the bound is refused at once and changes nothing.
    const last = await send(A, 'te ver');
    const before = receiveState(B);
    for (const seq of [B.recvSeq + MAX_SKIP + 1, 1e12, Number.MAX_SAFE_INTEGER]) {
      await assert.rejects(read(B, { ...last, seq }), { message: TOO_FAR_AHEAD });
    }
    assert.deepEqual(receiveState(B), before);
  });
}
