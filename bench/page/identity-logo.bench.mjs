// Page timings in Chromium: buildIdentity (P-256 and ML-KEM-768 key pairs,
// the protected record written to IndexedDB) and the logo's drawing.
//
//   node bench/page/identity-logo.bench.mjs [--runs N]
import { parseArgs } from 'node:util';
import { launchChromium } from '../../e2e/lib/chromium.mjs';
import { bundle, serveBlank } from '../../e2e/chromium/page-modules.mjs';

const { values } = parseArgs({ options: { runs: { type: 'string', default: '30' } } });
const runs = Number(values.runs);

const script = await bundle(`
  import { getML } from './core/engine.js';
  import { openStore } from './core/store.js';
  import { buildIdentity } from './core/identity.js';
  import { drawFractal } from './ui/fractal.js';
  import { logoFrame } from './ui/logo.js';

  const stats = (times) => {
    const s = [...times].sort((a, b) => a - b);
    return { median: s[s.length >> 1], min: s[0], max: s[s.length - 1] };
  };
  // Each sample times a batch of calls: the page's clock is coarse.
  async function timeIt(n, fn, batch = 1) {
    await fn();
    const times = [];
    for (let i = 0; i < n; i++) {
      const t0 = performance.now();
      for (let j = 0; j < batch; j++) await fn();
      times.push((performance.now() - t0) / batch);
    }
    return stats(times);
  }
  const canvas = (size) => Object.assign(document.createElement('canvas'), { width: size, height: size });

  window.bench = async (n) => {
    openStore(indexedDB);
    const p256 = () => crypto.subtle.generateKey({ name: 'ECDH', namedCurve: 'P-256' }, false, ['deriveBits']);
    const logo80 = canvas(80);
    const all = [canvas(32), canvas(80), canvas(28), canvas(80)];
    let phase = 0;
    return {
      'buildIdentity': await timeIt(n, buildIdentity),
      '  of which P-256 key pair': await timeIt(n, p256, 20),
      '  of which ML-KEM-768 key pair': await timeIt(n, () => getML().keygen(), 10),
      'logo frame, one 80x80 canvas': await timeIt(n, () => drawFractal(logo80, logoFrame(phase += 0.0015)), 10),
      'logo frame, all four canvases': await timeIt(n, () => {
        const p = logoFrame(phase += 0.0015);
        for (const cv of all) drawFractal(cv, p);
      }, 10),
    };
  };
`);

const server = await serveBlank();
const browser = await launchChromium({ full: true });
try {
  const page = await browser.newPage();
  await page.goto(`${server.url}blank.html`);
  await page.addScriptTag({ content: script });
  const results = await page.evaluate((n) => window.bench(n), runs);
  console.log(`Chromium ${browser.version()}, ${runs} samples each (key pairs and logo frames: batches of 10-20 calls per sample)`);
  console.log('| what | median ms | min ms | max ms |\n|---|---:|---:|---:|');
  for (const [name, r] of Object.entries(results)) {
    console.log(`| ${name} | ${r.median.toFixed(2)} | ${r.min.toFixed(2)} | ${r.max.toFixed(2)} |`);
  }
} finally {
  await browser.close();
  await server.close();
}
