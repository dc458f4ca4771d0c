// Safety numbers, the audit bar and ending conversations in Chromium.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { displays, openPage } from './app-page.mjs';
import { appFixture } from './app-fixture.mjs';

const fx = appFixture();

const NUMS = ['01234', '56789', '00007', '99999', '12345', '67890', '00000', '31415'];
const makeConv = (page, opts) => page.evaluate((o) => window.kdx.makeConv(o), opts);

test('the safety-number modal: eight cells, copy, and the label on reopening', async () => {
  const { page, close } = await openPage(fx.browser, `${fx.pages.test}#app`, {
    permissions: ['clipboard-read', 'clipboard-write'],
  });
  try {
    const id = await makeConv(page, { name: 'Karin', safetyNums: NUMS });
    await page.click(`#ci-${id}`);
    await page.click('#chat-head >> text=🔢 Verifieer');
    assert.equal(await page.isVisible('#sn-modal'), true);
    const cells = await page.$$eval('#sn-grid > div', (els) => els.map((e) => ({
      text: e.textContent,
      font: getComputedStyle(e).fontSize,
      colour: getComputedStyle(e).color,
      top: Math.round(e.getBoundingClientRect().top),
    })));
    assert.deepEqual(cells.map((c) => c.text), NUMS);
    assert.ok(cells.every((c) => /^\d{5}$/.test(c.text) && c.font === '20px' && c.colour === 'rgb(250, 204, 21)'));
    // Two rows of four.
    assert.equal(new Set(cells.map((c) => c.top)).size, 2);
    assert.equal(cells.filter((c) => c.top === cells[0].top).length, 4);

    await page.click('#sn-copy-btn');
    assert.equal(await page.textContent('#sn-copy-btn'), '✓ Gekopieerd!');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()),
      'KELDORIX veiligheidsnummers:\n01234  56789  00007  99999  12345  67890  00000  31415');

    await page.click('text=✓ Geverifieerd — sluit');
    assert.equal(await page.isVisible('#sn-modal'), false);
    // Said equal: the peer's key is verified, and the button says so.
    assert.equal(await page.textContent('#sn-btn'), '✅ Geverifieerd');
    await page.click('#sn-btn');
    assert.equal(await page.textContent('#sn-copy-btn'), '📋 Kopieer alle nummers');
    assert.equal(await page.locator('#sn-grid > div').count(), 8);
    await page.click('#sn-modal button[aria-label="Sluiten"]');
    assert.equal(await page.isVisible('#sn-modal'), false);
    // The reset 2 s after the copy no longer touches a reopened modal's label.
    await page.waitForTimeout(2100);
    assert.equal(await page.textContent('#sn-copy-btn'), '📋 Kopieer alle nummers');
  } finally {
    await close();
  }
});

// "Gelijk" remembers the peer's key as verified, in the local store, so a
// page opened later knows it; "Niet gelijk" forgets it and ends the conversation.
test('the answers to the comparison do what they say, and "verified" is remembered', async () => {
  const { page, close } = await openPage(fx.browser, `${fx.pages.test}#app`);
  page.on('dialog', (d) => d.accept());
  try {
    const id = await makeConv(page, { name: 'Karin', safetyNums: NUMS });
    const key = await page.evaluate((i) => Array.from(window.kdx.conv(i).peerKey), id);
    await page.click(`#ci-${id}`);
    await page.click('#sn-btn');
    await page.click('#sn-modal >> text=✅ Gelijk');
    assert.deepEqual([await page.isVisible('#sn-modal'), await page.textContent('#sn-btn')], [false, '✅ Geverifieerd']);

    // Another page of the same profile: the key is known as verified.
    await page.reload();
    await page.waitForFunction(() => window.kdx);
    const again = await page.evaluate((k) => {
      const i = window.kdx.makeConv({ name: 'Karin' });
      window.kdx.conv(i).peerKey = new Uint8Array(k);
      return i;
    }, key);
    await page.click(`#ci-${again}`);
    await page.waitForFunction(() => document.getElementById('sn-btn').textContent === '✅ Geverifieerd');
    await page.click('#sn-btn');
    await page.click('#sn-modal >> text=❌ Niet gelijk');
    assert.equal(await page.evaluate(() => window.kdx.convs.length), 0, 'the conversation ended');
  } finally {
    await close();
  }
});

