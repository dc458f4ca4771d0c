// Two people on the built page in Chromium, connected by pasting each
// other's address and talking by copying packets from the sent message's box
// and pasting them on the other side (overlay and message field).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  audit, conv, connectTo, copyAddress, notices, pairByPaste, pasteInField, pasteInOverlay, person, recvTexts, say,
  shown,
} from './people.mjs';
import { appFixture } from './app-fixture.mjs';

const fx = appFixture();

const pair = () => pairByPaste(fx.browser, fx.pages.test);

const DECRYPT = 'Ontsleutelen mislukt — controleer of je het goede pakket hebt geplakt.';
const flip = (text, at) => text.slice(0, at) + (text[at] === '0' ? '1' : '0') + text.slice(at + 1);

test('connecting: the same room and safety numbers on both sides', async () => {
  const { a, b, close } = await pair();
  try {
    const [ca, cb] = [await conv(a.page), await conv(b.page)];
    assert.equal(ca.chatId, cb.chatId);
    assert.match(ca.chatId, /^[0-9a-f]{16}$/);
    for (const p of [a, b]) {
      assert.equal((await audit(p.page))['au-cid'], `${ca.chatId.slice(0, 8)}…`);
      // No ML-KEM secret is in either chain before the first KEM step.
      assert.equal((await audit(p.page))['au-kx'], 'ECDH P-256 (ML-KEM-768 vanaf pakket 9)');
      assert.deepEqual((await notices(p.page)).slice(0, 2), [
        `🎉 Verbonden met ${(await conv(p.page)).name}! Versleuteld via ECDH P-256 (ML-KEM-768 vanaf pakket 9).`,
        '💡 Tip: Bel even en vergelijk de veiligheidsnummers (knop rechtsboven) voor 100% zekerheid.',
      ]);
    }
    const numbers = async (p) => {
      await p.page.click('#chat-head >> text=🔢 Verifieer');
      const nums = await p.page.$$eval('#sn-grid > *', (cells) => cells.map((c) => c.textContent));
      await p.page.click('text=✓ Geverifieerd — sluit');
      return nums;
    };
    const na = await numbers(a);
    assert.equal(na.length, 8);
    assert.deepEqual(await numbers(b), na);
    // The name comes from the bundle's nick, filled in while pasting.
    assert.equal((await conv(a.page)).name, await b.page.textContent('#my-nick'));
    assert.deepEqual([a.errors, b.errors], [[], []]);
  } finally {
    await close();
  }
});

test('the connect screen: the nick while typing, refusals, and a second try', async () => {
  const a = await person(fx.browser, fx.pages.test);
  const b = await person(fx.browser, fx.pages.test);
  try {
    const addrB = await copyAddress(b);
    const { page } = a;
    await page.click('#new-btn');
    const nameShown = (want) => page.waitForFunction((w) => document.getElementById('peer-name').value === w, want);
    await page.fill('#peer-key', addrB);
    await nameShown(JSON.parse(addrB).nick);
    // A bundle that claims another nick shows the one its key derives.
    await page.fill('#peer-name', '');
    await page.fill('#peer-key', JSON.stringify({ ...JSON.parse(addrB), nick: 'Fel+Cobra83' }));
    await nameShown(JSON.parse(addrB).nick);
    await page.fill('#peer-name', 'Karin');
    await page.fill('#peer-key', addrB);
    assert.equal(await page.inputValue('#peer-name'), 'Karin', 'a typed name stays');
    // A nick outside the nick rules never becomes a name.
    await page.fill('#peer-name', '');
    await page.fill('#peer-key', JSON.stringify({ ...JSON.parse(addrB), nick: `<i>${'x'.repeat(300)}</i>` }));
    assert.equal(await page.inputValue('#peer-name'), '');

    await page.fill('#peer-key', JSON.parse(addrB).ecdh.slice(0, 100));
    await page.click('#conn-btn');
    await page.waitForFunction(() => document.getElementById('conn-err').style.display === 'block');
    assert.equal(await page.textContent('#conn-err'), 'Ongeldig adres. Heb je het volledige adres geplakt?');
    assert.deepEqual([await page.textContent('#conn-btn'), await page.isEnabled('#conn-btn')], ['⚡ Verbinden', true]);

    // A bare key with line breaks inside, upper case: accepted, named by the typed name.
    const bare = JSON.parse(addrB).ecdh.toUpperCase().replace(/(.{40})/g, '$1\n');
    await page.fill('#peer-name', '');
    await page.fill('#peer-key', bare);
    await page.click('#conn-btn');
    await page.waitForFunction(() => document.getElementById('chat-head').style.display === 'flex');
    assert.equal((await conv(page)).name, 'Amice 1');
    assert.equal(await page.isVisible('#conn-err'), false);
  } finally {
    await a.close();
    await b.close();
  }
});

