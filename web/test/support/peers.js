// Two people in one process: each has its own identity (P-256 and, unless
// told otherwise, ML-KEM-768) and connects to the other's address, so every
// packet goes through the real encPayload and decryptPacket.
import { IDBFactory } from 'fake-indexeddb';
import { b2h, getML, setML } from '../../src/core/engine.js';
import { openStore } from '../../src/core/store.js';
import { connectConversation, endAllConversations } from '../../src/core/conversations.js';
import { decryptPacket, encPayload, enqueueRead } from '../../src/core/packets.js';

const P256 = { name: 'ECDH', namedCurve: 'P-256' };
const ML = getML();

export async function makeIdentity({ mlkem = true, nick = 'Stil_Vos10' } = {}) {
  const myKP = await crypto.subtle.generateKey(P256, false, ['deriveBits']);
  const raw = new Uint8Array(await crypto.subtle.exportKey('raw', myKP.publicKey));
  const myMLK = mlkem ? getML().keygen() : null;
  const bundle = { ecdh: b2h(raw), nick };
  if (myMLK) bundle.mlkem = b2h(myMLK.publicKey);
  return { myKP, myMLK, raw, bundle: JSON.stringify(bundle) };
}

// No conversation and an empty store, as after a reload; records land in
// their conversation as on the page.
export function freshPage() {
  setML(ML);
  endAllConversations();
  openStore(new IDBFactory());
}

// A fresh page with two connected people in it.
export async function connectPair({ a = {}, b = {} } = {}) {
  freshPage();
  const idA = await makeIdentity(a);
  const idB = await makeIdentity(b);
  const { conv: A } = await connectConversation(idB.bundle, '', idA);
  const { conv: B } = await connectConversation(idA.bundle, '', idB);
  return { A, B, idA, idB };
}

export const send = async (conv, text, type = 'text') => JSON.parse((await encPayload(conv, text, type)).pkt);

// Reads through the conversation's read order, as the paste overlay does.
export const read = (conv, packet) => enqueueRead(conv, () => decryptPacket(conv, packet));

export const received = (conv) => conv.msgs.filter((m) => m.dir === 'recv').map((m) => m.data.text ?? m.data.meta);

// What a failed read must leave alone.
export const receiveState = (conv) => ({
  recvChainKey: b2h(conv.recvChainKey),
  recvSeq: conv.recvSeq,
  peerMLKEM: conv.peerMLKEM,
  myRatchetKEM: conv.myRatchetKEM,
  kemKeys: conv.kemKeys.map((k) => b2h(k.secretKey)),
  kemIdentity: conv.kemIdentity,
  tagsCnt: conv.tagsCnt,
  kemCnt: conv.kemCnt,
  repCnt: conv.repCnt,
  msgs: conv.msgs.length,
});

export const isZero = (bytes) => bytes.every((x) => x === 0);
