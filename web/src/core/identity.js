// The user's identity: a P-256 key pair, an ML-KEM-768 key pair whenever the
// implementation is present, and what follows from the public key: the
// identity hash (the avatar is drawn from it), nick and the key bundle
// handed to peers.
import { ML_PUB_BYTES, ML_SK_BYTES, b2h, h2b, isHex, isKemPair, kemKeygen, mlOK, sha256, subtle } from './engine.js';
import { onCurve } from './p256.js';
import { IDB, protectSecret, unprotectSecret } from './store.js';

// The nick's words, each list written as one text: shorter in the page.
export const NADJ = Object.freeze(('Stil Snel Slim Wild Koud Vrij Nacht Diep Scherp Nevel '
  + 'Vlug Zwart Goud Stout Zeker Fel Grijs Hoog Fijn Raak '
  + 'Koel Helder Ijzer Sterk Vast Blauw Rood Flink Handig Rustig').split(' '));
export const NNOUN = Object.freeze(('Vos Kat Wolf Ster Rots Golf Pijl Haai Lynx Uil '
  + 'Kraai Maan Kever Tijger Adelaar Cobra Arend Zeehond Ibis Zalm '
  + 'Beer Das Raaf Eland Slang Haas Aap Krab Mug Gier').split(' '));
export const NSYM = Object.freeze('_ - . ! @ ~ # +'.split(' '));
export const NPFX = Object.freeze(['x', 'z', 'k', 'q', 'v', 'h', 'j', 'm', 'r', '']);

const P256 = { name: 'ECDH', namedCurve: 'P-256' };

// Page-wide identity state; other modules read these live bindings.
export let myKP = null;
export let myMLK = null;
export let myIdentityHash = null;
export let myNick = null;
export let myBundle = null;

// Bytes 16..26 of the identity hash make the nick; the avatar uses 0..11.
export function nickFromHash(h) {
  const s = h[16] % 5;
  const adj = NADJ[(h[17] * 256 + h[18]) % 30];
  const noun = NNOUN[(h[19] * 256 + h[20]) % 30];
  const sym = NSYM[h[21] % 8];
  const num2 = String(((h[22] * 256 + h[23]) % 900) + 100).slice(0, 2);
  const pfx = NPFX[h[24] % 10];
  const adj2 = NADJ[(h[25] * 256 + h[26]) % 30];
  const forms = [
    () => adj + sym + noun + num2,
    () => pfx + noun + adj.slice(0, 3) + num2,
    () => noun + sym + adj2,
    () => pfx + noun + num2,
    () => adj.slice(0, 4) + noun + num2,
  ];
  return forms[s]().slice(0, 15);
}

// The nick a raw P-256 public key derives: the one name shown for its owner,
// whatever a bundle or an announcement claims.
export const nickOfKey = async (raw) => nickFromHash(await sha256(raw));

// The first 8 bytes of the identity hash: the avatar hint sent with presence
// and the address a connection request names.
export function avatarHint(hash = myIdentityHash) {
  return hash ? b2h(hash.subarray(0, 8)) : '';
}

// Hex of the public key in memory, to tell whether a stored record is ours.
let myPubHex = null;

async function adopt(keyPair, rawPub) {
  const hash = await sha256(rawPub);
  myPubHex = b2h(rawPub);
  myKP = keyPair;
  myIdentityHash = hash;
  myNick = nickFromHash(hash);
}

// Sets `mlkem` on a bundle text; a member added to parsed JSON goes last.
function bundleWithMLKEM(bundle, publicKey) {
  const b = JSON.parse(bundle);
  b.mlkem = b2h(publicKey);
  return JSON.stringify(b);
}

export async function buildIdentity() {
  const kp = await subtle.generateKey(P256, false, ['deriveBits']);
  const raw = new Uint8Array(await subtle.exportKey('raw', kp.publicKey));
  await adopt(kp, raw);
  const bundle = { ecdh: b2h(raw), nick: myNick };
  let mlk = null;
  if (mlOK()) {
    try {
      mlk = kemKeygen();
      bundle.mlkem = b2h(mlk.publicKey);
    } catch {
      mlk = null;
    }
  }
  myMLK = mlk;
  myBundle = JSON.stringify(bundle);
  await IDB.saveIdentity({
    ecdhPub: bundle.ecdh,
    ecdhPriv: kp.privateKey,
    mlkemPub: mlk ? bundle.mlkem : null,
    mlkemPriv: mlk ? await protectSecret(mlk.secretKey) : null,
    nick: myNick,
    bundle: myBundle,
  });
}

const isPrivateKeyObject = (v) =>
  !!v && typeof v === 'object' && v.type === 'private' && v.algorithm?.name === 'ECDH';

