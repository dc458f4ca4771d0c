// Two parties in one page, driven by a script of events, each event's
// outcome and both sides' state after it: what the packet and transcript
// vectors record. Events:
//   {op: 'send', from, type, payload, ttl}  the next packet of `from` (kept by
//       index), made and handed to the relay by the page's outbox; `ttl`: the
//       conversation's self-destruct minutes at that moment (off if absent)
//   {op: 'deliver', packet, to, via, ...}  packet `packet` read by `to`:
//       via 'paste': the packet's JSON, changed by `change` (member → 'upper',
//       or the position of a hex digit whose lowest bit flips), `set` and `remove`,
//       read as the paste overlay reads it;
//       via 'relay': the frame the relay sends, live or (`replayed`) kept,
//       read as the page reads a frame from its socket (never refused:
//       dropped, a refusal posted as a notice)
//   {op: 'reload', side}                    `side`'s page (both when absent)
//       reloads: its conversation connects anew from the same identity; the
//       stored nonce log stays
// The page's clock stands at inputs.now; the randomness of the sends is
// drawn in order from the script.
import { engine, conversations, outbox, packets, rooms, socket } from './page.mjs';
import { lastAead, withScriptedRandom } from './scripted-crypto.mjs';
import { buildParty, freshPage } from './parties.mjs';
import { flipDigit } from './vector-file.mjs';

const { b2h } = engine;

// The frame the relay sends for a packet message (its `online` count fixed
// at 2 here); the kept copy it sends on a later join has "replayed":true as
// the payload's first member.
export function relayFrame(envelope, replayed) {
  const m = JSON.parse(envelope);
  const head = `{"type":"packet","chatHash":${JSON.stringify(m.chatHash)},"seq":${m.seq},"payload":`;
  const payload = JSON.stringify(m.payload);
  if (!replayed) return `${head}${payload},"online":2}`;
  return `${head}{"replayed":true,${payload.slice(1)}}`;
}

// The relay socket as the page's sending code sees it: open, taking frames.
const frames = [];
if (typeof globalThis.WebSocket === 'undefined') globalThis.WebSocket = { OPEN: 1 };
function openFakeSocket() {
  socket.relayState.relayOn = true;
  socket.relayState.relayWS = { readyState: globalThis.WebSocket.OPEN, send: (text) => frames.push(text) };
}

// The exact plaintext of a packet (padding taken off), as text.
const plainText = (padded) => new TextDecoder().decode(engine.unpad32(padded));

const state = (conv) => ({
  sendSeq: conv.sendSeq,
  recvSeq: conv.recvSeq,
  sendChainKey: b2h(conv.sendChainKey),
  recvChainKey: b2h(conv.recvChainKey),
  tags: conv.tagsCnt,
  replays: conv.repCnt,
  kemSteps: conv.kemCnt,
  kxType: conv.kxType,
});

// What only the page keeps of a side: whether it writes texts in the new
// form to its peer, and what the room says of the peer.
const pageState = (conv) => ({ caps: conv.caps === true, peer: conv.peer ?? null });


function edited(packetText, event) {
  const p = JSON.parse(packetText);
  for (const [k, how] of Object.entries(event.change ?? {})) p[k] = how === 'upper' ? p[k].toUpperCase() : flipDigit(p[k], how);
  for (const [k, v] of Object.entries(event.set ?? {})) p[k] = v;
  for (const k of event.remove ?? []) delete p[k];
  return p;
}

const PEER_OF = { A: 'B', B: 'A' };

// `side`'s conversation, connected anew (the old one ended); the room has
// said the peer is there, so its outbox sends at once.
async function connect(parties, convs, side) {
  if (convs[side]) conversations.endConversation(convs[side]);
  const conv = (await conversations.connectConversation(parties[PEER_OF[side]].myBundle, '', parties[side])).conv;
  conv.peer = 'here';
  return { ...convs, [side]: conv };
}

