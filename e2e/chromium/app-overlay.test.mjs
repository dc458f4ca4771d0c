// The application overlay in Chromium, on a paused Playwright clock: the
// relay's automatic start, closing and reopening, the extension hint and
// the tip, toasts, the ledger column, and the layout of narrow and small
// windows (screenshots go to a scratch folder for a person to look at).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchChromium } from '../lib/chromium.mjs';
import { serveAppPages, stillClock } from './app-page.mjs';

const SHOTS = process.env.KDX_SHOTS || join(tmpdir(), 'kdx-shots');

let browser;
let pages;
before(async () => {
  pages = await serveAppPages();
  browser = await launchChromium();
  mkdirSync(SHOTS, { recursive: true });
});
after(async () => {
  await browser?.close();
  await pages?.close();
});

// Opens the test page with time standing still until the test moves it.
// Every socket the page makes is counted.
async function paused(url, { viewport = { width: 1280, height: 800 }, init } = {}) {
  const context = await browser.newContext({ viewport });
  const page = await context.newPage();
  await page.addInitScript(() => {
    const Real = window.WebSocket;
    window.sockets = 0;
    window.WebSocket = class extends Real {
      constructor(...args) {
        super(...args);
        window.sockets += 1;
      }
    };
  });
  if (init) await page.addInitScript(init);
  await stillClock(page);
  await page.goto(url);
  await page.waitForFunction(() => window.kdx);
  return { page, close: () => context.close() };
}

const relay = (page) => page.evaluate(() => ({ want: window.kdx.relay.relayWant, sockets: window.sockets }));
const overlayShown = (page) => page.evaluate(() => [document.getElementById('app').style.display, document.body.style.overflow]);

test('"#app" opens the overlay at load and starts the relay 300 ms later', async () => {
  const { page, close } = await paused(`${pages.test}#app`);
  try {
    assert.deepEqual(await overlayShown(page), ['flex', 'hidden']);
    assert.deepEqual(await relay(page), { want: false, sockets: 0 });
    await page.clock.runFor(299);
    assert.deepEqual(await relay(page), { want: false, sockets: 0 });
    await page.clock.runFor(2);
    assert.deepEqual(await relay(page), { want: true, sockets: 1 });
  } finally {
    await close();
  }
});

test('without "#app" the landing page shows and nothing connects', async () => {
  const { page, close } = await paused(pages.test);
  try {
    assert.deepEqual(await overlayShown(page), ['none', '']);
    assert.equal(await page.isVisible('#landing'), true);
    await page.clock.runFor(1000);
    assert.deepEqual(await relay(page), { want: false, sockets: 0 });
  } finally {
    await close();
  }
});

test('closing and reopening keeps everything and makes no second connection', async () => {
  const { page, close } = await paused(pages.test);
  try {
    await page.click('text=Start gratis →');
    await page.clock.runFor(300);
    assert.deepEqual(await relay(page), { want: true, sockets: 1 });
    const id = await page.evaluate(() => window.kdx.makeConv({ name: 'Karin' }));
    await page.click(`#ci-${id}`);
    await page.evaluate((i) => window.kdx.addMsg(window.kdx.conv(i), 'recv', { text: 'blijft' }), id);

    await page.click('#app >> text=← Site');
    assert.deepEqual(await overlayShown(page), ['none', '']);
    await page.click('text=Start gratis →');
    await page.clock.runFor(400);
    assert.deepEqual(await relay(page), { want: true, sockets: 1 });
    assert.equal(await page.textContent('#ch-nm'), 'Karin');
    assert.equal(await page.evaluate(() => window.kdx.shadow().querySelector('.bbl-recv').textContent), 'blijft');

    // Switched off by the user: the next opening switches it on again.
    await page.click('#relay-btn');
    assert.equal((await relay(page)).want, false);
    await page.click('#app >> text=← Site');
    await page.click('text=Start gratis →');
    await page.clock.runFor(300);
    assert.deepEqual(await relay(page), { want: true, sockets: 2 });
  } finally {
    await close();
  }
});

const NO_AUTOMATION = () => Object.defineProperty(Navigator.prototype, 'webdriver', { get: () => false });
const hint = (page) => page.evaluate(() => {
  const box = document.getElementById('incognito-hint');
  return box && { text: box.textContent, opacity: box.style.opacity };
});

