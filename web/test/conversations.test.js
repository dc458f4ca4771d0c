// Connecting two identities, and this side's ML-KEM key bookkeeping.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { b2h, chatIdFrom, getML, hkdf, safetyNums, DECRYPT_FAILED } from '../src/core/engine.js';
import {
  IDENTITY_CHANGED, INVALID_ADDRESS, KEM_KEEP_SENT, KX_CLASSIC, KX_PENDING, acceptKemKey, activeId, addRatchetKey,
  connectConversation, convs, endAllConversations, endConversation, findKemSecret, keysAsNumber, newConv,
  setActiveId,
} from '../src/core/conversations.js';
import { nickFromHash } from '../src/core/identity.js';
import { connectPair, freshPage, isZero, makeIdentity, read, send } from './support/peers.js';

beforeEach(freshPage);

const ML = getML();

async function masterOf(me, peerRaw) {
  const pub = await crypto.subtle.importKey('raw', peerRaw, { name: 'ECDH', namedCurve: 'P-256' }, false, []);
  const shared = new Uint8Array(await crypto.subtle.deriveBits({ name: 'ECDH', public: pub }, me.myKP.privateKey, 256));
  return hkdf(shared, 'keldorix-master-v1');
}

const smaller = (x, y) => {
  for (let i = 0; i < x.length; i++) if (x[i] !== y[i]) return x[i] < y[i];
  return false;
};

test('both sides of a pair derive the same conversation', async () => {
  const { A, B, idA, idB } = await connectPair();
  const master = await masterOf(idA, idB.raw);
  const chainA = b2h(await hkdf(master, 'keldorix-chain-A-v2'));
  const chainB = b2h(await hkdf(master, 'keldorix-chain-B-v2'));
  const chatId = await chatIdFrom(await hkdf(master, 'keldorix-chat-id-v2'));

  assert.equal(A.chatId, chatId);
  assert.equal(B.chatId, chatId);
  assert.deepEqual(A.safetyNums, await safetyNums(master));
  assert.deepEqual(B.safetyNums, A.safetyNums);
  // The smaller raw key (decided past the common 0x04) sends on chain A.
  const [ini, res] = smaller(idA.raw, idB.raw) ? [A, B] : [B, A];
  assert.deepEqual([b2h(ini.sendChainKey), b2h(ini.recvChainKey)], [chainA, chainB]);
  assert.deepEqual([b2h(res.sendChainKey), b2h(res.recvChainKey)], [chainB, chainA]);
  for (const c of [A, B]) {
    assert.notEqual(c.sendChainKey, c.recvChainKey);
    assert.equal(c.chainKey, c.sendChainKey);
    assert.deepEqual([c.sendSeq, c.recvSeq, c.connected, c.kxType], [0, 0, true, KX_PENDING]);
  }
  assert.equal(A.peerMLKEM, JSON.parse(idB.bundle).mlkem);
  assert.deepEqual(convs, [A, B]);
  assert.notEqual(A.id, B.id, 'made in the same millisecond, still two ids');
});

// No ML-KEM secret is in a chain before the first KEM step: the label says
// when one will be (packets.test.js follows it from there).
test('key exchange label and the peer ML-KEM key', async (t) => {
  const cases = [
    ['both with ML-KEM', { mlkem: true }, { mlkem: true }, KX_PENDING, true],
    ['peer bundle without mlkem', { mlkem: true }, { mlkem: false }, KX_CLASSIC, false],
    ['we without ML-KEM, peer with', { mlkem: false }, { mlkem: true }, KX_CLASSIC, true],
  ];
  for (const [name, me, peer, kx, hasPeerKey] of cases) {
    await t.test(name, async () => {
      const mine = await makeIdentity(me);
      const theirs = await makeIdentity(peer);
      const { conv } = await connectConversation(theirs.bundle, '', mine);
      assert.equal(conv.kxType, kx);
      assert.equal(conv.peerMLKEM, hasPeerKey ? JSON.parse(theirs.bundle).mlkem : null);
    });
  }
});

const P = 2n ** 256n - 2n ** 224n + 2n ** 192n + 2n ** 96n - 1n;
const CURVE_B = 0x5ac635d8aa3a93e7b3ebbd55769886bc651d06b0cc53b0f63bce3c3e27d2604bn;

function modPow(base, exp, m) {
  let r = 1n;
  for (let b = base % m, e = exp; e > 0n; e >>= 1n, b = (b * b) % m) if (e & 1n) r = (r * b) % m;
  return r;
}

