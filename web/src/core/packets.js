// Message packets: making one (encPayload) and reading one (decryptPacket),
// and the two per-conversation orders that keep each chain consistent: the
// sends of a conversation run one after another, and so do its reads, from
// the relay and from the paste overlay alike. What a packet adds to its
// conversation goes in as a message record; changed counters are told on
// 'conversation'.
import {
  KEM_IV, ML_PUB_BYTES, aesDec, aesEnc, b2h, h2b, hkdf, isHex, kemEncap, kemKeyOK, kemKeygen, mlOK, pad32, ratchet,
  sha256, unpad32, utf8,
} from './engine.js';
import { NDB } from './store.js';
import { emit } from './events.js';
import { acceptKemKey, addRatchetKey, findKemSecret, isLive, kxLabel } from './conversations.js';
import { addNotice, addRecord, setState } from './records.js';
import { enqueueSend } from './order.js';
import { messageOf, now } from './format.js';

export const PACKET_VERSION = 'keldorix-v2';
// A packet's `caps`: the sender reads texts in the form below. A text sent
// to such a peer is TEXT_V1 followed by the JSON {text, at, ttl}: its send
// time (ms) and self-destruct minutes; other peers get the bare text.
export const CAPS = 1;
const TEXT_V1 = '\0';
// A packet from the relay below the read position that was never read: the
// peer started its side of the conversation over.
export const FRESH = 'fresh';

export const NO_SEND_CHAIN = 'Geen verbinding. Verbind eerst met je amice.';
export const MISSING_INFO = 'Pakket mist informatie.';
export const NO_RECV_CHAIN = 'Geen ontvangst-keten. Verbind eerst opnieuw.';
export const ALREADY_READ = 'Dit pakket is al gelezen (replay-bescherming).';
export const TOO_FAR_AHEAD = 'Pakket ligt te ver vooruit — te veel pakketten overgeslagen.';
export const BAD_FILE = 'Ongeldige bestandsgegevens.';
export const KEM_FAILED = 'KEM-stap niet te lezen: geen van je sleutels past. Het pakket is niet gelezen.';
export const KEM_MISPLACED = 'KEM-stap op een plaats waar die niet hoort. Het pakket is niet gelezen.';
export const BAD_KEM_PUB = 'Ongeldige ML-KEM-sleutel (kemPub) in het pakket. Het pakket is niet gelezen.';
export const KEM_KEY_GONE =
  'KEM-stap niet te lezen: de sleutel ervoor is al gewist, want je amice las lang niets van je. Verbind opnieuw.';
// A packet after a KEM step that has not been read: the chains meet again
// once that step is read.
export const kemMissing = (n) => `Pakket ${n} (een KEM-stap) ontbreekt of was niet te lezen; pas daarna is dit pakket te lezen.`;
export const BAD_IV = 'Ongeldige IV: verwacht 24 hexadecimale tekens (0-9, a-f).';

// How far ahead of the expected position a packet may lie. Each position
// passed over costs two HKDF derivations; a `seq` beyond this is refused
// instead of keeping the page busy (or, for a huge `seq`, hanging it).
export const MAX_SKIP = 2000;

const ML_PUB_HEX = 2 * ML_PUB_BYTES;
const noop = () => {};

// The one spelling of an IV: a re-cased or spaced copy of an old packet
// must not pass the nonce log under a key of its own.
const CANONICAL_IV = /^[0-9a-f]{24}$/;

// The room's digest, as the relay files it in the public ledger: the first
// 12 hex digits of SHA-256 over the chat id. The ledger then shows nothing
// of the room name itself.
export async function ledgerHash(chatId) {
  return b2h((await sha256(utf8(chatId))).subarray(0, 6));
}

export { enqueueRead, enqueueSend } from './order.js';

// ---- nonce log ---------------------------------------------------------------

// Keys read in this page's life, beside the stored log: a packet read in one
// conversation is known at once in another, also while a write is pending
// or when storage is refused.
const readThisSession = new Set();

export const nonceKey = (seq, iv) => `r:${seq}:${iv.slice(0, 8)}`;

async function alreadyRead(key) {
  if (readThisSession.has(key)) return true;
  return NDB ? (await NDB.has(key)) === true : false;
}

async function recordRead(key) {
  readThisSession.add(key);
  if (NDB) await NDB.add(key);
}

// ---- the chains ----------------------------------------------------------------

// Moves the send or receive chain past position `seq`: its next key in, the
// spent one wiped. Answers whether ML-KEM protected that position's key
// (an earlier step mixed a secret into the chain); a KEM step here
// protects the positions after it.
function advance(conv, dir, nextCK, seq, kem) {
  conv[`${dir}ChainKey`].fill(0);
  conv[`${dir}ChainKey`] = nextCK;
  conv[`${dir}Seq`] = seq + 1;
  const pq = conv[`${dir}PQ`];
  if (kem) {
    conv.kemCnt += 1;
    conv[`${dir}PQ`] = true;
    conv.kxType = kxLabel(conv);
  }
  return pq;
}

