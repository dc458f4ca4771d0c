// The protocol vectors reproduced by the page's modules in Chromium, whose
// Web Crypto (BoringSSL) is not Node's (OpenSSL): every test of every file
// the page checks gives the stored result, outputs and error text.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { createRequire } from 'node:module';
import { launchChromium } from '../lib/chromium.mjs';
import { openModulesPage, serveBlank } from './page-modules.mjs';

const require = createRequire(new URL('../../web/package.json', import.meta.url));
const { build } = require('esbuild');
const vectorsDir = new URL('../../vectors/protocol/', import.meta.url);
const toolsDir = new URL('../../web/tools/vectors/', import.meta.url).pathname;

// The checker as one module script: the scripted crypto goes in before the
// page's engine loads, as in Node.
async function checkerScript() {
  const source = `
    import { GROUPS } from './groups.mjs';
    window.kdxVectors = async (files) => {
      const answers = [];
      for (const group of GROUPS) {
        for (const testGroup of files[group.file].testGroups) {
          for (const t of testGroup.tests) {
            const { result, outputs, error } = await group.run(testGroup.type, t.inputs, group.file + '/' + t.tcId);
            answers.push({ file: group.file, tcId: t.tcId, got: { result, outputs, error } });
          }
        }
      }
      return answers;
    };
    window.kdxReady = true;`;
  const result = await build({
    stdin: { contents: source, resolveDir: toolsDir, loader: 'js' },
    bundle: true, format: 'esm', platform: 'browser', target: ['es2022'], write: false,
  });
  return result.outputFiles[0].text;
}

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

const expectedOf = ({ result, outputs, error }) => JSON.parse(JSON.stringify({ result, outputs, error }));

test('Chromium reproduces every vector the page checks', async () => {
  const { page, close } = await openModulesPage(browser, server, '// the checker follows as a module');
  try {
    await page.addScriptTag({ content: await checkerScript(), type: 'module' });
    await page.waitForFunction(() => window.kdxReady === true);
    const files = Object.fromEntries(readdirSync(vectorsDir).filter((f) => f.endsWith('.json'))
      .map((f) => [f, JSON.parse(readFileSync(new URL(f, vectorsDir), 'utf8'))]));
    const answers = await page.evaluate((all) => window.kdxVectors(all), files);
    const checked = new Set(answers.map((a) => a.file));
    let count = 0;
    for (const answer of answers) {
      const stored = files[answer.file].testGroups.flatMap((g) => g.tests).find((t) => t.tcId === answer.tcId);
      assert.deepEqual(expectedOf(answer.got), expectedOf(stored), `${answer.file} tcId ${answer.tcId}: ${stored.comment}`);
      count += 1;
    }
    for (const file of checked) {
      assert.equal(answers.filter((a) => a.file === file).length, files[file].numberOfTests, file);
    }
    assert.ok(count > 0);
  } finally {
    await close();
  }
});
