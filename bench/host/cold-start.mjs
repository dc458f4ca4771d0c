// Cold start of the real host to "page loaded": from asking WebKitWebDriver
// for a session (which starts keldorix --automation with a fresh profile)
// until the application document reports readyState "complete".
// Includes the driver's own session set-up, which is the same for every run.
//
//   e2e/with-display node bench/host/cold-start.mjs [runs]
import { startHost } from '../../e2e/lib/host.mjs';

const runs = Number(process.argv[2] || 7);
const times = [];
for (let i = 0; i < runs; i++) {
  const t0 = performance.now();
  const host = await startHost();
  await host.driver.wait(async () =>
    (await host.driver.executeScript('return location.href + " " + document.readyState')) ===
      'keldorix://localhost/index.html#app complete', 15000);
  times.push(performance.now() - t0);
  await host.quit();
}
times.sort((a, b) => a - b);
const median = times[Math.floor(times.length / 2)];
console.log(`host cold start to page loaded: median ${median.toFixed(0)} ms over ${runs} runs ` +
  `(min ${times[0].toFixed(0)}, max ${times[times.length - 1].toFixed(0)})`);