// Reads the private key of a record: a key object as stored, or the earlier
// plain form (PKCS#8 hex), imported so that its bytes cannot be read again.
async function recoverPrivateKey(field) {
  if (isPrivateKeyObject(field)) return { key: field, plain: false };
  if (typeof field !== 'string') throw new Error('no private key');
  const pkcs8 = h2b(field);
  if (!pkcs8) throw new Error('no private key');
  try {
    return { key: await subtle.importKey('pkcs8', pkcs8, P256, false, ['deriveBits']), plain: true };
  } finally {
    pkcs8.fill(0);
  }
}

// The ML-KEM secret key of a record, decrypted or (earlier plain form)
// hex-decoded; null when it does not decode to a key of the right size.
async function recoverMLKEMSecret(field) {
  try {
    const sk = typeof field === 'string' ? h2b(field) : await unprotectSecret(field);
    if (sk?.length === ML_SK_BYTES) return sk;
    sk?.fill(0);
  } catch {
    // unreadable: treated as absent
  }
  return null;
}

export async function restoreIdentity() {
  const rec = await IDB.loadIdentity();
  if (!rec) return false;
  let keyPair;
  let raw;
  let plainPriv;
  try {
    if (!isHex(rec.ecdhPub, 130)) return false;
    raw = h2b(rec.ecdhPub);
    if (!onCurve(raw)) return false;
    const publicKey = await subtle.importKey('raw', raw, P256, true, []);
    const priv = await recoverPrivateKey(rec.ecdhPriv);
    keyPair = { publicKey, privateKey: priv.key };
    plainPriv = priv.plain;
  } catch {
    return false;
  }
  await adopt(keyPair, raw);
  myBundle = rec.bundle || JSON.stringify({ ecdh: b2h(raw), nick: myNick });
  myMLK = null;

  // What a write-back keeps: every field as stored, private keys protected.
  const record = {
    ecdhPub: rec.ecdhPub,
    ecdhPriv: keyPair.privateKey,
    mlkemPub: rec.mlkemPub ?? null,
    mlkemPriv: rec.mlkemPriv ?? null,
    nick: rec.nick,
    bundle: rec.bundle,
  };
  let writeBack = plainPriv;

  const plainMLKEM = typeof rec.mlkemPriv === 'string';
  const sk = rec.mlkemPriv ? await recoverMLKEMSecret(rec.mlkemPriv) : null;
  if (sk && plainMLKEM) {
    try {
      record.mlkemPriv = await protectSecret(sk);
      writeBack = true;
    } catch {
      // left as stored
    }
  }
  const pair = { publicKey: isHex(rec.mlkemPub, 2 * ML_PUB_BYTES) ? h2b(rec.mlkemPub) : null, secretKey: sk };
  if (isKemPair(pair) && mlOK()) myMLK = pair;
  else sk?.fill(0);

  if (!myMLK && mlOK()) {
    let mlk = null;
    try {
      mlk = kemKeygen();
      const bundle = bundleWithMLKEM(myBundle, mlk.publicKey);
      record.mlkemPub = b2h(mlk.publicKey);
      record.mlkemPriv = await protectSecret(mlk.secretKey);
      record.bundle = bundle;
      myMLK = mlk;
      myBundle = bundle;
      writeBack = true;
    } catch {
      if (mlk && myMLK !== mlk) mlk.secretKey.fill(0);
      myMLK = null;
    }
  }
  if (writeBack) await IDB.saveIdentity(record);
  return true;
}

// The one-time addition of an ML-KEM key pair to an identity that has none
// (the implementation arrived after the identity was made). Keeps the P-256
// keys, hash and nick; the bundle gains `mlkem` as its last member. Answers
// true when it added one.
export async function addLateMLKEM() {
  if (myMLK || !myKP || !mlOK()) return false;
  const kp = myKP;
  const mlk = kemKeygen();
  let mlkemPriv;
  let bundle;
  let rec;
  try {
    bundle = bundleWithMLKEM(myBundle, mlk.publicKey);
    rec = await IDB.loadIdentity();
    mlkemPriv = rec ? await protectSecret(mlk.secretKey) : null;
  } catch (error) {
    mlk.secretKey.fill(0);
    throw error;
  }
  // The identity may have been replaced while we waited.
  if (myKP !== kp || myMLK) {
    mlk.secretKey.fill(0);
    return false;
  }
  myMLK = mlk;
  myBundle = bundle;
  if (rec && String(rec.ecdhPub).toLowerCase() === myPubHex) await IDB.saveIdentity({ ...rec, mlkemPub: b2h(mlk.publicKey), mlkemPriv, bundle });
  return true;
}

// Drops the identity from memory (before a new one is made).
export function forgetIdentity() {
  myMLK?.secretKey.fill(0);
  myKP = null;
  myPubHex = null;
  myMLK = null;
  myIdentityHash = null;
  myNick = null;
  myBundle = null;
}