test('the extension hint, once per browser session', async (t) => {
  await t.test('an extension\'s traces give the warning toast', async () => {
    const { page, close } = await paused(pages.test, {
      init: () => document.addEventListener('DOMContentLoaded', () => document.documentElement.setAttribute('data-grammarly', '')),
    });
    try {
      await page.click('text=Start gratis →');
      await page.clock.runFor(1199);
      assert.equal(await page.locator('text=Browser-extensie gedetecteerd').count(), 0);
      await page.clock.runFor(2);
      const toast = page.locator('text=⚠️ Browser-extensie gedetecteerd — gebruik incognito voor maximale veiligheid.');
      assert.equal(await toast.evaluate((el) => getComputedStyle(el).backgroundColor), 'rgb(124, 45, 18)');
      assert.equal(await hint(page), null);
    } finally {
      await close();
    }
  });

  await t.test('otherwise the tip, which goes by itself or by "✕", and only once', async () => {
    const { page, close } = await paused(pages.test, { init: NO_AUTOMATION });
    try {
      await page.click('text=Start gratis →');
      await page.clock.runFor(1201);
      assert.deepEqual(await hint(page), {
        text: '✕🔒 Tip voor maximale veiligheid:Gebruik incognito-modus en schakel extensies uit. Browser-extensies kunnen DOM-toegang hebben vóór encryptie.',
        opacity: '',
      });
      assert.equal(await page.evaluate(() => sessionStorage.getItem('kdx-ext-checked')), '1');
      await page.clock.runFor(8000);
      assert.equal((await hint(page)).opacity, '0');
      await page.clock.runFor(500);
      assert.equal(await hint(page), null);

      // Second opening in this session: no tip, no toast.
      await page.click('#app >> text=← Site');
      await page.click('text=Start gratis →');
      await page.clock.runFor(1500);
      assert.equal(await hint(page), null);
    } finally {
      await close();
    }
  });

  await t.test('inside the host window there is no tip', async () => {
    const { page, close } = await paused(pages.test, {
      init: () => {
        Object.defineProperty(Navigator.prototype, 'webdriver', { get: () => false });
        window.__KELDORIX__ = { invoke: () => Promise.reject(new Error('no host here')) };
      },
    });
    try {
      await page.click('text=Start gratis →');
      await page.clock.runFor(1500);
      assert.equal(await hint(page), null);
    } finally {
      await close();
    }
  });

  await t.test('the tip closes with "✕"', async () => {
    const { page, close } = await paused(pages.test, { init: NO_AUTOMATION });
    try {
      await page.click('text=Start gratis →');
      await page.clock.runFor(1201);
      await page.click('#incognito-hint >> text=✕');
      assert.equal(await hint(page), null);
    } finally {
      await close();
    }
  });

  await t.test('an automated browser gets neither', async () => {
    const { page, close } = await paused(pages.test);
    try {
      await page.click('text=Start gratis →');
      await page.clock.runFor(1500);
      assert.equal(await hint(page), null);
    } finally {
      await close();
    }
  });
});

test('a toast shows on one line and goes after 3.5 s', async () => {
  const { page, close } = await paused(`${pages.test}#app`);
  try {
    const sizes = await page.evaluate(() => {
      const one = window.kdx.showToast('Geen relay geconfigureerd.');
      const two = window.kdx.showToast('Geen relay geconfigureerd.\nOffline modus: kopieer pakketten handmatig.', '#581c87');
      return {
        text: two.innerText,
        heights: [one.getBoundingClientRect().height, two.getBoundingClientRect().height],
        bg: getComputedStyle(two).backgroundColor,
        plainBg: getComputedStyle(one).backgroundColor,
      };
    });
    assert.equal(sizes.text, 'Geen relay geconfigureerd. Offline modus: kopieer pakketten handmatig.');
    assert.equal(sizes.heights[0], sizes.heights[1]);
    assert.equal(sizes.bg, 'rgb(88, 28, 135)');
    assert.equal(sizes.plainBg, 'rgb(30, 41, 59)');
    const count = () => page.locator('text=Geen relay geconfigureerd.').count();
    assert.equal(await count(), 2);
    await page.clock.runFor(3500);
    await page.clock.runFor(401);
    assert.equal(await count(), 0);
  } finally {
    await close();
  }
});

test('"👥 Online" shows and hides the ledger column', async () => {
  const { page, close } = await paused(`${pages.test}#app`);
  try {
    // Read with the pointer elsewhere, so no hover colour mixes in.
    const state = async () => (await page.mouse.move(640, 500)) ?? page.evaluate(() => [
      document.getElementById('ledger-col').style.display,
      getComputedStyle(document.getElementById('ledger-btn')).borderTopColor,
    ]);
    const [, plain] = await state();
    await page.click('#ledger-btn');
    assert.deepEqual(await state(), ['flex', 'rgba(20, 184, 166, 0.4)']);
    assert.equal(await page.isVisible('#ledger-entries >> text=📡 Verbind om te zien wie online is'), true);
    await page.click('#ledger-btn');
    assert.deepEqual(await state(), ['none', plain]);
  } finally {
    await close();
  }
});