// ---- sending -----------------------------------------------------------------

function discard(...keys) {
  for (const k of keys) k?.fill?.(0);
}

async function makePacket(conv, payload, type, offer, record) {
  if (!isLive(conv) || !conv.sendChainKey) throw new Error(NO_SEND_CHAIN);
  const seq = conv.sendSeq;

  let kem = null;
  let kemPub;
  let fresh = null;
  if (mlOK() && conv.peerMLKEM && seq > 0 && seq % KEM_IV === 0) {
    kem = kemEncap(conv.peerMLKEM);
    try {
      fresh = kemKeygen();
      kemPub = b2h(fresh.publicKey);
    } catch {
      fresh = null;
    }
  }

  // The record's key stays whole until the step is done; ratchet wipes the copy.
  let step;
  try {
    step = await ratchet(conv.sendChainKey.slice(), kem?.ss);
  } catch (error) {
    discard(kem?.ss, fresh?.secretKey);
    throw error;
  }
  if (!isLive(conv)) {
    discard(step.nextCK, step.msgKey, fresh?.secretKey);
    throw new Error(NO_SEND_CHAIN);
  }
  const pq = advance(conv, 'send', step.nextCK, seq, kem);
  if (fresh) addRatchetKey(conv, fresh, seq);

  // The send time and the self-destruct setting travel inside the message:
  // in a file's payload always (readers take the members they know), in a
  // text only to a peer that reads them (see readPlain).
  const at = record?.data.at ?? Date.now();
  const ttl = record ? record.data.ttl : conv.destructTimer || undefined;
  let bytes;
  let plain;
  let sealed;
  try {
    bytes = utf8(type === 'file' ? JSON.stringify({ ...payload, at, ttl })
      : conv.caps ? `${TEXT_V1}${JSON.stringify({ text: String(payload), at, ttl })}` : String(payload));
    plain = pad32(bytes);
    sealed = await aesEnc(step.msgKey, plain, utf8(`keldorix:${seq}:${type}`));
  } finally {
    discard(bytes, plain, step.msgKey);
  }
  const { iv, ct } = sealed;
  if (!isLive(conv)) throw new Error(NO_SEND_CHAIN);

  const packet = { v: PACKET_VERSION, type, seq, iv: b2h(iv), ct: b2h(ct) };
  if (kem) packet.kemCt = kem.ct;
  if (kemPub) packet.kemPub = kemPub;
  packet.caps = CAPS;
  conv.tagsCnt += 1;
  const pkt = JSON.stringify(packet);
  // A message made again (its conversation started over) keeps its record.
  const fields = { pkt, seq, pq, at, ttl, state: 'wait' };
  if (record) {
    Object.assign(record.data, fields);
    setState(conv, record, 'wait');
  } else record = addRecord(conv, 'sent', { type, payload, t: now(), ...fields });
  emit('conversation', conv);
  offer(packet, record);
  return { packet, pkt, record };
}

// Encrypts a message text or a file payload into the conversation's next
// packet (or, given `record`, that sent message's payload again) and hands
// it to `offer` with its record, in the order the packets were made. A
// failure is posted as a notice in that conversation and rejects with its text.
export function encPayload(conv, payload, type = 'text', offer = noop, record = null) {
  return enqueueSend(conv, async () => {
    try {
      return await makePacket(conv, payload, type, offer, record);
    } catch (error) {
      const text = messageOf(error);
      if (isLive(conv)) addNotice(conv, `⛔ Fout: ${text}`);
      throw error instanceof Error ? error : new Error(text);
    }
  });
}

// ---- reading -------------------------------------------------------------------

// The record's time (the sender's clock when the message says when it was
// sent, else ours on reading, marked `late`) and the sender's self-destruct
// minutes, from a message's `at` and `ttl`.
function sentAt({ at, ttl }) {
  const sent = Number.isSafeInteger(at) && at > 0;
  return { t: now(sent ? new Date(at) : undefined), late: !sent, ttl: Number.isSafeInteger(ttl) && ttl > 0 ? ttl : 0 };
}

// A text as its sender wrote it: bare, or TEXT_V1 and JSON.
function readPlain(plain) {
  if (plain[0] === TEXT_V1) {
    try {
      const inner = JSON.parse(plain.slice(1));
      if (typeof inner.text === 'string') return { text: inner.text, ...sentAt(inner) };
    } catch {
      // not the sender's form after all: shown as it came
    }
  }
  return { text: plain, ...sentAt({}) };
}

const present = (v) => typeof v === 'string' && v.length > 0;

