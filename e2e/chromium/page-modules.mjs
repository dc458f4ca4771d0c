// Loads chosen page modules into a blank document of a local origin (a
// secure context with real IndexedDB and canvas), so tests can call them
// directly. `source` is an ES module body run from web/src.
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { createRequire } from 'node:module';
import { serveDirectory } from '../lib/serve.mjs';
import { scratchDir } from '../lib/scratch.mjs';

const require = createRequire(new URL('../../web/package.json', import.meta.url));
const { build } = require('esbuild');
const webSrc = new URL('../../web/src/', import.meta.url).pathname;

export async function bundle(source) {
  const result = await build({
    stdin: { contents: source, resolveDir: webSrc, loader: 'js' },
    bundle: true, format: 'iife', platform: 'browser', target: ['es2022'], write: false,
  });
  return result.outputFiles[0].text;
}

// A server for an empty page at `${url}blank.html`.
export async function serveBlank(body = '') {
  const dir = scratchDir('blank');
  writeFileSync(join(dir, 'blank.html'), `<!DOCTYPE html><html><head><meta charset="utf-8"></head><body>${body}</body></html>`);
  return serveDirectory(dir);
}

// A blank page of `server` in a fresh browser context (its own origin
// storage), with `script` loaded; `prepare(page)` runs before the script.
export async function openModulesPage(browser, server, script, prepare = async () => {}) {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(`${server.url}blank.html`);
  await prepare(page);
  await page.addScriptTag({ content: script });
  return { page, close: () => context.close() };
}
