// The animated logo at rest, on Playwright's clock: only canvases on screen
// are drawn, nothing while the page is hidden, a still logo for reduced motion.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { appFixture } from './app-fixture.mjs';
import { stillClock } from './app-page.mjs';

const fx = appFixture();
const FRAME_MS = 1000;

async function clocked(url, { reducedMotion = 'no-preference', viewport = { width: 1280, height: 800 } } = {}) {
  const context = await fx.browser.newContext({ viewport, reducedMotion });
  const page = await context.newPage();
  await stillClock(page);
  await page.goto(url);
  await page.waitForFunction(() => window.kdx);
  return { page, close: () => context.close() };
}

// Frames drawn per canvas while `ms` pass on the page's clock.
async function framesOver(page, ms) {
  const before = await page.evaluate(() => ({ ...window.kdx.logoDrawn }));
  await page.clock.runFor(ms);
  const after = await page.evaluate(() => ({ ...window.kdx.logoDrawn }));
  return Object.fromEntries(Object.keys(after).map((id) => [id, after[id] - before[id]]));
}

const painted = (page, id) => page.evaluate((i) => {
  const cv = document.getElementById(i);
  return Array.from(cv.getContext('2d').getImageData(0, 0, cv.width, cv.height).data).some((v, k) => k % 4 !== 3 && v);
}, id);

test('the logo draws only what is on screen, a few frames a second', async () => {
  const { page, close } = await clocked(`${fx.pages.test}`);
  try {
    // Every canvas has its first picture, shown or not.
    for (const id of ['hero-cv', 'hero-main-cv', 'app-logo-cv', 'wl-cv']) assert.equal(await painted(page, id), true, id);

    const landing = await framesOver(page, 10 * FRAME_MS);
    assert.ok(landing['hero-cv'] >= 8 && landing['hero-cv'] <= 11, JSON.stringify(landing));
    assert.equal(landing['hero-main-cv'], landing['hero-cv']);
    assert.deepEqual([landing['app-logo-cv'], landing['wl-cv']], [0, 0]);

    // Scrolled out of view: the big logo rests, the one in the fixed bar goes on.
    await page.evaluate(() => window.scrollTo({ top: 3000, behavior: 'instant' }));
    const scrolled = await framesOver(page, 4 * FRAME_MS);
    assert.equal(scrolled['hero-main-cv'], 0);
    assert.ok(scrolled['hero-cv'] >= 3);

    // Under the open app only the app's logos move.
    await page.evaluate(() => window.kdx.openApp());
    const app = await framesOver(page, 4 * FRAME_MS);
    assert.deepEqual([app['hero-cv'], app['hero-main-cv']], [0, 0]);
    assert.ok(app['app-logo-cv'] >= 3 && app['wl-cv'] >= 3, JSON.stringify(app));

    // A hidden page draws nothing, and picks up again when shown.
    const setHidden = (hidden) => page.evaluate((h) => {
      Object.defineProperty(document, 'hidden', { configurable: true, get: () => h });
      document.dispatchEvent(new Event('visibilitychange'));
    }, hidden);
    await setHidden(true);
    const hidden = await framesOver(page, 8 * FRAME_MS);
    assert.ok(Object.values(hidden).every((n) => n === 0), JSON.stringify(hidden));
    await setHidden(false);
    assert.ok((await framesOver(page, 4 * FRAME_MS))['app-logo-cv'] >= 3);
  } finally {
    await close();
  }
});

test('reduced motion: a still logo, drawn once', async () => {
  const { page, close } = await clocked(`${fx.pages.test}#app`, { reducedMotion: 'reduce' });
  try {
    const drawn = await framesOver(page, 10 * FRAME_MS);
    assert.ok(Object.values(drawn).every((n) => n === 0), JSON.stringify(drawn));
    for (const id of ['hero-cv', 'app-logo-cv', 'wl-cv']) assert.equal(await painted(page, id), true, id);
  } finally {
    await close();
  }
});
