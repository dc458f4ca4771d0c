// The landing page's endless animations (hash ticker, heading glow, pulsing
// dot), on Playwright's clock: their look, their rest after a quiet minute,
// scrolled away, while the page is hidden and under the open app, their
// return on input, and still frames for people who ask for reduced motion.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { appFixture } from './app-fixture.mjs';
import { DEAD_RELAY, stillClock } from './app-page.mjs';

const fx = appFixture();
const QUIET_MS = 60000;
const MOVING = ['#chain-ticker', '#landing .hero-glow', '#landing .pulse-badge'];
const LEDGER = `${DEAD_RELAY.replace('ws://', 'http://')}/api/ledger`;

// Resolves once the page's own observer has reported the layout as it is now:
// a new observer's first report comes in the same round, after it.
const reported = (page) => page.evaluate(() => new Promise((done) => {
  const o = new IntersectionObserver(() => { o.disconnect(); done(); });
  o.observe(document.body);
}));

async function clocked({ reducedMotion = 'no-preference', ledger = () => ({ ok: true, entries: [] }) } = {}) {
  const context = await fx.browser.newContext({ viewport: { width: 1280, height: 800 }, reducedMotion });
  const page = await context.newPage();
  await page.route(LEDGER, (route) => route.fulfill({ json: ledger() }));
  // The quiet minute counts only what the tests run, not the page's load.
  await stillClock(page);
  await page.goto(fx.pages.real);
  // The hero fills the window; a little lower the ticker shows beneath it.
  await page.evaluate(() => window.scrollTo({ top: 200, behavior: 'instant' }));
  await reported(page);
  return { page, close: () => context.close() };
}

const playStates = (page) => page.evaluate((sels) =>
  sels.map((s) => getComputedStyle(document.querySelector(s)).animationPlayState), MOVING);
const assertAll = async (page, state, when) =>
  assert.deepEqual(await playStates(page), MOVING.map(() => state), when);

test('the ticker, the glow and the pulsing dot keep their look', async () => {
  const { page, close } = await clocked();
  try {
    const running = await page.evaluate((sels) => sels.map((s) => {
      const st = getComputedStyle(document.querySelector(s));
      return [st.animationName, st.animationDuration, st.animationTimingFunction, st.animationIterationCount];
    }), MOVING);
    assert.deepEqual(running, [
      ['chainScroll', '22s', 'linear', 'infinite'],
      ['glow', '3s', 'ease-in-out', 'infinite'],
      ['pulseSoft', '2.5s', 'ease', 'infinite'],
    ]);
    const frames = await page.evaluate(() => {
      const rules = [...document.styleSheets].flatMap((s) => [...s.cssRules]).filter((r) => r instanceof CSSKeyframesRule);
      const frame = (name, prop) => Object.fromEntries([...rules.find((r) => r.name === name).cssRules]
        .map((k) => [k.keyText, k.style.getPropertyValue(prop)]));
      return { scroll: frame('chainScroll', 'transform'), glow: frame('glow', 'text-shadow'), ring: frame('pulseSoft', 'box-shadow') };
    });
    assert.deepEqual(frames.scroll, { '0%': 'translate(0px)', '100%': 'translate(-50%)' });
    assert.deepEqual(frames.glow, {
      '0%, 100%': 'rgba(20, 184, 166, 0.5) 0px 0px 10px',
      '50%': 'rgba(20, 184, 166, 0.8) 0px 0px 20px, rgba(20, 184, 166, 0.4) 0px 0px 40px',
    });
    assert.deepEqual(frames.ring, {
      '0%': 'rgba(20, 184, 166, 0.35) 0px 0px',
      '70%': 'rgba(20, 184, 166, 0) 0px 0px 0px 8px',
      '100%': 'rgba(20, 184, 166, 0) 0px 0px',
    });
  } finally {
    await close();
  }
});

