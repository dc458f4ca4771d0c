// The interface for people who use a keyboard, a screen reader or a small
// window, in Chromium: every screen driven by keys alone, an accessibility
// checker (axe-core) on every screen, the dialog, the inert landing page,
// the header at small sizes, drafts that stay with their conversation and
// the clean saved copy of the page.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { openPage } from './app-page.mjs';
import { appFixture } from './app-fixture.mjs';
import { repoRoot } from '../lib/paths.mjs';

const fx = appFixture();
const AXE = createRequire(join(repoRoot, 'web', 'package.json')).resolve('axe-core/axe.min.js');
const NUMS = ['01234', '56789', '00007', '99999', '12345', '67890', '00000', '31415'];

// Serious and critical findings of axe-core on the document as it is now.
async function axeFindings(page) {
  if (!(await page.evaluate(() => !!window.axe))) await page.addScriptTag({ path: AXE });
  const found = await page.evaluate(async () => {
    const r = await window.axe.run(document, { resultTypes: ['violations'] });
    return r.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => `${v.id}: ${v.nodes.slice(0, 3).map((n) => n.target.join(' ')).join(' | ')}`);
  });
  return found;
}

// What has the keyboard focus, looking into the closed message container.
const FOCUSED = `(() => {
  let a = document.activeElement;
  if (a && a.id === 'msgs-host') a = window.kdx.shadow().activeElement || a;
  return a;
})()`;

// Presses Tab (or Shift+Tab) until `test` holds for the focused element.
async function tabTo(page, test, { back = false, max = 80 } = {}) {
  for (let i = 0; i < max; i++) {
    await page.keyboard.press(back ? 'Shift+Tab' : 'Tab');
    if (await page.evaluate(`((el) => !!el && (${test})(el))(${FOCUSED})`)) return;
  }
  throw new Error(`no focus on ${test} after ${max} presses`);
}

const makeConv = (page, opts) => page.evaluate((o) => window.kdx.makeConv(o), opts);

test('axe-core finds nothing serious on any screen', async () => {
  const { page, close, errors } = await openPage(fx.browser, fx.pages.test);
  try {
    const seen = {};
    seen.landing = await axeFindings(page);
    await page.click('text=Start gratis →');
    await page.waitForFunction(() => document.getElementById('my-key-prev').dataset.full);
    seen.welcome = await axeFindings(page);
    await page.click('#new-btn');
    seen.connect = await axeFindings(page);
    const id = await makeConv(page, { name: 'Karin', safetyNums: NUMS });
    await page.click(`#ci-${id}`);
    await page.evaluate((cid) => {
      const { addMsg, sysMsg, conv } = window.kdx;
      addMsg(conv(cid), 'recv', { text: 'hallo', seq: 0, pq: true });
      addMsg(conv(cid), 'sent', { pkt: '{"v":1}', type: 'text', payload: 'hoi', seq: 0, relayed: true });
      addMsg(conv(cid), 'recv', { type: 'file', meta: { name: 'a.txt', mime: 'text/plain', size: 5, data: 'aGFsbG8=' } });
    }, id);
    await page.click('#ledger-btn');
    seen.chat = await axeFindings(page);
    await page.click('#chat-head >> text=🔢 Verifieer');
    seen.safety = await axeFindings(page);
    await page.keyboard.press('Escape');
    await page.setViewportSize({ width: 360, height: 640 });
    await page.click('#app-menu-btn');
    seen.menu = await axeFindings(page);
    assert.deepEqual(seen, Object.fromEntries(Object.keys(seen).map((k) => [k, []])));
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test('by keyboard alone: connect, send, reveal a packet, open a file, verify, remove', async () => {
  const peer = await openPage(fx.browser, `${fx.pages.real}#app`);
  const { page, close } = await openPage(fx.browser, `${fx.pages.test}#app`);
  try {
    const address = await peer.page.waitForFunction(() => document.getElementById('my-key-prev').dataset.full)
      .then((h) => h.jsonValue());
    await page.waitForFunction(() => document.getElementById('my-key-prev').dataset.full);

    // Connect: "+" opens the connect screen with the address field focused.
    await tabTo(page, "(el) => el.id === 'new-btn'");
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.activeElement?.id === 'peer-key');
    await page.keyboard.insertText(address);
    await tabTo(page, "(el) => el.id === 'conn-btn'");
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.getElementById('chat-head').style.display === 'flex');

    // Send: type and Enter.
    await tabTo(page, "(el) => el.id === 'msg-inp'");
    await page.keyboard.type('hallo daar');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.kdx.shadow().querySelector('.bbl-sent')?.textContent === 'hallo daar');

    // Reveal the packet: the line under the message is a button.
    await tabTo(page, "(el) => el.classList.contains('pkt-line')", { back: true });
    await page.keyboard.press('Enter');
    const revealed = await page.evaluate(() => {
      const line = window.kdx.shadow().querySelector('.pkt-line');
      return { open: line.getAttribute('aria-expanded'), box: line.nextElementSibling.style.display };
    });
    assert.deepEqual(revealed, { open: 'true', box: 'block' });

    // Open a received file.
    await page.evaluate(() => {
      const { addMsg, activeConv } = window.kdx;
      addMsg(activeConv(), 'recv', {
        type: 'file', meta: { name: 'notitie.txt', mime: 'text/plain', size: 5, data: 'aGFsbG8=' },
      });
    });
    await page.focus('#msg-inp');
    await tabTo(page, "(el) => el.classList.contains('file')", { back: true });
    const [download] = await Promise.all([page.waitForEvent('download'), page.keyboard.press('Enter')]);
    assert.equal(download.suggestedFilename(), 'notitie.txt');

    // Verify: the dialog takes the focus, keeps it, and gives it back.
    await tabTo(page, "(el) => el.localName === 'button' && el.textContent.includes('🔢 Verifieer')");
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.getElementById('sn-modal').contains(document.activeElement));
    for (const key of ['Tab', 'Tab', 'Tab', 'Tab', 'Tab', 'Shift+Tab', 'Shift+Tab', 'Shift+Tab', 'Shift+Tab', 'Shift+Tab', 'Shift+Tab']) {
      await page.keyboard.press(key);
      assert.equal(await page.evaluate(() => document.getElementById('sn-modal').contains(document.activeElement)), true, key);
    }
    await page.keyboard.press('Escape');
    assert.equal(await page.isVisible('#sn-modal'), false);
    assert.equal(await page.evaluate(() => document.activeElement.textContent.includes('🔢 Verifieer')), true);

    // Remove the conversation with its "✕".
    page.once('dialog', (d) => d.accept());
    await tabTo(page, "(el) => el.classList.contains('ci-del')", { back: true });
    assert.equal(await page.evaluate(() => getComputedStyle(document.activeElement).opacity), '1');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => !document.querySelector('#conv-list .ci-item'));
    assert.equal(await page.evaluate(() => document.getElementById('welcome').style.display), 'flex');
  } finally {
    await close();
    await peer.close();
  }
});

