// The two built documents in Chromium: self-contained, the head as the page
// declares itself, the relay settings outside the host, the feed's start state.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchChromium } from '../lib/chromium.mjs';
import { serveDirectory } from '../lib/serve.mjs';

let browser;
let site;
const outsideRequests = [];
before(async () => {
  site = await serveDirectory();
  browser = await launchChromium();
});
after(async () => {
  await browser?.close();
  await site?.close();
});

async function open(path) {
  const page = await browser.newPage();
  page.on('request', (req) => {
    if (!req.url().startsWith(site.url) && !req.url().startsWith('data:')) outsideRequests.push(req.url());
  });
  await page.goto(new URL(path, site.url).href);
  return page;
}

test('application document head', async () => {
  const page = await open('/');
  const head = await page.evaluate(async () => {
    const meta = (sel) => document.querySelector(sel)?.getAttribute('content');
    const manifestHref = document.querySelector('link[rel=manifest]').href;
    return {
      lang: document.documentElement.lang,
      charset: document.characterSet,
      viewport: meta('meta[name=viewport]'),
      title: document.title,
      description: meta('meta[name=description]'),
      theme: meta('meta[name=theme-color]'),
      ogTitle: meta('meta[property="og:title"]'),
      ogDescription: meta('meta[property="og:description"]'),
      manifest: await (await fetch(manifestHref)).text(),
      manifestType: manifestHref.slice(0, manifestHref.indexOf(',')),
      icon: decodeURIComponent(document.querySelector('link[rel=icon]').href),
      externalScripts: [...document.scripts].filter((s) => s.src).length,
      externalStyles: document.querySelectorAll('link[rel=stylesheet]').length,
    };
  });
  assert.deepEqual(head, {
    lang: 'nl',
    charset: 'UTF-8',
    viewport: 'width=device-width,initial-scale=1',
    title: 'KELDORIX — Niemand kan meelezen. Letterlijk niemand.',
    description: 'Post-quantum versleuteld appen zonder account. ML-KEM-768 + ECDH P-256 + AES-256-GCM. Geen inhoud opgeslagen. Gratis en open-source.',
    theme: '#0f172a',
    ogTitle: 'KELDORIX — Niemand kan meelezen. Letterlijk niemand.',
    ogDescription: 'Post-quantum versleuteld appen. ML-KEM-768 (NIST FIPS 203). Niemand kan meelezen — ook wij niet.',
    manifest: '{"name":"KELDORIX","short_name":"KELDORIX","display":"standalone","background_color":"#0f172a","theme_color":"#0f172a"}',
    manifestType: 'data:application/manifest+json',
    icon: head.icon,
    externalScripts: 0,
    externalStyles: 0,
  });
  assert.match(head.icon, /^data:image\/svg\+xml,<svg[^>]*viewBox="0 0 32 32"/);
  for (const part of ['rx="8" fill="#0f172a"', 'r="8" fill="none" stroke="#14b8a6" stroke-width="2"', 'r="3" fill="#14b8a6"']) {
    assert.ok(head.icon.includes(part), part);
  }
  await page.close();
});

test('outside the host the relay settings take the built-in defaults', async () => {
  const page = await open('/');
  const settings = await page.evaluate(async () => {
    await window.__kdxRelayConfigured;
    return [typeof window.__KELDORIX__, window._KELDORIX_RELAY, window._KELDORIX_RELAY_ONION];
  });
  assert.equal(settings[0], 'undefined');
  assert.equal(settings[1], 'ws://127.0.0.1:8080');
  assert.equal(typeof settings[2], 'string');
  await page.close();
});

test('relay feed document starts with its placeholders', async () => {
  const page = await open('/relay-feed.html');
  const state = await page.evaluate(() => ({
    lang: document.documentElement.lang,
    title: document.title,
    numbers: ['hdr-msgs', 'hdr-online', 's-msgs', 's-chats', 's-online', 's-uptime'].map(
      (id) => document.getElementById(id).textContent),
    count: document.getElementById('feed-count').textContent,
    feed: document.getElementById('feed').innerText,
    bars: [...document.querySelectorAll('#activity-graph > *')].map((b) => getComputedStyle(b).height),
    dot: getComputedStyle(document.getElementById('live-dot')).backgroundColor,
    relayHost: document.getElementById('relay-host').textContent,
  }));
  assert.equal(state.lang, 'nl');
  assert.equal(state.title, 'KELDORIX Relay Feed — Live');
  assert.deepEqual(state.numbers, ['—', '—', '—', '—', '—', '—']);
  assert.equal(state.count, '— entries');
  assert.match(state.feed, /📡 Verbinden met relay…/);
  assert.deepEqual(state.bars, Array(12).fill('4px'));
  assert.equal(state.dot, 'rgb(51, 65, 85)');
  assert.equal(state.relayHost, '127.0.0.1:8080');
  await page.close();
});

test('neither document fetched anything from elsewhere but the relay', () => {
  // The relay's statistics and ledger are the only outside answers a page reads.
  const relayBase = 'http://127.0.0.1:8080/';
  assert.deepEqual(outsideRequests.filter((url) => !url.startsWith(relayBase)), []);
});
