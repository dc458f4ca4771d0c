// A conversation from two identities: the ECDH secret, the master secret,
// both chains and the chat-id key under their labels, the chat id (the relay
// room), who sends on chain A, the safety numbers, the room's digest in the
// public ledger, and the address hash a connection request names.
import { engine, conversations, p256, packets, identity } from '../page.mjs';
import { hexFor } from '../scripted-crypto.mjs';
import { buildParty, freshPage } from '../parties.mjs';

const { b2h, hkdf, chatIdFrom, safetyNums, sha256 } = engine;

export const file = 'conversation.json';

// One side's view of the conversation with the owner of `peerBundle`.
async function side(me, peer, peerName) {
  const { conv, requestBundle } = await conversations.connectConversation(peer.myBundle, peerName, me);
  return {
    name: conv.name,
    sendChainKey: b2h(conv.sendChainKey),
    recvChainKey: b2h(conv.recvChainKey),
    chatId: conv.chatId,
    safetyNumbers: conv.safetyNums,
    kxType: conv.kxType,
    requestBundle,
    targetHash: identity.avatarHint(await sha256(engine.h2b(JSON.parse(peer.myBundle).ecdh))),
  };
}

export async function run(type, inputs) {
  freshPage();
  const a = await buildParty(inputs.scalarA, inputs.seedA);
  const b = await buildParty(inputs.scalarB, inputs.seedB);
  const pubB = engine.h2b(JSON.parse(b.myBundle).ecdh);
  const shared = await p256.ecdhWith(a.myKP.privateKey, pubB);
  const master = await hkdf(shared, 'keldorix-master-v1');
  const chatKey = await hkdf(master, 'keldorix-chat-id-v2');
  const chatId = await chatIdFrom(chatKey);
  const derived = {
    shared: b2h(shared),
    master: b2h(master),
    chainA: b2h(await hkdf(master, 'keldorix-chain-A-v2')),
    chainB: b2h(await hkdf(master, 'keldorix-chain-B-v2')),
    chatIdKey: b2h(chatKey),
    chatId,
    safetyNumbers: await safetyNums(master),
    ledgerDigest: await packets.ledgerHash(chatId),
  };
  const outputs = { ...derived, a: await side(a, b, ''), b: await side(b, a, '') };
  conversations.endAllConversations();
  return { result: 'valid', outputs };
}

const party = (n) => ({ scalar: hexFor(`conversation/scalar/${n}`, 32), seed: hexFor(`conversation/seed/${n}`, 64) });
const pair = (x, y, extra = {}) => ({
  scalarA: party(x).scalar, seedA: party(x).seed, scalarB: party(y).scalar, seedB: party(y).seed, ...extra,
});

export const spec = {
  algorithm: 'KELDORIX-CONVERSATION',
  header: [
    'shared = ECDH(P-256); master = HKDF(shared, "keldorix-master-v1"); chainA / chainB / chatIdKey = HKDF(master, "keldorix-chain-A-v2" / "keldorix-chain-B-v2" / "keldorix-chat-id-v2"); chatId = hex(HKDF(chatIdKey, "keldorix-chat-id-v1", 8)).',
    'The side whose raw public key is smaller at the first differing byte is the initiator and sends on chain A (its sendChainKey is chainA); equal keys make both responders.',
    'safetyNumbers: 8 groups of 5 digits from SHA-256(master); ledgerDigest: hex of SHA-256(chatId as UTF-8)[0..6); targetHash: hex of SHA-256(peer public key)[0..8).',
    'a / b: what each side derives after connecting to the other\'s bundle.',
  ],
  notes: {
    OwnAddress: { bugType: 'EDGE_CASE', description: 'Connecting to one\'s own address: both directions use chain B.' },
    Classic: { bugType: 'FUNCTIONALITY', description: 'One side has no ML-KEM key: the key exchange stays ECDH P-256.' },
  },
  groups: [
    {
      type: 'Conversation',
      note: 'inputs: scalarA, seedA, scalarB, seedB (hex; a null seed: no ML-KEM); outputs: the derivation, then each side\'s view',
      cases: [
        { comment: 'two identities with ML-KEM-768', inputs: pair(1, 2) },
        { comment: 'the same two, the other way round', inputs: pair(2, 1) },
        { comment: 'another pair', inputs: pair(3, 4) },
        { comment: 'B without ML-KEM', flags: ['Classic'], inputs: { ...pair(5, 6), seedB: null } },
        { comment: 'own address', flags: ['OwnAddress'], inputs: pair(7, 7) },
      ],
    },
  ],
};
