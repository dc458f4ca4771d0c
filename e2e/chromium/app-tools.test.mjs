// Conversation tools in Chromium: the self-destruct cycle and disappearance
// (on Playwright's clock), the export file, the paste overlay and the app
// menu of narrower windows.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openPage } from './app-page.mjs';
import { appFixture } from './app-fixture.mjs';

const fx = appFixture();

const makeConv = (page, name) => page.evaluate((n) => window.kdx.makeConv({ name: n }), name);
const post = (page, id, dir, data) => page.evaluate(([i, d, x]) => {
  const { addMsg, sysMsg, conv } = window.kdx;
  if (d === 'sys') sysMsg(conv(i), x);
  else addMsg(conv(i), d, x);
}, [id, dir, data]);
const texts = (page, id) => page.evaluate((i) => window.kdx.conv(i).msgs.map((m) => m.data.text ?? m.data.payload), id);
const drawn = (page) => page.evaluate(() => [...window.kdx.shadow().querySelectorAll('.bbl-sent, .bbl-recv, .bbl-sys')]
  .map((b) => b.textContent));

test('"⏱ Auto-wis" cycles 0 → 5 → 10 → 30 → 0 with its notices', async () => {
  const { page, close } = await openPage(fx.browser, `${fx.pages.test}#app`);
  try {
    const id = await makeConv(page, 'Karin');
    await page.click(`#ci-${id}`);
    const button = () => page.evaluate(() => {
      const b = document.getElementById('destruct-btn');
      return [b.textContent, b.style.color];
    });
    assert.deepEqual(await button(), ['⏱ Auto-wis', '']);
    // A peer whose app has not said it reads the timer keeps its copy: said so.
    const steps = [
      [5, '⏱ Wis na 5min', 'rgb(245, 158, 11)', '🔥 Berichten verdwijnen na 5 minuten. Alleen jouw kopie: de app van je amice wist (nog) niet mee.'],
      [10, '⏱ Wis na 10min', 'rgb(245, 158, 11)', '🔥 Berichten verdwijnen na 10 minuten.', true],
      [30, '⏱ Wis na 30min', 'rgb(245, 158, 11)', '🔥 Berichten verdwijnen na 30 minuten.'],
      [0, '⏱ Auto-wis', '', 'Auto-wis uitgeschakeld.'],
    ];
    for (const [minutes, label, colour, notice, reads] of steps) {
      // From here on the peer's packets say its app reads the timer.
      if (reads) await page.evaluate((i) => { window.kdx.conv(i).caps = true; }, id);
      await page.click('#destruct-btn');
      assert.deepEqual(await button(), [label, colour]);
      assert.equal(await page.evaluate((i) => window.kdx.conv(i).destructTimer, id), minutes);
      assert.equal((await drawn(page)).at(-1), notice);
    }
    // showChat shows the setting of the conversation it opens.
    await page.click('#destruct-btn');
    const other = await makeConv(page, 'Bram');
    await page.click(`#ci-${other}`);
    assert.deepEqual(await button(), ['⏱ Auto-wis', '']);
    await page.click(`#ci-${id}`);
    assert.deepEqual(await button(), ['⏱ Wis na 5min', 'rgb(245, 158, 11)']);
  } finally {
    await close();
  }
});

test('messages added under a timer disappear after its time, from the list and the export', async () => {
  const context = await fx.browser.newContext();
  const page = await context.newPage();
  await page.clock.install();
  await page.goto(`${fx.pages.test}#app`);
  await page.waitForFunction(() => window.kdx);
  try {
    const a = await makeConv(page, 'Anna');
    const b = await makeConv(page, 'Bram');
    await page.evaluate((i) => { window.kdx.conv(i).caps = true; }, a);
    await page.click(`#ci-${a}`);
    await post(page, a, 'recv', { text: 'van voor de timer', seq: 0 });
    await page.click('#destruct-btn'); // 5 minutes
    await post(page, a, 'sent', { pkt: '{}', type: 'text', payload: 'weg', seq: 0 });
    await page.click(`#ci-${b}`);
    // Received while another conversation is shown.
    await post(page, a, 'recv', { text: 'ook weg', seq: 1 });
    await page.click(`#ci-${a}`);
    await page.click('#destruct-btn'); // 10 minutes: messages already added keep their 5
    assert.deepEqual(await texts(page, a), [
      'van voor de timer', '🔥 Berichten verdwijnen na 5 minuten.', 'weg', 'ook weg',
      '🔥 Berichten verdwijnen na 10 minuten.',
    ]);

    // The clock also runs on by itself while the test clicks: a margin.
    await page.clock.fastForward('04:30');
    assert.equal((await texts(page, a)).length, 5);
    await page.clock.fastForward('00:31');
    const left = ['van voor de timer', '🔥 Berichten verdwijnen na 5 minuten.', '🔥 Berichten verdwijnen na 10 minuten.'];
    assert.deepEqual(await texts(page, a), left);
    // The shown ones fade out, then their elements go.
    await page.clock.fastForward(800);
    assert.deepEqual(await drawn(page), left);

    // Not back after switching away and back, nor in the export.
    await page.click(`#ci-${b}`);
    await page.click(`#ci-${a}`);
    assert.deepEqual(await drawn(page), left);
    const doc = await page.evaluate(() => window.kdx.exportDocument(window.kdx.activeConv()));
    assert.deepEqual(doc.msgs.map((m) => m.text), left);
  } finally {
    await context.close();
  }
});

