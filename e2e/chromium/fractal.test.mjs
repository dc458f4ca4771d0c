// drawFractal on a real canvas, checked by pixels.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchChromium } from '../lib/chromium.mjs';
import { bundle, serveBlank } from './page-modules.mjs';

let browser;
let server;
let page;
before(async () => {
  server = await serveBlank();
  browser = await launchChromium();
  page = await browser.newPage();
  await page.goto(`${server.url}blank.html`);
  await page.addScriptTag({ content: await bundle(`
    import { drawFractal } from './ui/fractal.js';
    window.draw = (w, h, p) => {
      const cv = Object.assign(document.createElement('canvas'), { width: w, height: h });
      drawFractal(cv, p);
      return Array.from(cv.getContext('2d').getImageData(0, 0, w, h).data);
    };
    window.drawFractal = drawFractal;
  `) });
});
after(async () => {
  await browser?.close();
  await server?.close();
});

const draw = (w, h, p) => page.evaluate(([w, h, p]) => window.draw(w, h, p), [w, h, p]);
const pixels = (data) => Array.from({ length: data.length / 4 }, (_, i) => data.slice(4 * i, 4 * i + 4).join());
const rows = (data, w) => Array.from({ length: data.length / (4 * w) }, (_, r) => data.slice(4 * w * r, 4 * w * (r + 1)).join());

test('pixel colours', async (t) => {
  const cases = [
    ['inside the set: the page background', { cx: -0.1, cy: 0, zoom: 0.01, pal: [0, 212, 180], maxIt: 50 }, '15,23,42,255'],
    // every point escapes at the first step: t = 1/32; 80/32 = 2.5 rounds up to 3
    ['escape at the first step, halves rounded up', { cx: 3, cy: 0, zoom: 0.1, pal: [80, 212, 180], pal2: [80, 212, 180], maxIt: 32, bright: 1, mix: 0 }, '3,7,6,255'],
    ['absent bright, pal2 and mix count as 1, pal and 0', { cx: 3, cy: 0, zoom: 0.1, pal: [80, 212, 180], maxIt: 32 }, '3,7,6,255'],
    ['the second colour blended by mix', { cx: 3, cy: 0, zoom: 0.1, pal: [0, 0, 0], pal2: [64, 0, 0], mix: 0.5, maxIt: 32 }, '1,0,0,255'],
    ['channels capped at 255', { cx: 3, cy: 0, zoom: 0.1, pal: [255, 255, 255], maxIt: 2, bright: 3 }, '255,255,255,255'],
  ];
  for (const [name, p, want] of cases) {
    await t.test(name, async () => {
      const distinct = new Set(pixels(await draw(16, 16, p)));
      assert.deepEqual([...distinct], [want]);
    });
  }
});

test('the top row shows the lowest imaginary part', async () => {
  // Real parts around -0.1; imaginary parts from 0.5 (inside the set) to 1.5 (outside).
  const data = await draw(20, 20, { cx: -0.1, cy: 1, zoom: 0.5, pal: [0, 212, 180], maxIt: 60 });
  const r = rows(data, 20);
  assert.ok(r[0].includes('15,23,42,255'), 'top row reaches into the set');
  assert.ok(!r[19].includes('15,23,42,255'), 'bottom row lies outside it');
});

test('a canvas wider than high keeps the aspect', async () => {
  const p = { cx: -0.7533, cy: 0.1625, zoom: 0.0077, pal: [0, 212, 180], maxIt: 80, bright: 1 };
  const wide = rows(await draw(40, 20, p), 40);
  const square = rows(await draw(40, 40, p), 40);
  // The imaginary span is half the real span: the middle 20 rows of the square view.
  const same = wide.filter((row, i) => row === square[i + 10]).length;
  assert.ok(same >= 18, `${same} of 20 rows agree`);
  const squeezed = wide.filter((row, i) => row === square[2 * i]).length;
  assert.ok(squeezed < 10, 'the fixture tells the two rules apart');
});

test('missing canvas or parameters: nothing happens', async () => {
  const blank = await draw(4, 4, null);
  assert.ok(blank.every((v) => v === 0));
  // Neither a missing nor an empty canvas may throw into the logo's loop.
  const thrown = await page.evaluate(() => {
    const p = { cx: 0, cy: 0, zoom: 1, pal: [0, 0, 0], maxIt: 10 };
    try {
      window.drawFractal(null, p);
      window.drawFractal(Object.assign(document.createElement('canvas'), { width: 0, height: 0 }), p);
      return null;
    } catch (e) {
      return String(e);
    }
  });
  assert.equal(thrown, null);
});
