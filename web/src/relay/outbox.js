// Sending a conversation's messages and files. Each packet made in core waits
// here, per conversation in the order it was made, until the relay is on and
// the peer is in the room (`conv.peer` 'here'); then it goes out. The relay
// answers nothing to its sender, so "sent" means what can honestly be known:
// the socket has handed the packet on (its send buffer is empty again). A
// socket that closes first sends it again on the next one; the peer drops a
// packet it already read. An own packet that went is filed in the ledger.
import { encPayload, ledgerHash } from '../core/packets.js';
import { setState } from '../core/records.js';
import { messageOf } from '../core/format.js';
import { relayState, sendFrame, socketIsOpen } from './socket.js';
import { addLedgerEntry, fetchStats } from './ledger.js';

// conv → [{record, packet, out}], in sequence order; `out`: written to the
// current socket, not yet handed on.
const queues = new Map();
const DRAIN_POLL_MS = 100;
let drainTimer = 0;

const listOf = (conv) => queues.get(conv) ?? queues.set(conv, []).get(conv);

function queuePacket(conv, packet, record) {
  const list = listOf(conv);
  list.push({ record, packet });
  list.sort((a, b) => a.packet.seq - b.packet.seq);
  flush(conv);
}

// Answers what encPayload answers; rejects as it does.
export const sendPayload = (conv, payload, type = 'text', record = null) =>
  encPayload(conv, payload, type, (packet, made) => queuePacket(conv, packet, made), record);

// Sends what waits for `conv`, in order, when the relay and the peer are there.
export function flush(conv) {
  const list = queues.get(conv);
  if (!list || conv.peer !== 'here' || !relayState.relayOn || !socketIsOpen()) return;
  for (const item of list) {
    if (item.out) continue;
    // The payload carries the packet's fields except `v`; its `seq` rides in the envelope.
    const { v, seq, ...payload } = item.packet;
    try {
      sendFrame({ type: 'packet', chatHash: conv.chatId, seq, payload });
      item.out = true;
    } catch (error) {
      fail(conv, messageOf(error), item);
      return;
    }
  }
  drainTimer ||= setInterval(drained, DRAIN_POLL_MS);
}

export const flushAll = () => queues.forEach((_, conv) => flush(conv));

function drained() {
  const socket = relayState.relayWS;
  if (socket?.bufferedAmount && socketIsOpen()) return;
  clearInterval(drainTimer);
  drainTimer = 0;
  if (!socketIsOpen()) return;
  for (const [conv, list] of queues) {
    const gone = list.filter((i) => i.out);
    for (const item of gone) {
      list.splice(list.indexOf(item), 1);
      setState(conv, item.record, 'sent');
    }
    // Filed in the order they went.
    if (gone.length) ledgerHash(conv.chatId).then((h) => {
      for (const { record: { data } } of gone) addLedgerEntry({ h, s: data.seq, b: data.pkt.length, t: Date.now() }, conv.chatId);
    });
  }
  fetchStats();
}

// The socket closed: what it may not have handed on goes again on the next one.
export function onSocketLost() {
  for (const list of queues.values()) for (const item of list) item.out = false;
}

// What waits for `conv` (or only `item`) will not go: marked failed with the
// reason, to be sent again by hand (retry) or copied.
export function fail(conv, why, item) {
  const list = queues.get(conv) ?? [];
  for (const one of item ? [item] : [...list]) {
    list.splice(list.indexOf(one), 1);
    setState(conv, one.record, 'fail', why);
  }
}

// The failed messages of `conv` wait again, in order.
export function retry(conv) {
  for (const record of conv.msgs) {
    if (record.data?.state === 'fail') {
      setState(conv, record, 'wait');
      queuePacket(conv, JSON.parse(record.data.pkt), record);
    }
  }
}

// Takes out what has not gone (waiting, failed or under way), to be made
// again when the conversation starts over: its records, in order.
export function takeUnsent(conv) {
  const records = (queues.get(conv) ?? []).map((i) => i.record);
  queues.delete(conv);
  return [...records, ...conv.msgs.filter((r) => r.data?.state === 'fail')].sort((a, b) => a.data.seq - b.data.seq);
}