test('under the open app the landing page is inert and still', async () => {
  const { page, close } = await openPage(fx.browser, fx.pages.test);
  try {
    await page.focus('text=Start gratis →');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.getElementById('app').style.display === 'flex');
    for (let i = 0; i < 40; i++) {
      await page.keyboard.press('Tab');
      assert.equal(await page.evaluate(() => document.getElementById('landing').contains(document.activeElement)), false);
    }
    await page.mouse.move(640, 400);
    await page.mouse.wheel(0, 2000);
    await page.keyboard.press('PageDown');
    assert.equal(await page.evaluate(() => window.scrollY), 0);
    await page.click('#app >> text=← Site');
    assert.equal(await page.evaluate(() => document.getElementById('landing').inert), false);
  } finally {
    await close();
  }
});

test('names and announcements: menus say which, toasts and messages are live', async () => {
  const { page, close } = await openPage(fx.browser, `${fx.pages.test}#app`);
  try {
    const menus = await page.$$eval('#app button', (els) => els.filter((b) => /Menu/.test(b.getAttribute('aria-label') ?? ''))
      .map((b) => b.getAttribute('aria-label')));
    assert.equal(menus.length, 4);
    assert.ok(menus.every((m) => m !== 'Menu'), menus.join());
    await page.evaluate(() => window.kdx.showToast('Hallo'));
    assert.equal(await page.locator('text=Hallo').getAttribute('role'), 'status');
    assert.deepEqual(await page.$eval('#msgs-host', (h) => [h.getAttribute('role'), h.getAttribute('aria-live')]), ['log', 'polite']);
  } finally {
    await close();
  }
});

// Each control of the header must lie wholly inside the window.
const HEADER = ['#app-menu-btn', '#relay-btn', '#nav-home', '#nav-current', '#app .h-14 button[title="Terug naar de landingspagina"]',
  '#app .h-14 button[aria-label="Menu: gesprekken en jouw adres"]', '#online-badge'];