test('they hold their frame after a quiet minute and while hidden, and play again on input', async (t) => {
  const { page, close } = await clocked();
  try {
    await assertAll(page, 'running', 'at load');
    await page.clock.runFor(QUIET_MS - 1000);
    await assertAll(page, 'running', 'a second before the quiet minute ends');
    await page.clock.runFor(2000);
    await assertAll(page, 'paused', 'after the quiet minute');

    // Sideways on the wheel: the page does not scroll, so no scroll events trail behind.
    const inputs = [
      ['a pointer move', 'pointermove', () => page.mouse.move(200, 300)],
      ['a key press', 'keydown', () => page.keyboard.press('Shift')],
      ['the mouse wheel', 'wheel', () => page.mouse.wheel(40, 0)],
      ['focus moving', 'focusin', () => page.focus('#landing a[href="#hoe"]')],
    ];
    for (const [name, type, input] of inputs) {
      await t.test(name, async () => {
        await assertAll(page, 'paused', 'before');
        await page.evaluate((e) => { window.seen = new Promise((r) => addEventListener(e, r, { once: true })); }, type);
        await input();
        await page.evaluate(() => window.seen.then(() => true));
        await assertAll(page, 'running', 'at once');
        // Input on the way keeps them going: the minute counts from the last one.
        await page.clock.runFor(QUIET_MS / 2);
        await page.mouse.move(210 + Math.random() * 50, 310);
        await page.clock.runFor(QUIET_MS / 2 + 1000);
        await assertAll(page, 'running', 'within a minute of the last input');
        await page.clock.runFor(QUIET_MS / 2);
        await assertAll(page, 'paused', 'a minute after the last input');
      });
    }

    await page.mouse.move(10, 10);
    const setHidden = (hidden) => page.evaluate((h) => {
      Object.defineProperty(document, 'hidden', { configurable: true, get: () => h });
      document.dispatchEvent(new Event('visibilitychange'));
    }, hidden);
    await setHidden(true);
    await assertAll(page, 'paused', 'while hidden');
    await setHidden(false);
    await assertAll(page, 'running', 'shown again');

    await page.evaluate(() => document.querySelector('#landing [data-do="openApp"]').click());
    await page.mouse.move(50, 50);
    await assertAll(page, 'paused', 'under the open app, input or not');
    await page.evaluate(() => document.querySelector('#app [data-do="closeApp"]').click());
    await assertAll(page, 'running', 'back on the landing page');
  } finally {
    await close();
  }
});

test('scrolled out of view they hold still, and play again when scrolled back', async () => {
  const { page, close } = await clocked();
  try {
    await assertAll(page, 'running', 'in view');
    await page.evaluate(() => window.scrollTo({ top: document.getElementById('hoe').offsetTop + 400, behavior: 'instant' }));
    await reported(page);
    await assertAll(page, 'paused', 'scrolled away');
    await page.evaluate(() => window.scrollTo({ top: 200, behavior: 'instant' }));
    await reported(page);
    await assertAll(page, 'running', 'scrolled back');
  } finally {
    await close();
  }
});

test('at rest, the strip still takes fresh entries from the relay', async () => {
  let entries = [];
  const { page, close } = await clocked({ ledger: () => ({ ok: true, entries }) });
  try {
    await page.clock.runFor(QUIET_MS + 1000);
    await assertAll(page, 'paused', 'after the quiet minute');
    assert.equal(await page.textContent('#chain-ticker'), 'Laden…');
    entries = [{ chatHash: 'a1b2c3d4…', bytes: 2048, timestamp: Date.UTC(2026, 0, 1, 12) }];
    const answered = page.waitForResponse(LEDGER);
    await page.clock.runFor(30000);
    await answered;
    await page.waitForFunction(() => document.getElementById('chain-ticker').textContent.includes('a1b2c3d4'));
    assert.equal(await page.locator('#chain-ticker .hash-block').count(), 2);
    // Shown from its start, holding still until someone comes back.
    const strip = () => page.evaluate(() => {
      const [a] = document.getElementById('chain-ticker').getAnimations();
      return [a.playState, a.currentTime];
    });
    assert.deepEqual(await strip(), ['paused', 0]);
    await page.mouse.move(100, 100);
    assert.equal((await strip())[0], 'running');
  } finally {
    await close();
  }
});

test('reduced motion: no endless animation runs', async () => {
  const { page, close } = await clocked({ reducedMotion: 'reduce' });
  try {
    const names = await page.evaluate((sels) => sels.map((s) => getComputedStyle(document.querySelector(s)).animationName), MOVING);
    assert.deepEqual(names, ['none', 'none', 'none']);
    assert.equal(await page.evaluate(() => document.getAnimations().filter((a) => a.effect.getTiming().iterations === Infinity).length), 0);
  } finally {
    await close();
  }
});
