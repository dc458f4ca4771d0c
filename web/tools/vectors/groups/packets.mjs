// Packets as exact JSON: text, file and KEM packets, the envelope the page
// hands the relay, the frame the relay delivers, and what the receiver makes
// of each, refusals with their exact text.
import { hexFor } from '../scripted-crypto.mjs';
import { runSession } from '../session.mjs';

export const file = 'packets.json';

export const run = (type, inputs, label) => runSession(inputs, label);

// The page's clock in these runs: 2025-12-16 12:00 UTC.
const NOW = 1765886400000;
const people = (extra = {}) => ({
  scalarA: hexFor('packets/scalar/A', 32),
  seedA: hexFor('packets/seed/A', 64),
  scalarB: hexFor('packets/scalar/B', 32),
  seedB: hexFor('packets/seed/B', 64),
  now: NOW,
  ...extra,
});
const send = (n, from = 'A') => Array.from({ length: n }, (_, i) => ({ op: 'send', from, type: 'text', payload: `bericht ${i}` }));
const paste = (packet, extra = {}) => ({ op: 'deliver', packet, to: 'B', via: 'paste', ...extra });
const relay = (packet, extra = {}) => ({ op: 'deliver', packet, to: 'B', via: 'relay', ...extra });
const upTo = (n) => Array.from({ length: n }, (_, i) => paste(i));
const script = (comment, events, flags = []) => ({ comment, flags, inputs: people({ events }) });
const reply = (payload, extra = {}) => ({ op: 'send', from: 'B', type: 'text', payload, ...extra });
const back = (packet, extra = {}) => ({ op: 'deliver', packet, to: 'A', via: 'paste', ...extra });
const FILE = { name: 'notitie.txt', mime: 'text/plain', size: 5, data: 'aGFsbG8=' };

