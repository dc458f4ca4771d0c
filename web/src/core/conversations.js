// Page-wide conversation state, and the conversations themselves: what two
// peers derive from each other's address, and the ML-KEM-768 key pairs this
// side keeps for the peer's KEM steps. Nothing here is stored; a reload ends
// every conversation. This module owns the list (`convs`) and which one is
// shown (`activeId`); a change of the list is told on 'conversations', one of
// a conversation's own settings on 'conversation'.
import { shake256 } from '@noble/hashes/sha3.js';
import {
  ML_CT_BYTES, ML_PUB_BYTES, ML_SK_BYTES, b2h, chatIdFrom, h2b, hkdf, isHex, kemDecap, kemKeyOK, mlOK, safetyNums,
  subtle, validNick,
} from './engine.js';
import { INVALID_ADDRESS, ecdhWith, onCurve } from './p256.js';
import { emit } from './events.js';
import { enqueueRead, enqueueSend } from './order.js';
import * as liveIdentity from './identity.js';

export { INVALID_ADDRESS };

export const MAX = 3;

export const convs = [];

// The id of the conversation shown in the chat screen, or null.
export let activeId = null;

export function setActiveId(id) {
  activeId = id ?? null;
}

export const getConv = (id) => convs.find((c) => c.id === id);

export const activeConv = () => (activeId == null ? undefined : getConv(activeId));

export const IDENTITY_CHANGED = 'Je adres is intussen vernieuwd. Verbind opnieuw.';
// A name typed by the user; a bundle's nick is held to the nick rules.
export const MAX_NAME = 40;
// The key-exchange label names what protects the packets now: ML-KEM-768
// only once a KEM secret is in a direction's chain (from packet 9 on).
export const KX_HYBRID = 'ECDH P-256 + ML-KEM-768';
export const KX_CLASSIC = 'ECDH P-256';
export const KX_PENDING = `${KX_CLASSIC} (ML-KEM-768 vanaf pakket 9)`;
export const KX_OUT = `${KX_HYBRID} (alleen uitgaand)`;
export const KX_IN = `${KX_HYBRID} (alleen inkomend)`;

const ML_PUB_HEX = 2 * ML_PUB_BYTES;

// Our own ratchet key pairs the peer may still encapsulate to are kept for
// our last this many packets: bounded by what we send, never by how long
// the peer stays silent within it. At most 1,024 pairs (about 3.7 MB).
export const KEM_KEEP_SENT = 8192;

// A conversation record. The fields after `destructTimer` are this side's
// KEM bookkeeping (see findKemSecret); they hold secret keys, so they are
// left out of anything that walks the record's own fields.
export function newConv(id, name) {
  const conv = {
    id,
    name,
    chatId: null,
    sendChainKey: null,
    sendSeq: 0,
    recvChainKey: null,
    recvSeq: 0,
    get chainKey() {
      return this.sendChainKey;
    },
    safetyNums: [],
    msgs: [],
    connected: false,
    tagsCnt: 0,
    repCnt: 0,
    kemCnt: 0,
    kxType: '—',
    peerMLKEM: null,
    myRatchetKEM: null,
    destructTimer: 0,
  };
  Object.defineProperties(conv, {
    // Our ratchet key pairs the peer may still encapsulate to, oldest first;
    // the last one is `myRatchetKEM`.
    kemKeys: { value: [], writable: true },
    // Until one of those has been used, the peer encapsulates to our
    // identity key pair.
    kemIdentity: { value: true, writable: true },
    // Whose keys: the page's identity (live bindings), or a stand-in in tests.
    identity: { value: liveIdentity, writable: true },
    // Whether a KEM secret is in the send / receive chain.
    sendPQ: { value: false, writable: true },
    recvPQ: { value: false, writable: true },
    // Whether the bound has wiped a pair the peer might still target.
    kemDropped: { value: false, writable: true },
  });
  return conv;
}

// A conversation is live while it is in the list; ending it wipes its keys
// and takes it out, so work that waited must look again before going on.
export const isLive = (conv) => !!conv && convs.includes(conv);

