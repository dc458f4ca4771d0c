import { test } from 'node:test';
import assert from 'node:assert/strict';
import { hkdfSync, createHash } from 'node:crypto';
import {
  b2h, h2b, isHex, san, validNick, rnd, hkdf, sha256, ratchet, aesEnc, aesDec, pad32, unpad32,
  safetyNums, chatIdFrom, mlOK, getML, setML, kemEncap, kemDecap, kemKeygen, kemKeyOK, utf8,
  DECRYPT_FAILED, BAD_PADDING, CORRUPT_PADDING,
} from '../src/core/engine.js';

const bytes = (n, v) => new Uint8Array(n).fill(v);
const seq = (n) => Uint8Array.from({ length: n }, (_, i) => i);
const isZero = (a) => a.every((b) => b === 0);
// node's own HKDF, as an independent reference: salt 32 zero bytes, SHA-256.
const refHkdf = (ikm, info, len = 32) => new Uint8Array(hkdfSync('sha256', ikm, new Uint8Array(32), info, len));

test('hex conversion', async (t) => {
  const cases = [
    ['pairs with white space and case', '  0A 0b\n', [10, 11]],
    ['a last single digit is ignored', 'abc', [171]],
    ['empty text', '', null],
    ['one digit only', 'f', null],
    ['white space only', ' \n\t', null],
    ['not a text', 42, null],
    ['a pair that is not hex reads as 0', 'zz01', [0, 1]],
    ['a half-hex pair is not partly read', '1z', [0]],
    ['characters next to the digits read as 0', '0g1G:/@`\u0010\u0019ÿ00', [0, 0, 0, 0, 0, 0]],
    ['a letter outside ASCII', '\u01300ab', [0, 171]],
  ];
  for (const [name, input, want] of cases) {
    await t.test(`h2b: ${name}`, () => {
      const got = h2b(input);
      assert.deepEqual(got === null ? null : [...got], want);
    });
  }
  await t.test('b2h writes two lower-case digits per byte and round-trips', () => {
    assert.equal(b2h(new Uint8Array([0, 1, 171, 255])), '0001abff');
    const r = rnd(64);
    assert.deepEqual(h2b(b2h(r)), r);
    // A whole file's worth, as node writes it.
    const big = rnd(1 << 20);
    const hex = Buffer.from(big).toString('hex');
    assert.equal(b2h(big), hex);
    assert.deepEqual(h2b(hex.toUpperCase()), big);
    assert.deepEqual(h2b(hex.replace(/(.{64})/g, '$1\n ')), big);
  });
  const hexCases = [
    ['abcDEF09', 8, true], ['abcdef0', 8, false], ['abcdefg0', 8, false], ['', 0, true], [null, 0, false],
  ];
  for (const [value, len, want] of hexCases) {
    await t.test(`isHex(${JSON.stringify(value)}, ${len}) is ${want}`, () => assert.equal(isHex(value, len), want));
  }
});

test('text sanitising and nick validation', async (t) => {
  const sanCases = [
    ['not a text', [undefined], ''],
    ['object', [{ a: 1 }], ''],
    ['all six characters', [`<>&"'\``], '&lt;&gt;&amp;&quot;&#39;&#96;'],
    ['cut after escaping', ['<<<<<', 8], '&lt;&lt;'],
    ['default maximum 50', ['x'.repeat(60)], 'x'.repeat(50)],
    ['an entity at the end can be cut', ['ab<', 4], 'ab&l'],
  ];
  for (const [name, args, want] of sanCases) {
    await t.test(`san: ${name}`, () => assert.equal(san(...args), want));
  }
  const nickCases = [
    ['Stil_Vos10', true], ['a', true], ['x'.repeat(20), true], ['A-z.0!~@#+ _', true],
    ['', false], ['x'.repeat(21), false], ['geld$', false], ['Café', false], ['a\nb', false], [12, false],
  ];
  for (const [value, want] of nickCases) {
    await t.test(`validNick(${JSON.stringify(value)}) is ${want}`, () => assert.equal(validNick(value), want));
  }
});

test('rnd draws the requested number of bytes, also beyond one platform call', () => {
  assert.equal(rnd(12).length, 12);
  const big = rnd(70000);
  assert.equal(big.length, 70000);
  assert.ok(!isZero(big.subarray(65536)), 'the part after the first 65,536 bytes is filled');
});

test('HKDF and SHA-256 agree with independent implementations', async () => {
  const secret = seq(32);
  for (const [info, len] of [['keldorix-master-v1', 32], ['keldorix-chat-id-v1', 8], ['chain', 32]]) {
    assert.deepEqual(await hkdf(secret, info, len), refHkdf(secret, info, len), info);
  }
  assert.equal((await hkdf(secret, 'x')).length, 32);
  assert.deepEqual(await sha256(utf8('abc')), new Uint8Array(createHash('sha256').update('abc').digest()));
});