// Where an element is and whether a person sees it.
const box = (page, selector) => page.locator(selector).first().evaluate((el) => {
  const r = el.getBoundingClientRect();
  const s = getComputedStyle(el);
  // `+ 0` turns the -0 of a slide within half a pixel of its end into 0.
  return { x: Math.round(r.x) + 0, w: Math.round(r.width), shown: s.display !== 'none' && s.visibility !== 'hidden' && r.width > 0 && r.right > 0 };
});

// The slide is a CSS transition, which runs on real time, not on the
// page's clock: ask again until it has ended.
async function settled(page, selector, want) {
  const deadline = Date.now() + 5000;
  let last;
  while (Date.now() < deadline) {
    last = await box(page, selector);
    if (Object.entries(want).every(([k, v]) => last[k] === v)) return last;
    await new Promise((r) => setTimeout(r, 50));
  }
  return last;
}

test('narrow and small windows: the sidebar behind "☰", a reduced header', async (t) => {
  await t.test('wide (1280 px): sidebar in the row, no "☰", no shade', async () => {
    const { page, close } = await paused(`${pages.test}#app`);
    try {
      assert.deepEqual(await box(page, '#sidebar-panel'), { x: 0, w: 320, shown: true });
      assert.equal((await box(page, '#app button[aria-label="Menu: gesprekken en jouw adres"]')).shown, false);
      for (const sel of ['#ledger-btn', '#relay-hint', '#app >> text=← Site']) assert.equal((await box(page, sel)).shown, true, sel);
      assert.equal((await box(page, '#app-menu-btn')).shown, false);
      await page.evaluate(() => window.kdx.openSidebar());
      assert.equal((await box(page, '#mob-ov')).shown, false);
      await page.screenshot({ path: join(SHOTS, 'wide-1280.png') });
    } finally {
      await close();
    }
  });

  await t.test('narrow (700 px): sidebar slides in over a shade, header without ledger, feed and site', async () => {
    const { page, close } = await paused(`${pages.test}#app`, { viewport: { width: 700, height: 760 } });
    try {
      const id = await page.evaluate(() => window.kdx.makeConv({ name: 'Karin' }));
      const sidebar = await box(page, '#sidebar-panel');
      assert.equal(sidebar.shown, false);
      for (const sel of ['#ledger-btn', '#relay-hint', '#app >> text=← Site', '#app >> text=📡 Feed']) {
        assert.equal((await box(page, sel)).shown, false, sel);
      }
      for (const sel of ['#app-menu-btn', '#relay-btn', '#app button[aria-label="Menu: gesprekken en jouw adres"]']) {
        assert.equal((await box(page, sel)).shown, true, sel);
      }
      assert.equal(await page.isVisible('#app .h-14 >> text=KELDORIX'), true);
      await page.screenshot({ path: join(SHOTS, 'narrow-700-closed.png') });

      await page.click('#app button[aria-label="Menu: gesprekken en jouw adres"]');
      assert.deepEqual(await settled(page, '#sidebar-panel', { x: 0 }), { x: 0, w: 320, shown: true });
      assert.deepEqual(await box(page, '#mob-ov'), { x: 0, w: 700, shown: true });
      await page.screenshot({ path: join(SHOTS, 'narrow-700-sidebar.png') });
      await page.mouse.click(600, 400); // on the shade
      assert.equal((await settled(page, '#sidebar-panel', { shown: false })).shown, false);
      assert.equal((await box(page, '#mob-ov')).shown, false);

      // Picking a conversation or "+" in the sidebar closes it.
      for (const pick of [`#ci-${id}`, '#new-btn']) {
        await page.click('#app .h-14 button[aria-label="Menu: gesprekken en jouw adres"]');
        await settled(page, '#sidebar-panel', { x: 0 });
        await page.click(pick);
        assert.equal((await settled(page, '#sidebar-panel', { shown: false })).shown, false, pick);
        assert.equal((await box(page, '#mob-ov')).shown, false, pick);
      }
    } finally {
      await close();
    }
  });

  await t.test('small (600 px): no product name in the header, no export button', async () => {
    const { page, close } = await paused(`${pages.test}#app`, { viewport: { width: 600, height: 760 } });
    try {
      const id = await page.evaluate(() => window.kdx.makeConv({ name: 'Een hele lange naam voor een amice' }));
      await page.evaluate((i) => window.kdx.showChat(i), id);
      assert.equal(await page.isVisible('#app .h-14 >> text=KELDORIX'), false);
      assert.equal((await box(page, '#chat-head >> text=⬇ Export')).shown, false);
      assert.equal((await box(page, '#nav-current')).w, 80);
      await page.screenshot({ path: join(SHOTS, 'small-600-chat.png') });
      await page.setViewportSize({ width: 700, height: 760 });
      assert.equal((await box(page, '#nav-current')).w, 140);
      assert.equal((await box(page, '#chat-head >> text=⬇ Export')).shown, true);
    } finally {
      await close();
    }
  });
});
