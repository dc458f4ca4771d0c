// The landing page of the built document in Chromium, built with deployment
// addresses: the five ways into the application and back at the same
// scroll position, the sections, the deployment links, the onion card, the
// narrow navigation bar and the refused offline worker.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchChromium } from '../lib/chromium.mjs';
import { DEAD_RELAY, openPage, serveAppPages } from './app-page.mjs';

const ONION = 'keldorixabcdefghijklmnopqrstuvwxyz234567abcdefghijklmnop.onion';
const REPO = 'https://git.example.org/keldorix/keldorix';
const DONATE = 'https://doneer.example.org/keldorix';
const DOWNLOADS = 'https://files.example.org/releases/0.1.0/';

let browser;
let pages;
before(async () => {
  pages = await serveAppPages({
    relayUrl: DEAD_RELAY,
    extraArgs: [`--site-onion=${ONION}`, `--repo-url=${REPO}`, `--donate-url=${DONATE}`, `--download-base=${DOWNLOADS}`],
  });
  browser = await launchChromium();
});
after(async () => {
  await browser?.close();
  await pages?.close();
});

const overlay = (page) => page.evaluate(() => document.getElementById('app').style.display);

test('the five entry points open the overlay; the logo and "← Site" return at the same place', async (t) => {
  const { page, errors, close } = await openPage(browser, pages.real);
  try {
    assert.equal(await overlay(page), 'none');
    const entries = [
      ['"Start gratis →" in the navigation bar', 'nav >> text=Start gratis →'],
      ['the hero logo', '#hero-main-cv'],
      ['"🔐 Nu veilig appen — gratis" in the hero', '#landing header >> text=🔐 Nu veilig appen — gratis'],
      ['"🔐 Nu veilig appen — gratis" in the call to action', '#landing section >> text=🔐 Nu veilig appen — gratis'],
      ['"Open app" in the footer', 'footer >> text=Open app'],
    ];
    const exits = ['#app button[title="Terug naar de landingspagina"]', '#app >> text=← Site'];
    let n = 0;
    for (const [name, selector] of entries) {
      await t.test(name, async () => {
        await page.locator(selector).scrollIntoViewIfNeeded();
        await page.waitForTimeout(300); // smooth scrolling settles
        const y = await page.evaluate(() => window.scrollY);
        await page.click(selector);
        assert.equal(await overlay(page), 'flex');
        assert.equal(await page.evaluate(() => document.body.style.overflow), 'hidden');
        // The landing page does not scroll under the overlay.
        await page.mouse.wheel(0, 600);
        await page.waitForTimeout(200);
        await page.click(exits[n++ % 2]);
        assert.equal(await overlay(page), 'none');
        assert.equal(await page.evaluate(() => document.body.style.overflow), '');
        assert.equal(await page.evaluate(() => window.scrollY), y);
      });
    }
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test('sections in order, with the comparison table', async () => {
  const { page, close } = await openPage(browser, pages.real);
  try {
    const order = await page.evaluate(() => ['hero-main-cv', 'chain-ticker', 'hoe', 'vergelijk', 'ledger-section', 'onion-card']
      .map((id) => document.getElementById(id).getBoundingClientRect().top + window.scrollY));
    assert.deepEqual(order, [...order].sort((a, b) => a - b));
    assert.equal(await page.textContent('#chain-ticker'), 'Laden…');
    const table = await page.$$eval('#vergelijk table tr', (rows) => rows.map((r) => [...r.children].map((c) => c.querySelector('b')?.textContent ?? c.textContent)));
    assert.deepEqual(table[0], ['Eigenschap', 'WhatsApp', 'Signal', 'Telegram', 'KELDORIX']);
    assert.deepEqual(table.slice(1).map((r) => r[0]), [
      'Account nodig?', 'Server leest mee?', 'Post-quantum?', 'Metadata bewaard?', 'Geen installatie nodig?', 'App installeren?',
    ]);
    assert.ok(table.slice(1).every((r) => r.length === 5 && r[4] === '✓' && r.slice(1).every((m) => ['✗', '~', '✓'].includes(m))));
    // In-page links scroll to their sections.
    await page.click('nav >> text=Vergelijking');
    await page.waitForFunction(() => Math.abs(document.getElementById('vergelijk').getBoundingClientRect().top - 64) < 4);
  } finally {
    await close();
  }
});

test('deployment addresses: downloads, repository, donation page, onion card', async () => {
  const { page, close } = await openPage(browser, pages.real, { permissions: ['clipboard-read', 'clipboard-write'] });
  try {
    const links = await page.$$eval('a[data-download], a[data-link]', (as) => as.map((a) => [a.textContent.trim(), a.href, a.target, a.rel]));
    assert.deepEqual(links, [
      ['🐧 Linux .deb', `${DOWNLOADS}KELDORIX_0.1.0_amd64.deb`, '', ''],
      ['🐧 Linux .rpm', `${DOWNLOADS}KELDORIX-0.1.0-1.x86_64.rpm`, '', ''],
      ['🪟 Windows .exe', `${DOWNLOADS}KELDORIX-0.1.0-windows.exe`, '', ''],
      ['🤖 Android .apk', `${DOWNLOADS}KELDORIX-0.1.0-android.apk`, '', ''],
      ['GitHub', REPO, '_blank', 'noopener noreferrer'],
      ['🔐 Houd de relay online', DONATE, '_blank', 'noopener noreferrer'],
      ['GitHub', REPO, '_blank', 'noopener noreferrer'],
      ['🔐 Steun de relay', DONATE, '_blank', 'noopener noreferrer'],
    ]);
    assert.equal(await page.textContent('[data-text="donate"]'), DONATE);
    assert.equal(await page.textContent('#onion-addr'), ONION);
    await page.click('#onion-card');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), `http://${ONION}/`);
  } finally {
    await close();
  }
});

test('below 768 px the navigation bar holds only the logo, the name and "Start gratis →"', async () => {
  const { page, close } = await openPage(browser, pages.real, { viewport: { width: 700, height: 800 } });
  try {
    const shown = await page.$$eval('nav a, nav button, nav canvas, nav span', (els) => els
      .filter((e) => e.getBoundingClientRect().width > 0 && getComputedStyle(e).visibility !== 'hidden')
      .map((e) => e.id || e.textContent.trim()));
    assert.deepEqual(shown.filter((s) => s !== ''), ['hero-cv', 'KELDORIX', 'Start gratis →']);
  } finally {
    await close();
  }
});

test('the offline worker is refused and the page shows normally', async (t) => {
  for (const [name, init] of [
    ['a platform with service workers', undefined],
    ['a platform without them', () => Object.defineProperty(Navigator.prototype, 'serviceWorker', { get: () => undefined })],
  ]) {
    await t.test(name, async () => {
      const { page, errors, close } = await openPage(browser, pages.real, { init });
      try {
        await page.waitForFunction(() => document.getElementById('my-key-prev').dataset.full);
        await page.waitForTimeout(300);
        assert.deepEqual(errors, []);
        assert.deepEqual(await page.evaluate(() => navigator.serviceWorker?.getRegistrations().then((r) => r.length) ?? 'none'),
          init ? 'none' : 0);
        await page.click('nav >> text=Start gratis →');
        assert.equal(await overlay(page), 'flex');
      } finally {
        await close();
      }
    });
  }
});