test('no modal without safety numbers', async () => {
  const { page, close } = await openPage(fx.browser, `${fx.pages.test}#app`);
  try {
    const id = await makeConv(page, { name: 'Karin', safetyNums: [] });
    await page.click(`#ci-${id}`);
    await page.click('#chat-head >> text=🔢 Verifieer');
    assert.equal(await page.isVisible('#sn-modal'), false);
  } finally {
    await close();
  }
});

test('the audit bar shows the shown conversation', async () => {
  const { page, close } = await openPage(fx.browser, `${fx.pages.test}#app`);
  try {
    // Anna is not connected yet: no room.
    const a = await makeConv(page, { name: 'Anna', kxType: 'ECDH P-256', chatId: '' });
    const b = await makeConv(page, { name: 'Bram', chatId: 'fedcba9876543210' });
    const bar = () => page.evaluate(() => Object.fromEntries(
      ['au-kx', 'au-rnd', 'au-tags', 'au-kem', 'au-rep', 'au-cid'].map((id) => [id, document.getElementById(id).textContent])
        .concat(['au-kem-wrap', 'au-rep-wrap', 'au-cid-wrap'].map((id) => [id, document.getElementById(id).style.display !== 'none'])),
    ));
    const fresh = {
      'au-kx': 'ECDH P-256 + ML-KEM-768', 'au-rnd': '#0/0', 'au-tags': '0', 'au-kem': '0', 'au-rep': '0', 'au-cid': 'fedcba98…',
      'au-kem-wrap': false, 'au-rep-wrap': false, 'au-cid-wrap': true,
    };
    await page.click(`#ci-${b}`);
    assert.deepEqual(await bar(), fresh);
    await page.click(`#ci-${a}`);
    assert.deepEqual(await bar(), {
      'au-kx': 'ECDH P-256', 'au-rnd': '#0/0', 'au-tags': '0', 'au-kem': '0', 'au-rep': '0', 'au-cid': '—',
      'au-kem-wrap': false, 'au-rep-wrap': false, 'au-cid-wrap': false,
    });
    await page.evaluate((i) => {
      const c = window.kdx.conv(i);
      Object.assign(c, { sendSeq: 12, recvSeq: 9, tagsCnt: 21, kemCnt: 2, repCnt: 1, chatId: '0123456789abcdef' });
      window.kdx.updateAudit(c);
    }, a);
    const refused = await bar();
    assert.deepEqual(refused, {
      'au-kx': 'ECDH P-256', 'au-rnd': '#12/9', 'au-tags': '21', 'au-kem': '2', 'au-rep': '1', 'au-cid': '01234567…',
      'au-kem-wrap': true, 'au-rep-wrap': true, 'au-cid-wrap': true,
    });
    assert.equal(await page.$eval('#au-rep-wrap', (e) => getComputedStyle(e).color), 'rgb(248, 113, 113)');
    // A conversation that is not shown leaves the bar alone.
    await page.evaluate((i) => {
      const c = window.kdx.conv(i);
      c.tagsCnt = 99;
      window.kdx.updateAudit(c);
    }, b);
    assert.deepEqual(await bar(), refused);
    // Switching shows the other conversation's own items, none of the first's.
    await page.click(`#ci-${b}`);
    assert.deepEqual(await bar(), { ...fresh, 'au-tags': '99' });
  } finally {
    await close();
  }
});

// Handles on the key arrays, kept before the conversation goes.
const keysOf = (page, id) => page.evaluateHandle((i) => {
  const c = window.kdx.conv(i);
  return [c.sendChainKey, c.recvChainKey];
}, id);
const zeroed = (handle) => handle.evaluate((keys) => keys.map((k) => k.every((b) => b === 0)));
const listed = (page) => page.$$eval('#conv-list .ci-item .ci-name', (els) => els.map((e) => e.textContent));
const shownName = (page) => page.evaluate(() => {
  const c = window.kdx.activeConv();
  return c ? c.name : null;
});

