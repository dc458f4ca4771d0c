// Message records: what a conversation shows, kept in `conv.msgs` in arrival
// order as {dir: 'sent' | 'recv' | 'sys', data, t}, and the self-destruct
// timers that take them out again. Each change is told on 'record'; the
// screens draw from there.
import { emit } from './events.js';
import { now } from './format.js';
import { isLive } from './conversations.js';

const MINUTE_MS = 60000;

// The setting in force when a message is added decides its fate; later
// changes of the setting neither cancel nor reschedule it. A received
// message may bring the sender's setting (`ttl`); the shorter one wins.
// Notices stay.
export function addRecord(conv, dir, data) {
  const record = { dir, data, t: data?.t || now() };
  conv.msgs.push(record);
  emit('record', { conv, record });
  const minutes = Math.min(data?.ttl || Infinity, conv.destructTimer || Infinity);
  if (dir !== 'sys' && minutes < Infinity) expireAfter(conv, record, minutes);
  return record;
}

// A sent message's way out: 'wait' (kept here until the relay and the peer
// are there), 'sent' (handed to the relay), 'fail' (with the reason `why`).
export function setState(conv, record, state, why) {
  Object.assign(record.data, { state, why });
  emit('state', { conv, record });
}

// A system notice in the conversation.
export const addNotice = (conv, text) => addRecord(conv, 'sys', { text });

function expireAfter(conv, record, minutes) {
  setTimeout(() => {
    const at = conv.msgs.indexOf(record);
    if (!isLive(conv) || at < 0) return; // the conversation ended meanwhile
    conv.msgs.splice(at, 1);
    emit('record', { conv, record, gone: true });
  }, minutes * MINUTE_MS);
}
