// The page's engine in Chromium against Project Wycheproof's vectors: AES-GCM,
// HKDF, P-256 ECDH through the page's own key check and import, and ML-KEM-768
// with its FIPS 203 key checks. The same batch runs in the real host
// (e2e/host/page-wycheproof.test.mjs).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchChromium } from '../lib/chromium.mjs';
import { judge, loadBatch, runnerScript } from '../lib/wycheproof.mjs';
import { openModulesPage, serveBlank } from './page-modules.mjs';

let browser;
let server;
before(async () => {
  server = await serveBlank();
  browser = await launchChromium();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

test('every vector passes or is not taken for a named reason', async (t) => {
  const { page, close } = await openModulesPage(browser, server, await runnerScript());
  try {
    const answers = await page.evaluate((batch) => window.kdxWycheproof(batch), loadBatch());
    const report = judge(answers);
    for (const [file, counts] of Object.entries(report.files)) t.diagnostic(`${file}: ${JSON.stringify(counts)}`);
    assert.deepEqual(report.failures, []);
    for (const counts of Object.values(report.files)) assert.ok(counts.passed > 0);
  } finally {
    await close();
  }
});