test('"✕ Sluit" asks, wipes the chain keys and shows the first remaining conversation', async (t) => {
  const { page, close } = await openPage(fx.browser, `${fx.pages.test}#app`);
  const dialogs = [];
  let answer = false;
  page.on('dialog', (d) => { dialogs.push(d.message()); answer ? d.accept() : d.dismiss(); });
  try {
    const ids = [];
    for (const name of ['Een', 'Twee', 'Drie']) ids.push(await makeConv(page, { name }));
    assert.equal(await page.isDisabled('#new-btn'), true);

    await t.test('declined: everything stays', async () => {
      await page.click(`#ci-${ids[1]}`);
      const keys = await keysOf(page, ids[1]);
      await page.click('text=✕ Sluit');
      assert.deepEqual(dialogs, ['Gesprek met Twee sluiten?']);
      assert.deepEqual(await listed(page), ['Een', 'Twee', 'Drie']);
      assert.deepEqual(await zeroed(keys), [false, false]);
    });

    await t.test('ending the second of three shows the first', async () => {
      answer = true;
      const keys = await keysOf(page, ids[1]);
      await page.click('text=✕ Sluit');
      assert.deepEqual(await zeroed(keys), [true, true]);
      assert.deepEqual(await listed(page), ['Een', 'Drie']);
      assert.equal(await shownName(page), 'Een');
      assert.equal(await page.textContent('#ch-nm'), 'Een');
      assert.equal(await page.isDisabled('#new-btn'), false);
    });

    await t.test('ending the last shows the welcome screen', async () => {
      await page.click('text=✕ Sluit');
      await page.click('text=✕ Sluit');
      assert.deepEqual(await listed(page), []);
      assert.deepEqual(await displays(page), ['flex', 'none', 'none', 'none', 'none', 'none']);
      assert.equal(await page.isVisible('#empty-hint'), true);
    });
  } finally {
    await close();
  }
});

test('"✕" on a list item removes that conversation', async (t) => {
  const { page, close } = await openPage(fx.browser, `${fx.pages.test}#app`);
  const dialogs = [];
  let answer = false;
  page.on('dialog', (d) => { dialogs.push(d.message()); answer ? d.accept() : d.dismiss(); });
  const del = async (id) => {
    await page.hover(`#ci-${id}`);
    await page.click(`#ci-${id} .ci-del`);
  };
  try {
    const [a, b, c] = [await makeConv(page, { name: 'Anna' }), await makeConv(page, { name: 'Bram' }), await makeConv(page, { name: 'Cas' })];
    await page.click(`#ci-${c}`);
    assert.equal(await page.$eval(`#ci-${a} .ci-del`, (e) => getComputedStyle(e).opacity), '0');

    await t.test('declined', async () => {
      await del(a);
      assert.deepEqual(dialogs, ['Gesprek met Anna verwijderen?']);
      assert.deepEqual(await listed(page), ['Anna', 'Bram', 'Cas']);
      assert.equal(await shownName(page), 'Cas');
    });

    await t.test('another than the shown one: the shown conversation stays', async () => {
      answer = true;
      const keys = await keysOf(page, a);
      await del(a);
      assert.deepEqual(await zeroed(keys), [true, true]);
      assert.deepEqual(await listed(page), ['Bram', 'Cas']);
      assert.equal(await shownName(page), 'Cas');
      assert.equal(await page.textContent('#ch-nm'), 'Cas');
      assert.equal(await page.isDisabled('#new-btn'), false);
    });

    await t.test('the shown one: the first remaining is shown', async () => {
      await del(c);
      assert.deepEqual(await listed(page), ['Bram']);
      assert.equal(await shownName(page), 'Bram');
      assert.equal(await page.locator(`#ci-${b}.ci-active`).count(), 1);
    });
  } finally {
    await close();
  }
});