// A point of P-256 with a small x: its x + p is still below 2^256, and the
// curve equation alone (taken modulo p) would pass it.
function smallPoint() {
  for (let x = 1n; ; x++) {
    const rhs = (((x ** 3n - 3n * x + CURVE_B) % P) + P) % P;
    const y = modPow(rhs, (P + 1n) / 4n, P); // p ≡ 3 (mod 4)
    if ((y * y) % P === rhs) return { x, y };
  }
}

const derivedNick = (raw) => nickFromHash(createHash('sha256').update(raw).digest());

test('addresses that are accepted, and the name each gives', async (t) => {
  const me = await makeIdentity();
  // A bundle that claims a nick its key does not derive.
  const peer = await makeIdentity({ nick: 'Fel+Cobra83' });
  const hex = b2h(peer.raw);
  const own = derivedNick(peer.raw);
  assert.notEqual(own, 'Fel+Cobra83');
  const spaced = hex.replace(/(.{16})/g, '$1 \n\t').toUpperCase();
  const { mlkem } = JSON.parse(peer.bundle);
  const cases = [
    ['bundle: the nick its key derives, not the one it claims, over the typed name', peer.bundle, 'Karin', own],
    ['the QR form of a bundle: the derived nick', keysAsNumber(hex, mlkem), 'Karin', own],
    ['the QR form with line breaks inside', keysAsNumber(hex, mlkem).replace(/(.{80})/g, '$1\n'), '', own],
    ['bare key with a typed name', hex, 'Karin', 'Karin'],
    ['bare key, upper case, white space inside', spaced, '', 'Amice 1'],
    ['bundle with spaces inside its key', JSON.stringify({ ecdh: spaced, nick: 'Zalm' }), '', own],
    ['bundle with an empty nick', JSON.stringify({ ecdh: hex, nick: '' }), '', 'Amice 1'],
    ['bundle whose nick breaks the nick rules', JSON.stringify({ ecdh: hex, nick: '<b>Vos</b>' }), 'Karin', 'Karin'],
    ['bundle with a nick of 21 characters', JSON.stringify({ ecdh: hex, nick: 'x'.repeat(21) }), '', 'Amice 1'],
    ['bundle with a nick that is no text', JSON.stringify({ ecdh: hex, nick: ['Vos'] }), '', 'Amice 1'],
    ['a typed name is cut to its bound', hex, 'k'.repeat(500), 'k'.repeat(40)],
  ];
  for (const [name, address, typed, want] of cases) {
    await t.test(name, async () => {
      freshPage();
      const { conv, requestBundle } = await connectConversation(address, typed, me);
      assert.equal(conv.name, want);
      assert.equal(JSON.parse(requestBundle).ecdh, hex);
    });
  }
  await t.test('the default name counts the conversations', async () => {
    freshPage();
    await connectConversation(hex, '', me);
    const { conv } = await connectConversation(hex, '', me);
    assert.equal(conv.name, 'Amice 2');
  });
  await t.test('a bare key is requested as a bundle holding only the key', async () => {
    const { requestBundle } = await connectConversation(hex, '', me);
    assert.equal(requestBundle, JSON.stringify({ ecdh: hex }));
  });
  await t.test('the QR form brings the ML-KEM key', async () => {
    const { conv, requestBundle } = await connectConversation(keysAsNumber(hex, mlkem), '', me);
    assert.equal(conv.peerMLKEM, mlkem);
    assert.equal(requestBundle, JSON.stringify({ ecdh: hex, mlkem }));
  });
  await t.test('an mlkem that is no ML-KEM-768 key counts as absent', async () => {
    // A coefficient of 4095: the right length, not reduced modulo q.
    const unreduced = `ffff${mlkem.slice(4)}`;
    const { conv, requestBundle } = await connectConversation(JSON.stringify({ ecdh: hex, nick: own, mlkem: unreduced }), '', me);
    assert.deepEqual([conv.peerMLKEM, conv.kxType], [null, KX_CLASSIC]);
    assert.equal(requestBundle, JSON.stringify({ ecdh: hex, nick: own }));
  });
  await t.test('a request carries only the bundle\'s own members that passed', async () => {
    const cases = [
      [{ ecdh: hex, nick: 'Zalm', mlkem, extra: 'x'.repeat(5000), targetHash: '00' }, { ecdh: hex, nick: 'Zalm', mlkem }],
      [{ extra: 1, mlkem: 'abc', ecdh: hex.toUpperCase(), nick: 'x'.repeat(21) }, { ecdh: hex }],
    ];
    for (const [bundle, want] of cases) {
      const { requestBundle } = await connectConversation(JSON.stringify(bundle), '', me);
      assert.equal(requestBundle, JSON.stringify(want));
    }
  });
});