test('ratchet', async (t) => {
  await t.test('plain step: chain and message keys from the labels, input wiped', async () => {
    const ck = seq(32);
    const { nextCK, msgKey } = await ratchet(ck);
    assert.deepEqual(nextCK, refHkdf(seq(32), 'chain'));
    assert.deepEqual(msgKey, refHkdf(seq(32), 'msg'));
    assert.ok(isZero(ck));
  });
  await t.test('KEM step: the KEM secret changes the next chain key only; both inputs wiped', async () => {
    const ck = seq(32);
    const kem = bytes(32, 7);
    const { nextCK, msgKey } = await ratchet(ck, kem);
    const material = new Uint8Array([...seq(32), ...bytes(32, 7)]);
    assert.deepEqual(nextCK, refHkdf(material, 'kem-ratchet'));
    assert.deepEqual(msgKey, refHkdf(seq(32), 'msg'), 'same message key as without KEM');
    assert.ok(isZero(ck) && isZero(kem));
  });
});

test('AES-256-GCM', async (t) => {
  const plain = utf8('hallo amice');
  const ad = utf8('7|msg');
  const sealed = async () => aesEnc(bytes(32, 3), plain, ad);

  await t.test('round trip with associated data; both calls wipe the key', async () => {
    const k1 = bytes(32, 3);
    const { iv, ct } = await aesEnc(k1, plain, ad);
    assert.equal(iv.length, 12);
    assert.equal(ct.length, plain.length + 16);
    assert.ok(isZero(k1));
    const k2 = bytes(32, 3);
    assert.deepEqual(await aesDec(k2, iv, ct, ad), plain);
    assert.ok(isZero(k2));
  });

  await t.test('fresh IV per call', async () => {
    const a = await sealed();
    const b = await sealed();
    assert.notDeepEqual(a.iv, b.iv);
  });

  const failures = [
    ['wrong key', (s) => [bytes(32, 4), s.iv, s.ct, ad]],
    ['other associated data', (s) => [bytes(32, 3), s.iv, s.ct, utf8('8|msg')]],
    ['tampered ciphertext', (s) => { const ct = s.ct.slice(); ct[0] ^= 1; return [bytes(32, 3), s.iv, ct, ad]; }],
    ['cut tag', (s) => [bytes(32, 3), s.iv, s.ct.slice(0, 10), ad]],
    ['other IV', (s) => [bytes(32, 3), new Uint8Array(12), s.ct, ad]],
  ];
  for (const [name, args] of failures) {
    await t.test(`decryption failure (${name}) gives the user text and wipes the key`, async () => {
      const a = args(await sealed());
      await assert.rejects(aesDec(...a), { message: DECRYPT_FAILED });
      assert.ok(isZero(a[0]));
    });
  }

  await t.test('a message key of the wrong size is refused by the import, and still wiped', async () => {
    const k = bytes(7, 1);
    await assert.rejects(aesEnc(k, plain, ad));
    assert.ok(isZero(k));
  });
});

test('32-byte block padding', async (t) => {
  const cases = [
    [0, 32, 32], [1, 32, 31], [31, 32, 1], [32, 64, 32], [33, 64, 31],
  ];
  for (const [len, padded, last] of cases) {
    await t.test(`pad32 of ${len} bytes: ${padded} bytes ending in ${last}`, () => {
      const x = rnd(len);
      const p = pad32(x);
      assert.equal(p.length, padded);
      assert.ok(p.subarray(len).every((b) => b === last));
      assert.deepEqual(unpad32(p), x);
    });
  }
  const bad = [
    ['ends in 0', [...bytes(31, 1), 0], BAD_PADDING],
    ['ends in 33', [...bytes(31, 1), 33], BAD_PADDING],
    ['empty', [], BAD_PADDING],
    ['ends in 5, earlier bytes not all 5', [...bytes(27, 9), 5, 5, 4, 5, 5], CORRUPT_PADDING],
    ['claims more padding than it has', [3, 3], CORRUPT_PADDING],
  ];
  for (const [name, input, message] of bad) {
    await t.test(`unpad32 fails: ${name}`, () => {
      assert.throws(() => unpad32(new Uint8Array(input)), { message });
    });
  }
});

test('safety numbers: eight groups of five digits, zero-padded', async () => {
  // 32 bytes of 9: three groups fall below 10,000.
  assert.deepEqual(await safetyNums(bytes(32, 9)),
    ['78305', '00076', '10526', '55462', '83488', '07403', '60671', '00843']);
  const other = await safetyNums(rnd(32));
  assert.equal(other.length, 8);
  assert.ok(other.every((g) => /^\d{5}$/.test(g)));
});

test('chat id: 16 lower-case hex digits of HKDF, input untouched', async () => {
  const key = seq(32);
  const id = await chatIdFrom(key);
  assert.match(id, /^[0-9a-f]{16}$/);
  assert.equal(id, b2h(refHkdf(seq(32), 'keldorix-chat-id-v1', 8)));
  assert.deepEqual(key, seq(32));
});

