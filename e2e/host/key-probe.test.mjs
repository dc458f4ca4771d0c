// The identity key cannot be probed through the relay. An ordinary relay
// client sends the app (the real host: WebKitGTK, whose Web Crypto computes
// on whatever curve a point lies on) connection requests: one carrying a
// point of order 3 on another curve y² = x³ − 3x + b', one carrying an
// honest key. A page that used the crafted point would derive its room from
// d·P, which is ±P for any private key d not divisible by 3, and join it;
// the relay tells that room's members who joins, and so the attacker
// learns d mod 3 (enough small orders give the whole key). The attacker
// watches both rooms: the honest request's room is joined, the crafted
// one's never.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createECDH, generateKeyPairSync } from 'node:crypto';
import { relayClient, startRelay } from '../lib/relay.mjs';
import { keyFacts, peerIdentity, roomOf } from '../lib/peer-identity.mjs';
import { openPerson, openTheApp, text, until, waitRelay } from './person.mjs';

const P = 2n ** 256n - 2n ** 224n + 2n ** 192n + 2n ** 96n - 1n;
const B = 0x5ac635d8aa3a93e7b3ebbd55769886bc651d06b0cc53b0f63bce3c3e27d2604bn;

const mod = (a) => ((a % P) + P) % P;
function pow(base, exp) {
  let r = 1n;
  for (let b = mod(base), e = exp; e > 0n; e >>= 1n, b = (b * b) % P) if (e & 1n) r = (r * b) % P;
  return r;
}
const inv = (a) => pow(a, P - 2n);
const hex32 = (n) => n.toString(16).padStart(64, '0');

// 2P on y² = x³ − 3x + b' (the doubling does not involve b').
function double({ x, y }) {
  const l = mod((3n * x * x - 3n) * inv(2n * y));
  const x2 = mod(l * l - 2n * x);
  return { x: x2, y: mod(l * (x - x2) - y) };
}

// A point of order 3 off P-256: its x is a root of the 3-division
// polynomial 3x⁴ − 18x² + 12b'x − 9 of the curve whose b' it picks.
function orderThreePoint() {
  for (let x = 2n; ; x++) {
    const b = mod((9n + 18n * x * x - 3n * x ** 4n) * inv(12n * x));
    const rhs = mod(x ** 3n - 3n * x + b);
    const y = pow(rhs, (P + 1n) / 4n); // p ≡ 3 (mod 4)
    if ((y * y) % P !== rhs || b === B) continue;
    const twice = double({ x, y });
    assert.deepEqual(twice, { x, y: mod(-y) }, '2P = −P: P has order 3');
    return { x, y };
  }
}

// A P-256 identity whose private key d is known to the test and not
// divisible by 3, in the earlier plain form of the stored record.
function victimKey() {
  for (;;) {
    const { privateKey } = generateKeyPairSync('ec', { namedCurve: 'P-256' });
    const jwk = privateKey.export({ format: 'jwk' });
    const d = Buffer.from(jwk.d, 'base64url');
    if (BigInt(`0x${d.toString('hex')}`) % 3n === 0n) continue;
    const ecdh = createECDH('prime256v1');
    ecdh.setPrivateKey(d);
    return { ecdh, pkcs8: privateKey.export({ format: 'der', type: 'pkcs8' }).toString('hex') };
  }
}

const STORE_RECORD = `const [rec, done] = arguments;
  const open = indexedDB.open('keldorix-v5');
  open.onerror = () => done(String(open.error));
  open.onsuccess = () => {
    const tx = open.result.transaction('id', 'readwrite');
    tx.objectStore('id').put(rec);
    tx.oncomplete = () => { open.result.close(); done('stored'); };
    tx.onerror = () => done(String(tx.error));
  };`;

let victim;
let relay;
const sockets = [];
before(async () => {
  relay = await startRelay();
  victim = await openPerson('V', { relay });
});
after(async () => {
  for (const s of sockets) s.close();
  await victim?.host.quit();
  await relay?.stop();
});

test('a crafted point in a connection request makes the app join no room', { timeout: 10 * 60000 }, async () => {
  // The victim's identity, restored from a stored record.
  const key = victimKey();
  const own = keyFacts(key.ecdh.getPublicKey());
  const record = { k: 'main', ecdhPub: own.hex, ecdhPriv: key.pkcs8, mlkemPub: null, mlkemPriv: null, nick: '', bundle: '' };
  assert.equal(await victim.driver.executeAsyncScript(STORE_RECORD, record), 'stored');
  await victim.driver.navigate().refresh();
  await until(async () => (await text(victim, 'my-nick')) === own.nick, 'the stored identity');
  await openTheApp(victim);
  await waitRelay(victim, '🟢 Online');

  // The attacker: an ordinary client in the presence room, waiting for the
  // victim's announcement (requests reach only a socket that announced).
  const attacker = await relayClient(relay.wsUrl);
  sockets.push(attacker);
  attacker.send({ type: 'join', chatHash: '__presence__', nick: 'Gluurder' });
  await until(() => attacker.received.some((m) => m.payload?.pType === 'presence' && m.payload.avatarHint === own.hint),
    'the victim\'s announcement');

  const crafted = orderThreePoint();
  const craftedKey = Buffer.from(`04${hex32(crafted.x)}${hex32(crafted.y)}`, 'hex');
  const honest = peerIdentity();
  const rooms = {
    crafted: roomOf(Buffer.from(hex32(crafted.x), 'hex')), // x(d·P) = x(±P)
    honest: roomOf(key.ecdh.computeSecret(honest.ecdh.getPublicKey())),
  };
  const watchers = {};
  for (const [name, room] of Object.entries(rooms)) {
    const w = await relayClient(relay.wsUrl);
    sockets.push(w);
    w.send({ type: 'join', chatHash: room, nick: `kijker-${name}` });
    await until(() => w.received.some((m) => m.type === 'joined'), `the watcher in the ${name} room`);
    watchers[name] = w;
  }
  const joinedBy = (name) => watchers[name].received.filter((m) => m.type === 'peer_joined');

  const request = (raw, nick) => {
    const facts = keyFacts(raw);
    attacker.send({
      type: 'packet', chatHash: '__presence__', seq: Date.now(),
      payload: {
        pType: 'conn_request', nick, bundle: JSON.stringify({ ecdh: facts.hex, nick }),
        avatarHint: facts.hint, targetHash: own.hint, ts: Date.now(),
      },
    });
  };
  request(craftedKey, 'Sluw');
  request(honest.ecdh.getPublicKey(), 'Eerlijk');

  // The honest request's room is joined ahead of an answer, as always.
  await until(() => joinedBy('honest').length > 0, 'the honest request\'s room joined');
  // The crafted request came first; a page that took it would have joined
  // its room by now (a few seconds of slack for a loaded machine).
  await new Promise((r) => setTimeout(r, 3000));
  assert.deepEqual(joinedBy('crafted'), []);
  // The toast names the honest requester by the nick its key derives.
  const toast = () => victim.driver.executeScript(
    "const t = document.getElementById('incoming-request-toast'); return t ? t.textContent : '';");
  await until(async () => (await toast()).includes(`${honest.nick} wil verbinden`), 'the request toast');
});
