// Scripted two-party runs: both directions with KEM steps that cross in
// transit, drops, reordering, replays, tampering and reloads, with both
// sides' state after every event.
import { hexFor } from '../scripted-crypto.mjs';
import { runSession } from '../session.mjs';

export const file = 'transcripts.json';

export const run = (type, inputs, label) => runSession(inputs, label);

// The page's clock in these runs: 2025-12-16 12:00 UTC.
const NOW = 1765886400000;
const people = (name, extra = {}) => ({
  scalarA: hexFor(`transcripts/${name}/scalar/A`, 32),
  seedA: hexFor(`transcripts/${name}/seed/A`, 64),
  scalarB: hexFor(`transcripts/${name}/scalar/B`, 32),
  seedB: hexFor(`transcripts/${name}/seed/B`, 64),
  now: NOW,
  ...extra,
});
const other = (side) => (side === 'A' ? 'B' : 'A');

// A script builder that numbers the packets as they are sent.
function builder() {
  const events = [];
  const sent = [];
  return {
    events,
    send(from, payload = `${from} ${sent.filter((s) => s === from).length}`) {
      sent.push(from);
      events.push({ op: 'send', from, type: 'text', payload });
      return sent.length - 1;
    },
    deliver(packet, extra = {}) {
      events.push({ op: 'deliver', packet, to: other(sent[packet]), via: 'paste', ...extra });
    },
    reload(side) {
      events.push(side ? { op: 'reload', side } : { op: 'reload' });
    },
  };
}

// Twenty messages each way, alternating, every packet read at once: KEM
// steps at 8 and 16 in both directions.
function inTurn() {
  const s = builder();
  for (let i = 0; i < 20; i++) {
    s.deliver(s.send('A'));
    s.deliver(s.send('B'));
  }
  return s.events;
}

// Both sides send nine before reading any (their KEM steps at 8 cross and
// both target the identity keys), then read everything, then nine more each
// (the steps at 16 target the kemPubs read).
function crossing() {
  const s = builder();
  const first = [];
  for (let i = 0; i < 9; i++) first.push(s.send('A'), s.send('B'));
  for (const p of first) s.deliver(p);
  const second = [];
  for (let i = 0; i < 9; i++) second.push(s.send('B'), s.send('A'));
  for (const p of second) s.deliver(p);
  return s.events;
}

// Drops and reordering: a packet never arrives, later ones overtake.
function dropAndReorder() {
  const s = builder();
  const p = Array.from({ length: 6 }, () => s.send('A'));
  s.deliver(p[0]);
  s.deliver(p[2]);
  s.deliver(p[1]);
  s.deliver(p[5]);
  s.deliver(p[3]);
  s.deliver(p[4]);
  return s.events;
}

// A damaged KEM step is refused and leaves the state alone; the intact copy
// is read after it. A stripped kemCt (outside the associated data) is taken
// and parts the chains: the next packet no longer reads.
function tamper() {
  const s = builder();
  const p = Array.from({ length: 10 }, () => s.send('A'));
  for (let i = 0; i < 8; i++) s.deliver(p[i]);
  s.deliver(p[8], { change: { kemCt: 7 } });
  s.deliver(p[8], { change: { ct: 3 } });
  s.deliver(p[8]);
  s.deliver(p[9]);
  return s.events;
}

function stripKem() {
  const s = builder();
  const p = Array.from({ length: 10 }, () => s.send('A'));
  for (let i = 0; i < 8; i++) s.deliver(p[i]);
  s.deliver(p[8], { remove: ['kemCt'] });
  s.deliver(p[9]);
  return s.events;
}

// After a reload the conversation starts over with the same keys: an old
// packet pasted again is a replay; sent again by the relay (kept, marked
// replayed) it passes in silence; a new packet at the same position reads.
function replayAndReload() {
  const s = builder();
  const p0 = s.send('A');
  const p1 = s.send('A');
  s.deliver(p0);
  s.deliver(p1);
  s.deliver(p1);
  s.reload();
  s.deliver(p0);
  s.deliver(p0, { via: 'relay', replayed: true });
  s.deliver(p1, { via: 'relay' });
  const fresh = s.send('A', 'na het herladen');
  s.deliver(fresh);
  return s.events;
}