test('ML-KEM-768 wrappers', async (t) => {
  const { publicKey, secretKey } = getML().keygen();
  assert.equal(publicKey.length, 1184);
  assert.equal(secretKey.length, 2400);

  await t.test('encapsulation and decapsulation agree', () => {
    assert.ok(mlOK());
    const { ct, ss } = kemEncap(b2h(publicKey));
    assert.match(ct, /^[0-9a-f]{2176}$/);
    assert.deepEqual(kemDecap(ct, secretKey), ss);
  });

  await t.test('a ciphertext under another secret key gives another secret, not a failure', () => {
    const { ct, ss } = kemEncap(b2h(publicKey));
    const other = getML().keygen();
    const wrong = kemDecap(ct, other.secretKey);
    assert.equal(wrong.length, 32);
    assert.notDeepEqual(wrong, ss);
  });

  const nulls = [
    ['encap without a key', () => kemEncap('')],
    ['encap with a short key', () => kemEncap('ab'.repeat(100))],
    ['encap with a key out of the modulus', () => kemEncap('ff'.repeat(1184))],
    ['decap without ciphertext', () => kemDecap('', secretKey)],
    ['decap without secret key', () => kemDecap('00'.repeat(1088), null)],
    ['decap with a short ciphertext', () => kemDecap('00'.repeat(100), secretKey)],
    ['decap with a short secret key', () => kemDecap('00'.repeat(1088), secretKey.slice(0, 100))],
  ];
  for (const [name, call] of nulls) {
    await t.test(`null: ${name}`, () => assert.equal(call(), null));
  }

  await t.test('absent or broken implementation: null, and mlOK false', () => {
    const impl = getML();
    try {
      for (const missing of [null, {}, { keygen() {} }]) {
        setML(missing);
        assert.equal(mlOK(), false);
        assert.equal(kemEncap(b2h(publicKey)), null);
        assert.equal(kemDecap('00'.repeat(1088), secretKey), null);
      }
      setML({ keygen() {}, encapsulate() { throw new Error('x'); }, decapsulate() { throw new Error('x'); } });
      assert.equal(kemEncap(b2h(publicKey)), null);
      assert.equal(kemDecap('00'.repeat(1088), secretKey), null);
    } finally {
      setML(impl);
    }
  });
});

// A script that replaces crypto.getRandomValues after the page loaded (or a
// broken platform source) must not make two key pairs, or two
// encapsulations, the same.
test('ML-KEM randomness comes from the source taken at load, and is wiped', async (t) => {
  const live = Object.getOwnPropertyDescriptor(globalThis.crypto, 'getRandomValues');
  const swapped = () => {
    globalThis.crypto.getRandomValues = (a) => a.fill(7);
  };
  const restore = () => {
    if (live) Object.defineProperty(globalThis.crypto, 'getRandomValues', live);
    else delete globalThis.crypto.getRandomValues;
  };
  const peer = getML().keygen();
  const cases = [
    ['two key pairs', () => b2h(kemKeygen().publicKey)],
    ['two encapsulations to one key', () => kemEncap(b2h(peer.publicKey)).ct],
  ];
  for (const [name, make] of cases) {
    await t.test(name, () => {
      swapped();
      try {
        assert.notEqual(make(), make());
      } finally {
        restore();
      }
    });
  }
  await t.test('the seed and the encapsulation randomness are wiped after use', () => {
    const impl = getML();
    const handed = [];
    setML({
      keygen: (seed) => { handed.push(seed); return impl.keygen(seed); },
      encapsulate: (pk, m) => { handed.push(m); return impl.encapsulate(pk, m); },
      decapsulate: impl.decapsulate,
    });
    try {
      kemKeygen();
      kemEncap(b2h(peer.publicKey));
    } finally {
      setML(impl);
    }
    assert.deepEqual(handed.map((r) => [r.length, r.every((b) => b === 0)]), [[64, true], [32, true]]);
  });
});

test('ML-KEM-768 public key check: length and every coefficient below q', () => {
  const { publicKey } = getML().keygen();
  const with12 = (value, at) => {
    // Coefficient `at` (12 bits, little-endian pairs in three bytes) set to value.
    const pk = publicKey.slice();
    const i = 3 * (at >> 1);
    if (at % 2 === 0) {
      pk[i] = value & 255;
      pk[i + 1] = (pk[i + 1] & 0xf0) | (value >> 8);
    } else {
      pk[i + 1] = (pk[i + 1] & 0x0f) | ((value & 15) << 4);
      pk[i + 2] = value >> 4;
    }
    return pk;
  };
  const cases = [
    ['a generated key', publicKey, true],
    ['first coefficient q − 1', with12(3328, 0), true],
    ['first coefficient q', with12(3329, 0), false],
    ['last coefficient 4095', with12(4095, 767), false],
    ['an odd coefficient at q', with12(3329, 301), false],
    ['one byte short', publicKey.slice(1), false],
    ['nothing', undefined, false],
  ];
  for (const [name, pk, ok] of cases) assert.equal(kemKeyOK(pk), ok, name);
  // The rest of the key (ρ) is not made of coefficients.
  const rho = publicKey.slice();
  rho.fill(255, 1152);
  assert.equal(kemKeyOK(rho), true);
});
