// The page's engine in WebKitGTK, the engine users get (the real host under
// Xvfb), against Project Wycheproof's vectors: the same batch and verdict as
// in Chromium (e2e/chromium/page-wycheproof.test.mjs), run inside the app's
// own page. WebKitGTK's Web Crypto takes P-256 points that are not on the
// curve; the page's own check is what refuses them here.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHost } from '../lib/host.mjs';
import { judge, loadBatch, runnerScript } from '../lib/wycheproof.mjs';

let host;
before(async () => { host = await startHost(); });
after(async () => { await host?.quit(); });

test('every vector passes or is not taken for a named reason', async (t) => {
  const driver = host.driver;
  await driver.manage().setTimeouts({ script: 600000 });
  const script = `${await runnerScript()}
    const done = arguments[arguments.length - 1];
    window.kdxWycheproof(arguments[0]).then(done, (e) => done({ failed: String(e) }));`;
  const answers = await driver.executeAsyncScript(script, loadBatch());
  assert.equal(answers.failed, undefined);
  const report = judge(answers);
  for (const [file, counts] of Object.entries(report.files)) t.diagnostic(`${file}: ${JSON.stringify(counts)}`);
  assert.deepEqual(report.failures, []);
  for (const counts of Object.values(report.files)) assert.ok(counts.passed > 0);
});