// What the receiving page showed: the message's text (texts), its time as
// the sender's (`late`: the time of reading) and self-destruct minutes, and
// the notices it posted.
function shownBy(conv, before) {
  const added = conv.msgs.slice(before);
  const notices = added.filter((r) => r.dir === 'sys').map((r) => r.data.text);
  const record = added.find((r) => r.dir === 'recv')?.data;
  const page = record ? { ...(record.type === 'file' ? {} : { text: record.text }), late: record.late, ttl: record.ttl } : {};
  if (notices.length) page.notices = notices;
  return { record, page };
}

async function deliver(conv, event, sent) {
  const before = conv.msgs.length;
  const out = {};
  let refused;
  if (event.via === 'relay') {
    out.frame = relayFrame(sent[event.packet].envelope, event.replayed === true);
    await rooms.queueDecrypt(conv, rooms.packetFromRelay(JSON.parse(out.frame)));
  } else {
    const packet = edited(sent[event.packet].packet, event);
    try {
      await packets.enqueueRead(conv, () => packets.decryptPacket(conv, packet));
    } catch (error) {
      refused = error.message;
    }
  }
  const { record, page } = shownBy(conv, before);
  if (refused !== undefined) return { ...out, outcome: 'refused', error: refused, page };
  if (!record) return { ...out, outcome: 'dropped', page };
  if (record.type === 'file') return { ...out, outcome: 'shown', seq: record.seq, file: record.meta, page };
  return { ...out, outcome: 'shown', seq: record.seq, plain: plainText(lastAead.opened), pq: record.pq, page };
}

// The page's timers while a script runs: the outbox's drain poll and the
// self-destruct timers are not run (nothing here waits for them).
function withoutTimers(task) {
  const { setInterval: realInterval, setTimeout: realTimeout } = globalThis;
  globalThis.setInterval = () => 0;
  globalThis.setTimeout = (fn, ms, ...args) => (ms >= 1000 ? 0 : realTimeout(fn, ms, ...args));
  return task().finally(() => {
    globalThis.setInterval = realInterval;
    globalThis.setTimeout = realTimeout;
  });
}

export async function runSession(inputs, label) {
  freshPage();
  openFakeSocket();
  const parties = {
    A: await buildParty(inputs.scalarA, inputs.seedA),
    B: await buildParty(inputs.scalarB, inputs.seedB),
  };
  const realNow = Date.now;
  Date.now = () => inputs.now;
  const script = withScriptedRandom(inputs.random, label, () => withoutTimers(async () => {
    let convs = await connect(parties, await connect(parties, {}, 'A'), 'B');
    const sent = [];
    const events = [];
    for (const event of inputs.events) {
      let out;
      if (event.op === 'send') {
        const conv = convs[event.from];
        conv.destructTimer = event.ttl ?? 0;
        frames.length = 0;
        const { pkt } = await outbox.sendPayload(conv, event.payload, event.type ?? 'text');
        const [envelope] = frames;
        sent.push({ packet: pkt, envelope });
        out = { packet: pkt, envelope, plain: plainText(lastAead.sealed) };
      } else if (event.op === 'deliver') {
        out = await deliver(convs[event.to], event, sent);
      } else if (event.op === 'reload') {
        for (const side of event.side ? [event.side] : ['A', 'B']) convs = await connect(parties, convs, side);
        out = {};
      } else {
        throw new Error(`unknown event ${event.op}`);
      }
      const { page: shown, ...rest } = out;
      const page = { ...shown, A: pageState(convs.A), B: pageState(convs.B) };
      events.push({ ...rest, A: state(convs.A), B: state(convs.B), page });
    }
    return events;
  }));
  let value;
  let random;
  try {
    ({ value, random } = await script);
  } finally {
    Date.now = realNow;
    conversations.endAllConversations();
  }
  const last = value[value.length - 1];
  const outcome = last?.outcome === 'refused'
    ? { result: 'invalid', outputs: { events: value }, error: last.error }
    : { result: 'valid', outputs: { events: value } };
  return { inputs: { ...inputs, random }, ...outcome };
}