test('a new identity made while connecting: no conversation of the old one', async () => {
  freshPage();
  const me = await makeIdentity();
  const next = await makeIdentity();
  const peer = await makeIdentity();
  const live = { myKP: me.myKP, myMLK: me.myMLK };
  const connecting = connectConversation(peer.bundle, '', live);
  live.myKP = next.myKP; // "new address" while the derivation runs
  live.myMLK = next.myMLK;
  await assert.rejects(connecting, { message: IDENTITY_CHANGED });
  assert.equal(convs.length, 0);
});

test('addresses that are refused leave no conversation', async (t) => {
  const me = await makeIdentity();
  const hex = b2h(me.raw);
  const cases = [
    ['empty', '', INVALID_ADDRESS],
    ['truncated', hex.slice(0, 128), INVALID_ADDRESS],
    ['compressed 33-byte key', `02${hex.slice(2, 66)}`, INVALID_ADDRESS],
    ['plain text', 'hallo, dit is mijn adres', INVALID_ADDRESS],
    ['JSON without ecdh', JSON.stringify({ nick: 'x' }), INVALID_ADDRESS],
    ['130 characters that are not hex', 'zz'.repeat(65), INVALID_ADDRESS],
    ['one digit too many', `${hex}0`, INVALID_ADDRESS],
    ['ecdh that is not text', JSON.stringify({ ecdh: 4 }), INVALID_ADDRESS],
  ];
  for (const [name, address, text] of cases) {
    await t.test(name, async () => {
      await assert.rejects(connectConversation(address, '', me), { message: text });
      assert.equal(convs.length, 0);
    });
  }
  // 65 bytes that are no point on P-256 never reach the platform, whose
  // import may take them (WebKitGTK's does) and compute on another curve.
  const x = hex.slice(2, 66);
  const y = hex.slice(66);
  const hex32 = (n) => n.toString(16).padStart(64, '0');
  const small = smallPoint();
  const offCurve = [
    ['the point (0, 0)', `04${'00'.repeat(64)}`],
    ['y one bit off', `04${x}${hex32(BigInt(`0x${y}`) ^ 1n)}`],
    ['an order-2 point of another curve: (x, 0)', `04${x}${'00'.repeat(32)}`],
    ['x + p for a point (x, y) on the curve', `04${hex32(small.x + P)}${hex32(small.y)}`],
    ['prefix 05', `05${x}${y}`],
    ['a compressed prefix in 65 bytes', `02${x}${y}`],
  ];
  await t.test('the point with the small x is itself accepted', async () => {
    await connectConversation(`04${hex32(small.x)}${hex32(small.y)}`, '', me);
  });
  for (const [name, address] of offCurve) {
    await t.test(`off the curve: ${name}`, async () => {
      for (const text of [address, JSON.stringify({ ecdh: address, nick: 'Zalm' })]) {
        await assert.rejects(connectConversation(text, '', me), { message: INVALID_ADDRESS });
      }
      assert.equal(convs.length, 0);
    });
  }
  await t.test('a number that is not the QR form of a key', async () => {
    for (const digits of ['1'.repeat(200), keysAsNumber(`05${hex.slice(2)}`), keysAsNumber(hex).slice(1)]) {
      await assert.rejects(connectConversation(digits, '', me), { message: INVALID_ADDRESS });
    }
  });
  await t.test('no identity yet', async () => {
    await assert.rejects(connectConversation(hex, '', { myKP: null, myMLK: null }), (e) => e.message.length > 0);
    assert.equal(convs.length, 0);
  });
});

test('our own address gives the responder role', async () => {
  const me = await makeIdentity();
  const { conv } = await connectConversation(me.bundle, '', me);
  const master = await masterOf(me, me.raw);
  assert.equal(b2h(conv.sendChainKey), b2h(await hkdf(master, 'keldorix-chain-B-v2')));
  assert.equal(b2h(conv.recvChainKey), b2h(await hkdf(master, 'keldorix-chain-A-v2')));
  const own = await send(conv, 'aan mezelf');
  await assert.rejects(read(conv, own), { message: DECRYPT_FAILED });
});

test('connecting twice to one peer: two conversations, one room, both at position 0', async () => {
  const me = await makeIdentity();
  const peer = await makeIdentity();
  const { conv: first } = await connectConversation(peer.bundle, '', me);
  await send(first, 'een');
  const { conv: second } = await connectConversation(peer.bundle, '', me);
  assert.equal(second.chatId, first.chatId);
  assert.equal(second.sendSeq, 0);
  assert.notEqual(b2h(second.sendChainKey), b2h(first.sendChainKey));
});

