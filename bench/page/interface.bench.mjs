// Interface timings in Chromium on the built page: opening a conversation
// (switching to it from another one), updating the conversation list with
// three conversations after one of them changed, and adding one received
// message while it is shown (drawn, then the list updated).
//
//   node bench/page/interface.bench.mjs [--runs N]
import { parseArgs } from 'node:util';
import { launchChromium } from '../../e2e/lib/chromium.mjs';
import { serveAppPages } from '../../e2e/chromium/app-page.mjs';

const { values } = parseArgs({ options: { runs: { type: 'string', default: '30' } } });
const runs = Number(values.runs);

const pages = await serveAppPages();
const browser = await launchChromium({ full: true });
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await page.goto(`${pages.test}#app`);
  await page.waitForFunction(() => window.kdx);
  const results = await page.evaluate(async (n) => {
    const { makeConv, conv, messages, screens } = window.kdx;
    const stats = (times) => {
      const s = [...times].sort((a, b) => a - b);
      return { median: s[s.length >> 1], min: s[0], max: s[s.length - 1] };
    };
    // Layout and paint are part of what a person waits for: a sample ends
    // after the next frame. That includes the wait for the display's next
    // beat (up to 16.7 ms at 60 Hz, whatever the work), so the work itself
    // is timed too: the script, then the style and layout it caused, forced
    // at once.
    const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    const layout = () => document.body.getBoundingClientRect() && document.body.offsetHeight;
    async function timeIt(fn, { toFrame = true, before = () => {} } = {}) {
      await before();
      await fn();
      await frame();
      const times = [];
      for (let i = 0; i < n; i++) {
        await before();
        await frame();
        const t0 = performance.now();
        await fn();
        if (toFrame) await frame();
        else layout();
        times.push(performance.now() - t0);
        if (!toFrame) await frame();
      }
      return stats(times);
    }
    const filled = (count) => {
      const id = makeConv({ name: `Amice ${count}` });
      const c = conv(id);
      for (let i = 0; i < count; i++) {
        c.msgs.push(i % 2
          ? { dir: 'recv', data: { text: `bericht ${i} `.repeat(4), seq: i, pq: i % 8 === 0 }, t: '12:00' }
          : { dir: 'sent', data: { pkt: '{"v":1}'.repeat(60), type: 'text', payload: `antwoord ${i}`, seq: i, relayed: true }, t: '12:00' });
      }
      return id;
    };
    const small = filled(50);
    const large = filled(1000);
    const third = filled(20);
    // Each opening comes from another conversation, as a person switches.
    const from = (id) => ({ before: () => screens.showChat(id) });
    let k = 0;
    return {
      'open a conversation of 50 messages': await timeIt(() => screens.showChat(small), from(third)),
      'open a conversation of 1,000 messages': await timeIt(() => screens.showChat(large), from(third)),
      '  of which script, style and layout': await timeIt(() => screens.showChat(large), { ...from(third), toFrame: false }),
      'update the list (3 conversations, one changed)': await timeIt(async () => {
        conv(small).msgs.push({ dir: 'recv', data: { text: `nieuw ${k++}` }, t: '12:01' });
        screens.renderList();
        // The avatars are drawn once their digests are in.
        await new Promise((r) => setTimeout(r, 0));
      }),
      '  of which script, style and layout  ': await timeIt(() => {
        conv(small).msgs.push({ dir: 'recv', data: { text: `nieuw ${k++}` }, t: '12:01' });
        screens.renderList();
      }, { toFrame: false }),
      'redraw the list from scratch (3 conversations, 3 avatars)': await timeIt(async () => {
        for (const item of document.querySelectorAll('#conv-list .ci-item')) item.remove();
        screens.renderList();
        await new Promise((r) => setTimeout(r, 0));
      }),
      'add a received message while shown': await (async () => {
        screens.showChat(third);
        return timeIt(() => messages.addMsg(conv(third), 'recv', { text: 'hallo', seq: 0 }));
      })(),
      '  of which script, style and layout ': await timeIt(() => messages.addMsg(conv(third), 'recv', { text: 'hallo', seq: 0 }), { toFrame: false }),
    };
  }, runs);
  console.log(`Chromium ${browser.version()}, ${runs} samples each, every sample up to the next frame`);
  console.log('| what | median ms | min ms | max ms |\n|---|---:|---:|---:|');
  for (const [name, r] of Object.entries(results)) {
    console.log(`| ${name.trimEnd()} | ${r.median.toFixed(1)} | ${r.min.toFixed(1)} | ${r.max.toFixed(1)} |`);
  }
} finally {
  await browser.close();
  await pages.close();
}