// Packets that never arrive are counted for the reader; a late one below
// the read position is dropped in silence.
function missing() {
  const s = builder();
  const p = Array.from({ length: 6 }, () => s.send('A'));
  s.deliver(p[0], { via: 'relay' });
  s.deliver(p[2], { via: 'relay' });
  s.deliver(p[1], { via: 'relay' });
  s.deliver(p[5], { via: 'relay' });
  return s.events;
}

// A's page reloads while B's stays: A starts over at seq 0 of the same
// chains (a new IV); B reads that first packet from the relay as the peer
// having started anew, and from then keeps A's lower packets aside.
function restart() {
  const s = builder();
  const p0 = s.send('A');
  const p1 = s.send('A');
  const p2 = s.send('A');
  s.deliver(p0, { via: 'relay' });
  s.deliver(p1, { via: 'relay' });
  s.deliver(p2, { via: 'relay' });
  s.reload('A');
  const n0 = s.send('A', 'opnieuw 0');
  const n1 = s.send('A', 'opnieuw 1');
  s.deliver(n1, { via: 'relay' });
  s.deliver(n0, { via: 'relay' });
  s.deliver(n1, { via: 'relay' });
  return s.events;
}

export const spec = {
  algorithm: 'KELDORIX-TRANSCRIPTS',
  header: [
    'Two parties in one page (one nonce log), driven by the events; packets are numbered in the order they are sent.',
    'deliver: via "paste" (the packet JSON, edited by change/set/remove) or "relay" (the frame the relay sends; "replayed" for its kept copy).',
    'deliver via "relay" is read as the page reads a frame from its socket: a packet below the read position that was never read is the peer having started anew when its seq is 0 or the peer is already known to have started anew (the page then says so and keeps it aside), else late and dropped in silence.',
    'reload: the conversations of both (or of "side" alone) are connected anew from the same identities; the stored nonce log stays. inputs.now: the page\'s clock.',
    'outputs.events[i]: the event\'s outcome (as in packets.json, with the exact plaintext), then A\'s and B\'s state (sendSeq, recvSeq, chain keys, tags, replays, kemSteps, kxType); "page": what the page alone shows and keeps (notices such as "1 bericht ontbreekt", caps, what the room says of the peer).',
  ],
  notes: {
    Kem: { bugType: 'FUNCTIONALITY', description: 'KEM steps in both directions.' },
    Reorder: { bugType: 'FUNCTIONALITY', description: 'Packets dropped or overtaken.' },
    Tampered: { bugType: 'AUTH_BYPASS', description: 'A damaged copy is refused without changing the receive state.' },
    Replay: { bugType: 'FUNCTIONALITY', description: 'Packets read again, also after a reload.' },
    Missing: { bugType: 'FUNCTIONALITY', description: 'Positions passed over are counted for the reader.' },
    Restart: { bugType: 'FUNCTIONALITY', description: 'One side starts over; the other sees it from the relay.' },
  },
  groups: [
    {
      type: 'Transcript',
      note: 'a test is invalid when its last delivery is refused',
      cases: [
        { comment: 'twenty messages each way in turn', flags: ['Kem'], inputs: people('turn', { events: inTurn() }) },
        { comment: 'KEM steps crossing in transit', flags: ['Kem'], inputs: people('crossing', { events: crossing() }) },
        { comment: 'drop and reorder', flags: ['Reorder'], inputs: people('reorder', { events: dropAndReorder() }) },
        { comment: 'damaged KEM step, then the intact copy', flags: ['Tampered', 'Kem'], inputs: people('tamper', { events: tamper() }) },
        { comment: 'kemCt stripped: the chains part', flags: ['Tampered', 'Kem'], inputs: people('strip', { events: stripKem() }) },
        { comment: 'replay and reload', flags: ['Replay'], inputs: people('reload', { events: replayAndReload() }) },
        { comment: 'B without ML-KEM: no KEM steps either way', inputs: people('classic', { seedB: null, events: inTurn().slice(0, 24) }) },
        { comment: 'missing packets counted, a late one dropped in silence', flags: ['Missing', 'Reorder'], inputs: people('missing', { events: missing() }) },
        { comment: 'one side restarts: the other sees it started anew', flags: ['Restart'], inputs: people('restart', { events: restart() }) },
      ],
    },
  ],
};
