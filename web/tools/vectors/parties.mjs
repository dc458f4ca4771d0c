// The parties of a vector: identities made by the page's own buildIdentity
// from a fixed scalar and ML-KEM seed (handed out as its random bytes), and
// a fresh page to hold their conversations.
import { IDBFactory } from 'fake-indexeddb';
import { engine, identity, conversations, store } from './page.mjs';
import { withScriptedRandom } from './scripted-crypto.mjs';

const ML = engine.getML();

// A fresh page: no conversation, an empty store (the nonce log included).
export function freshPage() {
  engine.setML(ML);
  conversations.endAllConversations();
  store.openStore(new IDBFactory());
}

// The identity buildIdentity makes from `scalar` (hex) and, unless null,
// `seed` (hex, 64 bytes d ‖ z): the page's live bindings copied into a
// stand-in a conversation can hold. The last 12 bytes handed out are the IV
// under which the store keeps the ML-KEM secret key: no part of the protocol.
export async function buildParty(scalar, seed) {
  if (!store.IDB) store.openStore(new IDBFactory());
  engine.setML(seed ? ML : null);
  const random = seed ? `${scalar}${seed}${'00'.repeat(12)}` : scalar;
  try {
    await withScriptedRandom(random, 'identity', () => identity.buildIdentity());
  } finally {
    engine.setML(ML);
  }
  const party = {
    myKP: identity.myKP,
    // forgetIdentity wipes the secret key it holds: the party keeps a copy.
    myMLK: identity.myMLK && { publicKey: identity.myMLK.publicKey.slice(), secretKey: identity.myMLK.secretKey.slice() },
    myIdentityHash: identity.myIdentityHash,
    myNick: identity.myNick,
    myBundle: identity.myBundle,
  };
  identity.forgetIdentity();
  return party;
}