test('40 messages alternating and in bursts, with KEM steps both ways', async () => {
  const { a, b, close } = await pair();
  try {
    const sentBy = { a: [], b: [] };
    const side = { a: [a, b], b: [b, a] };
    const route = [pasteInOverlay, pasteInField];
    let n = 0;
    // Each side sends its packets of a phase, then reads the other's: in
    // the second phase both KEM steps (packet 8) cross in transit, and every
    // packet after them must still read.
    const phases = [
      [['a', 1]], [['b', 1]], [['a', 1]], [['b', 1]],
      [['a', 8], ['b', 8]],
      [['a', 6]], [['b', 7]], [['a', 3]], [['b', 3]], [['a', 1]],
    ];
    for (const phase of phases) {
      const inTransit = [];
      for (const [who, count] of phase) {
        for (let i = 0; i < count; i++) {
          const text = `${who}-${n++} <b>geen opmaak</b>`;
          sentBy[who].push(text);
          inTransit.push([side[who][1], await say(side[who][0], text)]);
        }
      }
      for (const [to, packet] of inTransit) assert.equal(await route[n++ % 2](to, packet), '');
    }

    assert.deepEqual(await recvTexts(b.page), sentBy.a);
    assert.deepEqual(await recvTexts(a.page), sentBy.b);
    const [ca, cb] = [await conv(a.page), await conv(b.page)];
    assert.deepEqual([ca.sendSeq, cb.recvSeq, cb.sendSeq, ca.recvSeq], [20, 20, 20, 20]);
    assert.deepEqual([ca.kemCnt, cb.kemCnt], [4, 4]);
    for (const p of [a, b]) {
      const au = await audit(p.page);
      assert.equal(au['au-kem'], '4');
      assert.equal(await shown(p.page, 'au-kem-wrap'), true);
      assert.equal(au['au-rnd'], '#20/20');
      assert.equal(au['au-kx'], 'ECDH P-256 + ML-KEM-768');
      // The ⚛ mark on the packets a KEM secret protects: those after the
      // first step (packet 8), sent and received.
      const marks = await p.page.evaluate(() => ['.row.sent', '.row.recv'].map((sel) =>
        [...window.kdx.shadow().querySelectorAll(sel)]
          .flatMap((r, i) => (r.querySelector('.pq') ? [i] : []))));
      const after8 = [9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19];
      assert.deepEqual(marks, [after8, after8]);
    }
    assert.deepEqual([a.errors, b.errors], [[], []]);
  } finally {
    await close();
  }
});

test('what the paste overlay refuses, drops or reads', async () => {
  const { a, b, close } = await pair();
  try {
    const p = [];
    for (let i = 0; i < 6; i++) p.push(await say(a, `m${i}`));

    assert.equal(await pasteInOverlay(b, p[0]), '');
    // Pasted twice: nothing shows the second time and the overlay closes.
    assert.equal(await pasteInOverlay(b, p[0]), '');
    assert.deepEqual(await recvTexts(b.page), ['m0']);

    const cases = [
      ['one hex digit of ct damaged', JSON.stringify({ ...JSON.parse(p[1]), ct: flip(JSON.parse(p[1]).ct, 7) }), DECRYPT],
      ['type changed', JSON.stringify({ ...JSON.parse(p[1]), type: 'file' }), DECRYPT],
      ['seq changed', JSON.stringify({ ...JSON.parse(p[1]), seq: 2 }), DECRYPT],
      ['not JSON', p[1].slice(0, 40), 'Ongeldig pakket — plak de volledige inhoud.'],
      ['without seq', JSON.stringify({ ...JSON.parse(p[1]), seq: undefined }), 'Pakket mist informatie.'],
    ];
    for (const [name, text, want] of cases) {
      assert.equal(await pasteInOverlay(b, text), want, name);
      assert.equal(await shown(b.page, 'paste-ov'), true, `${name}: the overlay stays open`);
    }
    assert.equal(await pasteInOverlay(b, p[1]), '', 'the intact packet reads');

    // 5 before 4: 5 shows, 4 is dropped in silence.
    assert.equal(await pasteInOverlay(b, p[2]), '');
    assert.equal(await pasteInOverlay(b, p[3]), '');
    assert.equal(await pasteInOverlay(b, p[5]), '');
    assert.equal(await pasteInOverlay(b, p[4]), '');
    assert.deepEqual(await recvTexts(b.page), ['m0', 'm1', 'm2', 'm3', 'm5']);

    // A new conversation with the same peer: an old packet is a replay.
    await b.page.click('#chat-head >> text=✕ Sluit');
    const addrA = await copyAddress(a);
    await connectTo(b, addrA);
    assert.equal((await conv(b.page)).recvSeq, 0);
    assert.equal(await pasteInOverlay(b, p[0]), 'Dit pakket is al gelezen (replay-bescherming).');
    assert.equal((await audit(b.page))['au-rep'], '1');
    assert.equal(await shown(b.page, 'au-rep-wrap'), true);
    // Dressed up as a relay repeat, or with its IV re-spelled: still no new packet.
    const old = JSON.parse(p[1]);
    const dressed = [
      [{ ...old, replayed: true }, 'Dit pakket is al gelezen (replay-bescherming).'],
      [{ ...old, iv: old.iv.toUpperCase() }, 'Ongeldige IV: verwacht 24 hexadecimale tekens (0-9, a-f).'],
    ];
    for (const [packet, want] of dressed) assert.equal(await pasteInOverlay(b, JSON.stringify(packet)), want);
    assert.equal((await conv(b.page)).recvSeq, 0);
    assert.deepEqual(await recvTexts(b.page), []);
    assert.deepEqual([a.errors, b.errors], [[], []]);
  } finally {
    await close();
  }
});