test('export: file name, and what each kind of record leaves in it', async () => {
  const { page, close } = await openPage(fx.browser, `${fx.pages.test}#app`);
  try {
    const id = await makeConv(page, 'Oom & Tante');
    await page.click(`#ci-${id}`);
    await post(page, id, 'sent', { pkt: '{"v":1}', type: 'text', payload: 'geheim van mij', seq: 0 });
    await post(page, id, 'recv', { text: 'hallo <b>', seq: 0, t: '09:05' });
    await post(page, id, 'recv', { type: 'file', meta: { name: 'a.pdf', mime: 'application/pdf', size: 3, data: 'AAAA' }, seq: 1, t: '09:06' });
    await post(page, id, 'sys', 'Let op');

    const before = Date.now();
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('text=⬇ Export')]);
    const name = download.suggestedFilename();
    const match = /^keldorix-Oom---Tante-(\d+)\.json$/.exec(name);
    assert.ok(match, name);
    assert.ok(Math.abs(Number(match[1]) - before) < 60000);
    const chunks = [];
    for await (const c of await download.createReadStream()) chunks.push(c);
    const text = Buffer.concat(chunks).toString('utf8');
    const doc = JSON.parse(text);
    assert.equal(text, JSON.stringify(doc, null, 2));
    assert.deepEqual(Object.keys(doc), ['exported', 'name', 'msgs']);
    assert.match(doc.exported, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    assert.equal(doc.name, 'Oom & Tante');
    const t = doc.msgs[0].t;
    assert.deepEqual(doc.msgs, [
      { dir: 'sent', t, text: '[versleuteld]' },
      { dir: 'recv', t: '09:05', text: 'hallo <b>' },
      { dir: 'recv', t: '09:06' },
      { dir: 'sys', t: doc.msgs[3].t, text: 'Let op' },
    ]);
    assert.ok(!text.includes('geheim van mij'));
  } finally {
    await close();
  }
});

test('the paste overlay: "📥" opens and closes it, opening empties text and error', async () => {
  const { page, close } = await openPage(fx.browser, `${fx.pages.test}#app`);
  try {
    const id = await makeConv(page, 'Karin');
    await page.click(`#ci-${id}`);
    const state = () => page.evaluate(() => ({
      shown: document.getElementById('paste-ov').style.display,
      text: document.getElementById('paste-ta').value,
      err: document.getElementById('paste-err').textContent,
      focus: document.activeElement?.id,
    }));
    await page.click('#input-row >> text=📥');
    assert.deepEqual(await state(), { shown: 'block', text: '', err: '', focus: 'paste-ta' });
    await page.fill('#paste-ta', 'oud pakket');
    await page.evaluate(() => { document.getElementById('paste-err').textContent = 'Ongeldig pakket'; });
    await page.click('#input-row >> text=📥');
    assert.equal((await state()).shown, 'none');
    await page.click('#input-row >> text=📥');
    assert.deepEqual(await state(), { shown: 'block', text: '', err: '', focus: 'paste-ta' });
    await page.click('#paste-ov >> text=Annuleer');
    assert.equal((await state()).shown, 'none');
    // Opening a conversation always starts with the overlay hidden.
    await page.click('#input-row >> text=📥');
    await page.click(`#ci-${id}`);
    assert.equal((await state()).shown, 'none');
  } finally {
    await close();
  }
});

test('the app menu below 1024 px', async () => {
  const { page, close } = await openPage(fx.browser, `${fx.pages.test}#app`, { viewport: { width: 900, height: 700 } });
  try {
    const menu = () => page.isVisible('#app-menu');
    assert.equal(await page.isVisible('#ledger-btn'), false);
    await page.click('#app-menu-btn');
    assert.equal(await menu(), true);
    // Placed under the button, right edges aligned.
    const [btn, box] = await Promise.all(['#app-menu-btn', '#app-menu'].map((s) => page.locator(s).boundingBox()));
    assert.ok(Math.abs(btn.x + btn.width - (box.x + box.width)) < 1);
    assert.ok(Math.abs(box.y - (btn.y + 40)) < 1);
    await page.click('#welcome h2'); // elsewhere
    assert.equal(await menu(), false);

    await page.click('#app-menu-btn');
    await page.click('text=👥 Actief');
    assert.equal(await menu(), false);
    assert.equal(await page.isVisible('#ledger-col'), true);

    await page.click('#app-menu-btn');
    await page.click('text=← Terug naar site');
    assert.equal(await menu(), false);
    assert.equal(await page.isVisible('#app'), false);
  } finally {
    await close();
  }
});