// Reads one packet. Resolves true when it was shown, false when it was dropped
// in silence (already read or passed over); rejects with a text otherwise.
// Nothing of the receive state changes unless the packet is taken whole.
// `fromRelay`: the packet came over the relay socket, whose `replayed` mark
// (a kept packet sent again on join) lets an already-read packet pass in
// silence; on a packet pasted by hand the mark counts for nothing.
export async function decryptPacket(conv, pkt, { fromRelay = false } = {}) {
  const { seq, iv, ct, kemCt, kemPub, replayed } = pkt ?? {};
  const type = pkt?.type ?? 'text';
  if (!present(iv) || !present(ct) || seq === undefined || seq === null) throw new Error(MISSING_INFO);
  if (!Number.isSafeInteger(seq) || seq < 0 || typeof type !== 'string') throw new Error(MISSING_INFO);
  if (!CANONICAL_IV.test(iv)) throw new Error(BAD_IV);
  const hasKem = kemCt !== undefined && kemCt !== null;
  const hasPub = kemPub !== undefined && kemPub !== null;
  // A KEM step's members belong only where the sender makes one: a
  // ciphertext taken anywhere else parts the chains for good, and a key
  // slipped in anywhere else would make our next step encapsulate to it.
  if ((hasKem || hasPub) && (seq === 0 || seq % KEM_IV !== 0)) throw new Error(KEM_MISPLACED);
  // A key our next step could not encapsulate to is refused here, rather
  // than quietly ending our KEM steps.
  if (hasPub && !(isHex(kemPub, ML_PUB_HEX) && kemKeyOK(h2b(kemPub)))) throw new Error(BAD_KEM_PUB);
  if (!isLive(conv) || !conv.recvChainKey) throw new Error(NO_RECV_CHAIN);
  if (seq < conv.recvSeq) return fromRelay && replayed !== true && !(await alreadyRead(nonceKey(seq, iv))) ? FRESH : false;
  if (seq - conv.recvSeq > MAX_SKIP) throw new Error(TOO_FAR_AHEAD);

  // Step a copy forward to the packet's position; the record's key stays.
  let ck = conv.recvChainKey.slice();
  let padded;
  let plain;
  let kem = null;
  let next;
  try {
    for (let pos = conv.recvSeq; pos < seq; pos++) {
      const { nextCK, msgKey } = await ratchet(ck);
      msgKey.fill(0);
      ck = nextCK;
      if (!isLive(conv)) throw new Error(NO_RECV_CHAIN);
    }
    const msgKey = await hkdf(ck, 'msg');
    try {
      padded = await aesDec(msgKey, h2b(iv), h2b(ct), utf8(`keldorix:${seq}:${type}`));
    } catch (error) {
      // Passed over a position where the peer may have made a KEM step:
      // without it no later packet reads, so say which one is missing.
      const missing = Math.max(KEM_IV, Math.ceil(conv.recvSeq / KEM_IV) * KEM_IV);
      const peerCanStep = conv.identity.myMLK || conv.kemKeys.length;
      throw missing < seq && peerCanStep ? new Error(kemMissing(missing)) : error;
    }
    plain = unpad32(padded);
    padded.fill(0);
    // Only an authentic packet is looked up in the log: junk laid under the
    // key of a packet read before is no replay.
    const key = nonceKey(seq, iv);
    const seen = await alreadyRead(key);
    if (!isLive(conv)) throw new Error(NO_RECV_CHAIN);
    if (seen) {
      if (fromRelay && replayed === true) return false;
      conv.repCnt += 1;
      emit('conversation', conv);
      throw new Error(ALREADY_READ);
    }
    if (hasKem) {
      kem = findKemSecret(conv, kemCt);
      if (!kem) throw new Error(conv.kemDropped ? KEM_KEY_GONE : KEM_FAILED);
    }
    // The KEM secret enters the step past this packet, as on the sender's side.
    const step = await ratchet(ck, kem?.ss);
    ck = null;
    step.msgKey.fill(0);
    next = step.nextCK;
    if (!isLive(conv)) throw new Error(NO_RECV_CHAIN);
    const gap = seq - conv.recvSeq;
    const pq = advance(conv, 'recv', next, seq, kem);
    if (kem) acceptKemKey(conv, kem.pair);
    if (hasPub) conv.peerMLKEM = kemPub;
    conv.tagsCnt += 1;
    if (pkt.caps === CAPS) conv.caps = true;
    await recordRead(key);
    const text = new TextDecoder().decode(plain);
    if (!isLive(conv)) return false;
    // Positions passed over are lost for good: the reader is told.
    if (gap) addNotice(conv, gap > 1 ? `${gap} berichten ontbreken` : '1 bericht ontbreekt');

    if (type === 'text') {
      addRecord(conv, 'recv', { ...readPlain(text), seq, pq });
    } else {
      let meta;
      try {
        meta = JSON.parse(text);
      } catch {
        meta = null;
      }
      if (!meta || typeof meta !== 'object' || Array.isArray(meta)) {
        emit('conversation', conv);
        throw new Error(BAD_FILE);
      }
      addRecord(conv, 'recv', { type: 'file', meta, seq, ...sentAt(meta) });
    }
    emit('conversation', conv);
    return true;
  } catch (error) {
    if (conv.recvChainKey !== next) discard(next);
    throw error;
  } finally {
    discard(ck, kem?.ss, padded, plain);
  }
}