export const spec = {
  algorithm: 'KELDORIX-PACKETS',
  header: [
    'A packet is the compact JSON {"v":"keldorix-v2","type","seq","iv","ct"} followed, on a KEM step, by "kemCt" and "kemPub", in that order.',
    'The envelope is the page\'s relay message {"type":"packet","chatHash":chatId,"seq","payload"}: the payload is the packet without "v" and "seq".',
    'inputs: the two parties (scalar, ML-KEM seed), the events, and the random bytes the sends draw in order (per KEM step: m 32, seed 64; per packet: IV 12).',
    'Every packet ends with "caps":1 (outside the encryption): its sender reads the new text form. A text to a peer whose packets carried it is NUL followed by the JSON {"text","at","ttl"}; to any other peer the bare text. A file\'s JSON always adds "at" and "ttl" ("ttl" left out when off).',
    'inputs.now: the page\'s clock (the "at" of every send); a send\'s "ttl": the self-destruct minutes in force.',
    'outputs.events[i]: a send\'s packet, envelope and exact plaintext ("plain", padding taken off), or a delivery\'s frame (via the relay), outcome (shown, dropped, refused), the plaintext read or the file object, or the error; then the state of both sides.',
    'outputs.events[i].page: what the page alone shows and keeps: the text shown, "late" (no send time: the time of reading is shown), the sender\'s "ttl" (0: off), the notices posted, and per side "caps" (writes the new form) and "peer" (what the room says of the peer).',
    'A test is invalid when its last delivery is refused; error is the refusal\'s exact text. A frame from the relay is never refused to the user: the page drops it (and posts the refusal as a notice unless the packet was read before or lies below the read position).',
  ],
  notes: {
    Kem: { bugType: 'FUNCTIONALITY', description: 'Packet 8 carries the first KEM step: kemCt to the peer\'s identity key and a fresh kemPub.' },
    Tampered: { bugType: 'AUTH_BYPASS', description: 'A member covered by the tag or the associated data was changed.' },
    Malformed: { bugType: 'MODIFIED_PARAMETER', description: 'A member is missing, of the wrong form or out of place.' },
    Replay: { bugType: 'FUNCTIONALITY', description: 'A packet read before, or a position passed over.' },
    Caps: { bugType: 'FUNCTIONALITY', description: 'The text form follows the caps member of the peer\'s packets, which the tag does not cover.' },
  },
  groups: [
    {
      type: 'Session',
      note: 'one side sends, the other reads',
      cases: [
        script('text packet read from a paste', [...send(1), paste(0)]),
        script('text packet read from the relay\'s frame', [...send(1), relay(0)]),
        script('file packet', [{ op: 'send', from: 'A', type: 'file', payload: FILE }, paste(0)]),
        script('empty text', [{ op: 'send', from: 'A', type: 'text', payload: '' }, paste(0)]),
        script('KEM packet at seq 8 and the packet after it', [...send(10), ...upTo(10)], ['Kem']),
        script('reply from B: chains in both directions', [...send(1), paste(0), { op: 'send', from: 'B', type: 'text', payload: 'terug' }, { op: 'deliver', packet: 1, to: 'A', via: 'paste' }]),
        script('packets read out of order: the passed-over one is dropped', [...send(3), paste(2), paste(1), paste(0)], ['Replay']),
        script('a packet read twice: dropped the second time', [...send(1), paste(0), paste(0)], ['Replay']),
      ],
    },
    {
      type: 'Refusal',
      note: 'the last delivery is refused with the exact text',
      cases: [
        script('ct changed (the tag fails)', [...send(1), paste(0, { change: { ct: 0 } })], ['Tampered']),
        script('seq changed from 0 to 1', [...send(1), paste(0, { set: { seq: 1 } })], ['Tampered']),
        script('type changed from text to file', [...send(1), paste(0, { set: { type: 'file' } })], ['Tampered']),
        script('iv missing', [...send(1), paste(0, { remove: ['iv'] })], ['Malformed']),
        script('seq missing', [...send(1), paste(0, { remove: ['seq'] })], ['Malformed']),
        script('seq negative', [...send(1), paste(0, { set: { seq: -1 } })], ['Malformed']),
        script('seq not a whole number', [...send(1), paste(0, { set: { seq: 1.5 } })], ['Malformed']),
        script('seq as text', [...send(1), paste(0, { set: { seq: '0' } })], ['Malformed']),
        script('iv in capitals', [...send(1), paste(0, { change: { iv: 'upper' } })], ['Malformed']),
        script('iv too short', [...send(1), paste(0, { set: { iv: 'abcdef' } })], ['Malformed']),
        script('kemCt on packet 0', [...send(1), paste(0, { set: { kemCt: 'ab' } })], ['Malformed']),
        script('kemPub on packet 3', [...send(4), ...upTo(3), paste(3, { set: { kemPub: 'ab' } })], ['Malformed']),
        script('kemPub of the wrong size on packet 8', [...send(9), ...upTo(8), paste(8, { set: { kemPub: 'ab'.repeat(1183) } })], ['Malformed', 'Kem']),
        script('kemCt damaged on packet 8 (outside the associated data)', [...send(9), ...upTo(8), paste(8, { change: { kemCt: 100 } })], ['Tampered', 'Kem']),
        script('packet 9 read without packet 8 (a KEM step)', [...send(10), ...upTo(8), paste(9)], ['Kem']),
        script('seq 2001 ahead', [...send(1), paste(0, { set: { seq: 2001 } })], ['Malformed']),
        script('file payload that is no object', [{ op: 'send', from: 'A', type: 'file', payload: 'geen object' }, paste(0)], ['Malformed']),
      ],
    },
    {
      type: 'TextForm',
      note: 'the plaintext forms: a bare text, or NUL and JSON to a peer whose packets carried caps; a file\'s JSON with at and ttl',
      cases: [
        script('a bare text (the sender has read no caps yet), read with the time of reading; the reply goes in the new form', [...send(1), paste(0), reply('terug'), back(1)], ['Caps']),
        script('the reply with self-destruct minutes: ttl in the JSON', [...send(1), paste(0), reply('weg na 5', { ttl: 5 }), back(1)], ['Caps']),
        script('caps stripped on the way: the reply goes bare', [...send(1), paste(0, { remove: ['caps'] }), reply('terug'), back(1)], ['Caps']),
        script('caps of another value: not taken, the reply goes bare', [...send(1), paste(0, { set: { caps: 2 } }), reply('terug'), back(1)], ['Caps']),
        script('a file with self-destruct minutes: at and ttl in its JSON', [{ op: 'send', from: 'A', type: 'file', payload: FILE, ttl: 10 }, paste(0)]),
        script('a bare text that starts with NUL but holds no JSON: shown as it came', [{ op: 'send', from: 'A', type: 'text', payload: '\u0000geen json' }, paste(0)], ['Caps']),
      ],
    },
  ],
};