function wipePair(pair) {
  pair?.secretKey?.fill(0);
}

// Wipes a conversation's keys and takes it out of the list (`keep`: only
// the keys, before new ones take their place).
export function endConversation(conv, keep) {
  conv.sendChainKey?.fill(0);
  conv.recvChainKey?.fill(0);
  for (const pair of conv.kemKeys.splice(0)) wipePair(pair);
  wipePair(conv.myRatchetKEM);
  const i = keep ? -1 : convs.indexOf(conv);
  if (i >= 0) {
    convs.splice(i, 1);
    emit('conversations');
  }
}

export function endAllConversations() {
  for (const conv of [...convs]) endConversation(conv);
  setActiveId(null);
}

// The self-destruct setting in minutes (0: off) for the messages added from now on.
export function setDestructTimer(conv, minutes) {
  conv.destructTimer = minutes;
  emit('conversation', conv);
}

// Ids are creation times in milliseconds; two made in the same millisecond
// must still be told apart.
function freshId() {
  let id = Date.now();
  while (convs.some((c) => c.id === id)) id += 1;
  return id;
}

// ---- the address -----------------------------------------------------------

// The QR code's form of a bundle: its keys (P-256, then ML-KEM-768 when
// there is one) as one decimal number, which a QR code holds densely.
export const keysAsNumber = (ecdhHex, mlkemHex = '') => BigInt(`0x${ecdhHex}${mlkemHex}`).toString();

// That number's keys as hex (an empty object when it is not one). The
// leading 0x04 of the P-256 key leaves no leading zeros to lose.
function keysFromNumber(digits) {
  const hex = `0${BigInt(digits).toString(16)}`;
  const whole = hex.length === 130 || hex.length === 130 + ML_PUB_HEX;
  return whole ? { ecdh: hex.slice(0, 130), mlkem: hex.slice(130), coded: true } : {};
}

// A key bundle (JSON), its QR form or a bare P-256 key in hex, white space
// allowed inside the digits. Anything that is not a point on P-256 is
// refused here, before the platform sees it; an `mlkem` that is no
// ML-KEM-768 key counts as absent. `named`: the address names its owner
// (a bundle with a nick, or the QR form), who is then called by the nick
// the key derives, whatever the bundle claims.
export function parseAddress(text) {
  const digits = String(text).replace(/\s+/g, '');
  let bundle;
  if (/^\d{131,}$/.test(digits)) {
    bundle = keysFromNumber(digits);
  } else {
    try {
      bundle = JSON.parse(text);
    } catch {
      bundle = undefined;
    }
    if (!bundle || typeof bundle !== 'object' || Array.isArray(bundle)) bundle = {};
  }
  const ecdh = bundle.ecdh ?? text;
  const hex = typeof ecdh === 'string' ? ecdh.replace(/\s+/g, '') : '';
  const key = isHex(hex, 130) ? h2b(hex) : null;
  if (!key || !onCurve(key)) throw new Error(INVALID_ADDRESS);
  const nick = validNick(bundle.nick) ? bundle.nick : '';
  const mlkem = isHex(bundle.mlkem, ML_PUB_HEX) && kemKeyOK(h2b(bundle.mlkem)) ? bundle.mlkem : null;
  // What the connection request names the peer by: the bundle's own members
  // that passed the checks (for a bare key, the key alone); nothing else a
  // pasted text carries goes further.
  const request = { ecdh: b2h(key) };
  if (nick) request.nick = nick;
  if (mlkem) request.mlkem = mlkem;
  return { key, named: !!(nick || bundle.coded), mlkem, requestBundle: JSON.stringify(request) };
}

// The side whose raw key is smaller at the first differing byte sends on
// chain A; equal keys (our own address) make us the responder.
function isInitiator(mine, theirs) {
  for (let i = 0; i < mine.length; i++) {
    if (mine[i] !== theirs[i]) return mine[i] < theirs[i];
  }
  return false;
}

