// The built application page with its main script swapped for a test entry:
// the same start-up from main.js, plus `window.kdx`, the page's test seam
// (web/src/test-seam.js): what the tests reach inside the page, among it
// `kdx.makeConv`, which puts a conversation record into the page's own list
// (the interface tests need conversations without a peer).
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { buildPage } from '../lib/build-page.mjs';
import { repoRoot } from '../lib/paths.mjs';
import { serveDirectory } from '../lib/serve.mjs';
import { bundle } from './page-modules.mjs';
import { compactMarkup } from '../../web/markup.mjs';

// Nothing listens there: the relay client fails to connect and retries.
export const DEAD_RELAY = 'ws://127.0.0.1:9';

const TEST_ENTRY = `
import './main.js';
import { kdx } from './test-seam.js';
window.kdx = kdx;
`;

// Builds once and serves both the real page (index.html) and the test page
// (app-test.html) from one folder.
export async function serveAppPages({ relayUrl = DEAD_RELAY, extraArgs = [] } = {}) {
  const dir = buildPage({ relayUrl, extraArgs, shared: relayUrl === DEAD_RELAY });
  // The main script sits where the template's marker was: after the markup
  // that precedes the marker, up to the end of the body.
  const html = readFileSync(join(dir, 'index.html'), 'utf8');
  const template = compactMarkup(readFileSync(join(repoRoot, 'web', 'pages', 'index.html'), 'utf8'));
  const before = template.slice(0, template.indexOf('<!--@main-->')).slice(-300);
  const at = html.indexOf(before) + before.length;
  const end = html.lastIndexOf('</body>');
  const script = await bundle(TEST_ENTRY);
  writeFileSync(join(dir, 'app-test.html'), `${html.slice(0, at)}<script>${script}</script>\n${html.slice(end)}`);
  const server = await serveDirectory(dir);
  return { ...server, dir, real: server.url, test: `${server.url}app-test.html` };
}

// What the closed message container shows: the page cannot reach it through
// the host element, so tests read it the way a user does, through what is
// drawn. Playwright's CSS engine pierces only open roots, hence the accessor
// kept by the test entry.
export const MSGS = `(() => {
  const box = window.kdx.shadow();
  return [...box.children].filter((c) => c.localName !== 'style');
})()`;

// Playwright's clock on `page`, standing still until the test runs it: an
// installed clock otherwise flows with real time, which on a busy machine
// eats the margins of timer-based tests while the page loads.
export async function stillClock(page) {
  const t0 = Date.now();
  await page.clock.install({ time: t0 });
  await page.clock.pauseAt(t0 + 1000);
}

// A fresh context (own storage and session) on `url`, with page errors kept.
// Reduced motion unless asked otherwise: the landing page's endless
// animations take a whole core in Chromium without a GPU, which only slows
// tests that are not about motion.
export async function openPage(browser, url, {
  viewport = { width: 1280, height: 800 }, init, permissions, reducedMotion = 'reduce',
} = {}) {
  const context = await browser.newContext({ viewport, reducedMotion });
  if (permissions) await context.grantPermissions(permissions, { origin: new URL(url).origin });
  const page = await context.newPage();
  // Waits poll every 50 ms rather than on every frame: polling frame by frame
  // keeps Chromium drawing, a tenth of a core for each waiting page.
  const waitForFunction = page.waitForFunction.bind(page);
  page.waitForFunction = (fn, arg, options) => waitForFunction(fn, arg, { polling: 50, ...options });
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  if (init) await page.addInitScript(init);
  await page.goto(url);
  if (url.includes('app-test.html')) await page.waitForFunction(() => window.kdx);
  return { page, context, errors, close: () => context.close() };
}

// The inline display of the six elements that a screen switch sets.
export const SIX = ['welcome', 'conn-scr', 'chat-head', 'chat-wrap', 'input-row', 'audit-bar'];
export const displays = (page) =>
  page.evaluate((ids) => ids.map((id) => document.getElementById(id).style.display), SIX);

// Whether a person sees the element: rendered with a size, not hidden.
export const seen = (page, selector) => page.locator(selector).first().isVisible();

// Texts of the toasts currently in the document (fixed, at the bottom).
export const toasts = (page) => page.evaluate(() =>
  [...document.body.children].filter((el) => el.classList.contains('toast'))
    .map((el) => el.textContent));
