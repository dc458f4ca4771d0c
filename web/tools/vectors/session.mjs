// Two parties in one page, driven by a script of events, each event's
// outcome and both sides' state after it: what the packet and transcript
// vectors record. Events:
//   {op: 'send', from, type, payload}      the next packet of `from` (kept by index)
//   {op: 'deliver', packet, to, via, ...}  packet `packet` read by `to`:
//       via 'paste': the packet's JSON, changed by `change` (member → 'upper',
//       or the position of a hex digit whose lowest bit flips), `set` and `remove`;
//       via 'relay': the frame the relay sends, live or (`replayed`) kept
//   {op: 'reload'}                         both pages reload: conversations
//       connect anew from the same identities; the stored nonce log stays
// The randomness of the sends is drawn in order from the script.
import { engine, conversations, packets, rooms, socket } from './page.mjs';
import { withScriptedRandom } from './scripted-crypto.mjs';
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


function edited(packetText, event) {
  const p = JSON.parse(packetText);
  for (const [k, how] of Object.entries(event.change ?? {})) p[k] = how === 'upper' ? p[k].toUpperCase() : flipDigit(p[k], how);
  for (const [k, v] of Object.entries(event.set ?? {})) p[k] = v;
  for (const k of event.remove ?? []) delete p[k];
  return p;
}

async function connectBoth(parties) {
  conversations.endAllConversations();
  const A = (await conversations.connectConversation(parties.B.myBundle, '', parties.A)).conv;
  const B = (await conversations.connectConversation(parties.A.myBundle, '', parties.B)).conv;
  return { A, B };
}

async function deliver(conv, event, sent) {
  let packet;
  let fromRelay = false;
  let frame;
  if (event.via === 'relay') {
    frame = relayFrame(sent[event.packet].envelope, event.replayed === true);
    packet = rooms.packetFromRelay(JSON.parse(frame));
    fromRelay = true;
  } else {
    packet = edited(sent[event.packet].packet, event);
  }
  const before = conv.msgs.length;
  const out = frame ? { frame } : {};
  try {
    const shown = await packets.enqueueRead(conv, () => packets.decryptPacket(conv, packet, { fromRelay }));
    if (!shown) return { ...out, outcome: 'dropped' };
    const record = conv.msgs[before].data;
    if (record.type === 'file') return { ...out, outcome: 'shown', seq: record.seq, file: record.meta };
    return { ...out, outcome: 'shown', seq: record.seq, text: record.text, pq: record.pq };
  } catch (error) {
    return { ...out, outcome: 'refused', error: error.message };
  }
}

export async function runSession(inputs, label) {
  freshPage();
  openFakeSocket();
  const parties = {
    A: await buildParty(inputs.scalarA, inputs.seedA),
    B: await buildParty(inputs.scalarB, inputs.seedB),
  };
  const { value, random } = await withScriptedRandom(inputs.random, label, async () => {
    let convs = await connectBoth(parties);
    const sent = [];
    const events = [];
    for (const event of inputs.events) {
      let out;
      if (event.op === 'send') {
        const conv = convs[event.from];
        // Sent as the page's outbox sends it: made, then offered to the relay.
        frames.length = 0;
        const { pkt } = await packets.encPayload(conv, event.payload, event.type ?? 'text', (p) => rooms.relaySend(conv, p));
        const envelope = frames[0];
        sent.push({ packet: pkt, envelope });
        out = { packet: pkt, envelope };
      } else if (event.op === 'deliver') {
        out = await deliver(convs[event.to], event, sent);
      } else if (event.op === 'reload') {
        convs = await connectBoth(parties);
        out = {};
      } else {
        throw new Error(`unknown event ${event.op}`);
      }
      events.push({ ...out, A: state(convs.A), B: state(convs.B) });
    }
    return events;
  });
  conversations.endAllConversations();
  const last = value[value.length - 1];
  const outcome = last?.outcome === 'refused'
    ? { result: 'invalid', outputs: { events: value }, error: last.error }
    : { result: 'valid', outputs: { events: value } };
  return { inputs: { ...inputs, random }, ...outcome };
}