// Derives a conversation with the peer of `address` (a record not yet in
// the list). The shared and master secrets are wiped whatever happens.
async function deriveConversation(address, typedName, identity) {
  const peer = parseAddress(address);
  // One key pair for the whole derivation; a new identity made meanwhile
  // (which ends every conversation) must not find this one added after it.
  const kp = identity.myKP;
  let shared;
  let master;
  let chainA;
  let chainB;
  let chatKey;
  try {
    // Without an identity the platform refuses the missing key in its own words.
    shared = await ecdhWith(kp?.privateKey, peer.key);
    master = await hkdf(shared, 'keldorix-master-v1');
    const nums = await safetyNums(master);
    const mine = new Uint8Array(await subtle.exportKey('raw', kp.publicKey));
    const initiator = isInitiator(mine, peer.key);
    chainA = await hkdf(master, 'keldorix-chain-A-v2');
    chainB = await hkdf(master, 'keldorix-chain-B-v2');
    chatKey = await hkdf(master, 'keldorix-chat-id-v2');
    const chatId = await chatIdFrom(chatKey);
    const named = peer.named ? await liveIdentity.nickOfKey(peer.key) : '';
    if (identity.myKP !== kp) throw new Error(IDENTITY_CHANGED);

    const typed = typeof typedName === 'string' ? typedName.slice(0, MAX_NAME) : '';
    const conv = newConv(0, named || typed || `Amice ${convs.length + 1}`);
    conv.identity = identity;
    conv.sendChainKey = initiator ? chainA : chainB;
    conv.recvChainKey = initiator ? chainB : chainA;
    chainA = null;
    chainB = null;
    conv.safetyNums = nums;
    conv.connected = true;
    conv.kxType = identity.myMLK && peer.mlkem ? KX_PENDING : KX_CLASSIC;
    if (peer.mlkem) conv.peerMLKEM = peer.mlkem;
    conv.chatId = chatId;
    // Who the peer is: its key (the contact's picture, and whether it was
    // verified) and its address, to connect again.
    conv.peerKey = peer.key;
    conv.address = peer.requestBundle;
    return conv;
  } finally {
    shared?.fill(0);
    master?.fill(0);
    chainA?.fill(0);
    chainB?.fill(0);
    chatKey?.fill(0);
  }
}

// Derives a conversation with the peer of `address` and appends it to `convs`.
export async function connectConversation(address, typedName, identity = liveIdentity) {
  const conv = await deriveConversation(address, typedName, identity);
  conv.id = freshId();
  convs.push(conv);
  emit('conversations');
  return { conv, requestBundle: conv.address };
}

// Starts a conversation over from its first packet, as a peer that restarted
// (whose side starts there) must find it: the chains derived again, the KEM
// steps forgotten. The record, its messages and its counters stay. Runs after
// the sends and reads under way; a conversation ended meanwhile stays ended.
export async function renewConversation(conv) {
  const fresh = await deriveConversation(conv.address, conv.name, conv.identity);
  const swap = () => {
    if (!isLive(conv)) return endConversation(fresh);
    endConversation(conv, true);
    for (const k of ['sendChainKey', 'recvChainKey', 'peerMLKEM', 'kxType', 'kemKeys', 'kemIdentity', 'sendPQ', 'recvPQ',
      'kemDropped', 'myRatchetKEM', 'sendSeq', 'recvSeq']) conv[k] = fresh[k];
    emit('conversation', conv);
  };
  return enqueueSend(conv, () => enqueueRead(conv, swap));
}