test('ending a conversation wipes its keys and takes it out of the list', async () => {
  const { A, B } = await connectPair();
  for (let i = 0; i < 9; i++) await send(A, `m${i}`);
  const keys = [A.sendChainKey, A.recvChainKey, ...A.kemKeys.map((k) => k.secretKey)];
  assert.equal(keys.length, 3);
  endConversation(A);
  assert.ok(keys.every(isZero));
  assert.deepEqual(convs, [B]);
  setActiveId(B.id);
  endAllConversations();
  assert.deepEqual([convs.length, activeId], [0, null]);
});

// ---- which key pair decapsulates -------------------------------------------

function convWithKeys(n, identity = { myMLK: ML.keygen() }) {
  const conv = newConv(1, 'x');
  conv.identity = identity;
  for (let i = 0; i < n; i++) addRatchetKey(conv, ML.keygen(), 8 * (i + 1));
  return conv;
}

test('the KEM secret comes only from the key pair it was made for', async (t) => {
  const conv = convWithKeys(4);
  const candidates = [conv.identity.myMLK, ...conv.kemKeys];
  for (const [i, target] of candidates.entries()) {
    await t.test(i === 0 ? 'the identity pair' : `ratchet pair ${i}`, () => {
      const { cipherText, sharedSecret } = ML.encapsulate(target.publicKey);
      const found = findKemSecret(conv, b2h(cipherText));
      assert.equal(found.pair, target);
      assert.deepEqual(found.ss, sharedSecret);
    });
  }
  await t.test('a key pair we do not hold: none is taken', () => {
    const { cipherText } = ML.encapsulate(ML.keygen().publicKey);
    assert.equal(findKemSecret(conv, b2h(cipherText)), null);
  });
  await t.test('a damaged ciphertext: none is taken', () => {
    const { cipherText } = ML.encapsulate(conv.kemKeys[2].publicKey);
    cipherText[500] ^= 1;
    assert.equal(findKemSecret(conv, b2h(cipherText)), null);
  });
  await t.test('a ciphertext of the wrong length', () => {
    assert.equal(findKemSecret(conv, 'ab'.repeat(100)), null);
  });
  await t.test('the identity pair is no candidate once a ratchet pair was used', () => {
    const other = convWithKeys(1, conv.identity);
    acceptKemKey(other, other.kemKeys[0]);
    const { cipherText } = ML.encapsulate(conv.identity.myMLK.publicKey);
    assert.equal(findKemSecret(other, b2h(cipherText)), null);
  });
});

test('key pairs kept for the peer', async (t) => {
  await t.test('using a pair wipes the older ones and keeps it and the newer ones', () => {
    const conv = convWithKeys(4);
    const [k0, k1, k2, k3] = conv.kemKeys;
    const idSecret = conv.identity.myMLK.secretKey;
    acceptKemKey(conv, conv.identity.myMLK);
    assert.equal(conv.kemKeys.length, 4, 'the identity pair says nothing about the ratchet pairs');
    acceptKemKey(conv, k2);
    assert.deepEqual(conv.kemKeys, [k2, k3]);
    assert.ok(isZero(k0.secretKey) && isZero(k1.secretKey));
    assert.ok(!isZero(k2.secretKey) && !isZero(idSecret));
    assert.equal(conv.kemIdentity, false);
    assert.equal(conv.myRatchetKEM, k3);
  });
  await t.test(`those of our last ${KEM_KEEP_SENT} packets, however long the peer stays silent within them`, () => {
    const conv = convWithKeys(3); // made at our packets 8, 16 and 24
    const [oldest, second] = conv.kemKeys;
    addRatchetKey(conv, ML.keygen(), 8 + KEM_KEEP_SENT - 8);
    assert.equal(conv.kemKeys.length, 4);
    assert.equal(conv.kemDropped, false);
    addRatchetKey(conv, ML.keygen(), 8 + KEM_KEEP_SENT);
    assert.ok(isZero(oldest.secretKey) && !conv.kemKeys.includes(oldest));
    assert.deepEqual([conv.kemKeys[0], conv.kemKeys.length, conv.kemDropped], [second, 4, true]);
  });
});

test('key material stays out of the record walk', () => {
  const conv = convWithKeys(1);
  assert.ok(!Object.keys(conv).includes('kemKeys'));
  assert.ok(!Object.keys(conv).includes('identity'));
});