for (const [width, height] of [[360, 640], [400, 700], [800, 600]]) {
  test(`at ${width} × ${height} the header and the main area stay on screen`, async () => {
    const { page, close } = await openPage(fx.browser, `${fx.pages.test}#app`, { viewport: { width, height } });
    try {
      const id = await makeConv(page, { name: 'Annemarie van den Bergh-Oosterhout' });
      await page.evaluate((cid) => window.kdx.showChat(cid), id);
      // The relay's count badge as it shows when online, set and measured in
      // one task: the page's own reconnects to the dead relay hide it again.
      const placed = await page.evaluate((sels) => {
        document.getElementById('relay-countdown-badge').style.display = 'none';
        document.getElementById('online-badge').style.display = '';
        document.getElementById('counter').textContent = '12 online';
        return sels.map((s) => {
          const el = document.querySelector(s);
          const r = el.getBoundingClientRect();
          const shown = getComputedStyle(el).display !== 'none' && r.width > 0;
          return { s, shown, inside: r.left >= 0 && r.right <= window.innerWidth + 0.5 && r.top >= 0 && r.bottom <= window.innerHeight };
        });
      }, HEADER);
      for (const p of placed) {
        // "⋯" stands in for the wide header's buttons, "☰" for the sidebar of narrow windows.
        if (p.s === '#app-menu-btn' && width >= 1024) continue;
        if (p.s.includes('Menu: gesprekken') && width >= 768) continue;
        assert.deepEqual(p, { s: p.s, shown: true, inside: true });
      }
      const main = await page.$eval('#main', (m) => {
        const r = m.getBoundingClientRect();
        return { left: r.left, right: Math.round(r.right), width: r.width };
      });
      assert.equal(main.right <= width, true);
      assert.ok(main.width >= width - (width >= 768 ? 320 : 0) - 1, JSON.stringify(main));
      assert.equal(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth), true);
    } finally {
      await close();
    }
  });
}

test('a draft stays with its conversation and goes to the right person', async () => {
  const { page, close } = await openPage(fx.browser, `${fx.pages.test}#app`);
  try {
    const a = await makeConv(page, { name: 'Anna' });
    const b = await makeConv(page, { name: 'Bram' });
    await page.click(`#ci-${a}`);
    await page.fill('#msg-inp', 'voor Anna');
    await page.click(`#ci-${b}`);
    assert.equal(await page.inputValue('#msg-inp'), '');
    await page.fill('#msg-inp', 'voor Bram');
    await page.click(`#ci-${a}`);
    assert.equal(await page.inputValue('#msg-inp'), 'voor Anna');
    await page.press('#msg-inp', 'Enter');
    await page.click(`#ci-${b}`);
    assert.equal(await page.inputValue('#msg-inp'), 'voor Bram');
    await page.press('#msg-inp', 'Enter');
    const sent = (id) => page.waitForFunction((cid) => {
      const m = window.kdx.conv(cid).msgs.filter((r) => r.dir === 'sent');
      return m.length && m.map((r) => r.data.payload);
    }, id).then((h) => h.jsonValue());
    assert.deepEqual(await sent(a), ['voor Anna']);
    assert.deepEqual(await sent(b), ['voor Bram']);
    assert.equal(await page.inputValue('#msg-inp'), '');
  } finally {
    await close();
  }
});

test('the saved copy of the page starts clean', async () => {
  const { page, close } = await openPage(fx.browser, `${fx.pages.test}#app`);
  try {
    await page.waitForFunction(() => document.getElementById('my-key-prev').dataset.full);
    const id = await makeConv(page, {
      name: 'Geheimenaam', safetyNums: ['86420', '97531', '24680', '13579', '11223', '44556', '77889', '90817'], chatId: 'fedcba9876543210',
    });
    await page.click(`#ci-${id}`);
    await page.click('#chat-head >> text=🔢 Verifieer');
    await page.click('text=✓ Geverifieerd — sluit');
    const nick = await page.textContent('#my-nick');
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('text=⬇ Download')]);
    const chunks = [];
    for await (const c of await download.createReadStream()) chunks.push(c);
    const html = Buffer.concat(chunks).toString('utf8');
    assert.ok(html.startsWith('<!DOCTYPE html>\n<html'));
    for (const leak of ['Geheimenaam', 'fedcba98', '97531', nick, `ci-${id}`]) assert.equal(html.includes(leak), false, leak);
    assert.match(html, /<div id="chat-head" style="display:none"/);
    assert.match(html, /<div id="app" style="display:none"/);
  } finally {
    await close();
  }
});