// ---- KEM key pairs ---------------------------------------------------------
//
// Which of our secret keys decapsulates the peer's `kemCt`.
//
// The peer encapsulates to its `peerMLKEM`: our identity key until it has
// read one of our `kemPub`s, then the newest `kemPub` it has read. It reads
// our packets in rising `seq` and our `kemPub`s rise with `seq`, so the key
// it targets never moves back to an older one. Hence, once its packet n was
// decapsulated with our key pair K, every packet of its after n targets K or
// a newer pair: we wipe the pairs older than K and stop offering the
// identity key. K itself stays (the peer may encapsulate to it again, as
// when it reads nothing of ours between two of its KEM steps), and so do the
// newer ones (steps that cross in transit, or a peer that has not read them
// yet), for our last KEM_KEEP_SENT packets.
//
// A packet does not say which key it targets, so we try the candidates.
// ML-KEM decapsulation with the wrong secret key does not fail: it returns
// the implicit-rejection secret J(z ‖ c) = SHAKE256(z ‖ c) of FIPS 203, z
// being the last 32 bytes of that secret key. We compute J ourselves and
// take a candidate only when its result differs from it. For the right key
// the result equals J only with probability 2^-256; for a wrong key the
// result differs from J only if c re-encrypts exactly under that key, which
// a ciphertext made for another key does not do (beyond negligible odds).
// So at most one candidate is taken and it is the one the peer encapsulated
// to: both sides mix the same secret into the chain step of that packet,
// whose chain key the packet's own authentication has already proven equal.
//
// When no candidate is taken (a pair wiped by the bound, a damaged `kemCt`
// — it is not covered by the packet's associated data —, no ML-KEM here),
// the packet is refused and the receive state left as it was, rather than
// stepping on without the secret and parting the chains for good: an
// intact copy of the packet can still be read later.

// Keeps a fresh ratchet key pair, made for our packet `seq`, whose public
// key goes out as that packet's `kemPub`.
export function addRatchetKey(conv, pair, seq) {
  pair.seq = seq;
  conv.kemKeys.push(pair);
  conv.myRatchetKEM = pair;
  while (conv.kemKeys[0].seq <= seq - KEM_KEEP_SENT) {
    wipePair(conv.kemKeys.shift());
    conv.kemDropped = true;
  }
}

const sameBytes = (a, b) => {
  if (a.length !== b.length) return false;
  let d = 0;
  for (let i = 0; i < a.length; i++) d |= a[i] ^ b[i];
  return d === 0;
};

// True when `ss` is the implicit-rejection secret of `sk` for ciphertext `ct`.
function isRejection(ss, sk, ct) {
  const input = new Uint8Array(32 + ct.length);
  input.set(sk.subarray(sk.length - 32));
  input.set(ct, 32);
  const j = shake256(input, { dkLen: 32 });
  input.fill(0);
  const same = sameBytes(ss, j);
  j.fill(0);
  return same;
}

// The candidates, newest first: our kept ratchet pairs, then the identity
// pair while the peer may still use it.
function kemCandidates(conv) {
  const list = conv.kemKeys.slice().reverse();
  const id = conv.kemIdentity ? conv.identity.myMLK : null;
  if (id?.secretKey?.length === ML_SK_BYTES) list.push(id);
  return list;
}

// The KEM secret of `kemCt` and the key pair that gave it, or null when none
// of ours is the one the peer encapsulated to. Changes nothing: the caller
// hands the pair to acceptKemKey once the packet is taken.
export function findKemSecret(conv, kemCtHex) {
  if (!isHex(kemCtHex, 2 * ML_CT_BYTES) || !mlOK()) return null;
  const ct = h2b(kemCtHex);
  for (const pair of kemCandidates(conv)) {
    const ss = kemDecap(kemCtHex, pair.secretKey);
    if (!ss || ss.length !== 32) continue;
    if (!isRejection(ss, pair.secretKey, ct)) return { ss, pair };
    ss.fill(0);
  }
  return null;
}

// The peer has used `pair`: it will not go back to older ones.
export function acceptKemKey(conv, pair) {
  const i = conv.kemKeys.indexOf(pair);
  if (i < 0) return; // the identity pair: nothing is known to be passed yet
  conv.kemIdentity = false;
  for (const old of conv.kemKeys.splice(0, i)) wipePair(old);
}

// The label once a KEM secret is in one chain or both.
export function kxLabel(conv) {
  if (conv.sendPQ && conv.recvPQ) return KX_HYBRID;
  if (conv.sendPQ) return KX_OUT;
  return conv.recvPQ ? KX_IN : conv.kxType;
}
