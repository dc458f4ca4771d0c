// The window stays on the asset origin: outside links go to the default
// browser, the relay feed opens in a second host window, downloads land in
// the download folder without overwriting.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startHost } from '../lib/host.mjs';
import { until } from '../lib/until.mjs';
import { installFakeBrowser } from '../lib/fake-browser.mjs';
import { findWindow } from '../lib/x11.mjs';
import { scratchDir } from '../lib/scratch.mjs';

let host;
let browser;
before(async () => {
  const home = scratchDir('home');
  browser = installFakeBrowser(home);
  host = await startHost({ home });
});
after(async () => { await host?.quit(); });

// Adds a link to the page and clicks it as a user would.
async function clickLink(attributes) {
  await host.driver.executeScript(
    `const a = document.createElement('a');
     for (const [k, v] of Object.entries(arguments[0])) a.setAttribute(k, v);
     a.textContent = 'link'; a.id = 'test-link';
     // Above the landing page's own layers, wherever it is scrolled.
     a.style.cssText = 'position:fixed;top:90px;left:10px;z-index:2147483647;background:#fff;padding:8px';
     document.getElementById('test-link')?.remove();
     document.body.appendChild(a);`, attributes);
  await host.driver.findElement({ id: 'test-link' }).click();
}

test('an outside link opens in the default browser; the window stays', async () => {
  await host.driver.get('keldorix://localhost/');
  await clickLink({ href: 'https://example.org/over' });
  await until(() => browser.opened().includes('https://example.org/over'), 'the default browser');
  assert.equal(await host.driver.getCurrentUrl(), 'keldorix://localhost/');
});

test('an outside link for a new window also goes to the default browser', async () => {
  await clickLink({ href: 'https://example.org/new', target: '_blank', rel: 'noopener' });
  await until(() => browser.opened().includes('https://example.org/new'), 'the default browser');
  assert.equal(await host.driver.getCurrentUrl(), 'keldorix://localhost/');
});

test('script cannot move the window to another origin', async () => {
  await host.driver.executeScript("location.href = 'https://example.org/away';");
  await new Promise((r) => setTimeout(r, 500));
  assert.equal(await host.driver.getCurrentUrl(), 'keldorix://localhost/');
});

test('the relay feed opens in a second host window', async () => {
  await clickLink({ href: '/relay-feed.html', target: '_blank' });
  await findWindow('KELDORIX Relay Feed — Live');
  assert.match(await host.driver.getCurrentUrl(), /^keldorix:\/\/localhost\//);
});

test('downloads land in the download folder and never overwrite', async () => {
  for (let i = 0; i < 2; i++) {
    await clickLink({ href: `data:text/plain,copy${i}`, download: 'notes.txt' });
    await until(() => readdirSync(host.downloads).filter((f) => !f.endsWith('.wkdownload')).length === i + 1,
      `download ${i + 1}`);
  }
  await clickLink({ href: 'data:text/plain,sneaky', download: '../../escape.txt' });
  await until(() => readdirSync(host.downloads).includes('escape.txt'), 'the third download');
  const files = readdirSync(host.downloads).sort();
  assert.deepEqual(files, ['escape.txt', 'notes (1).txt', 'notes.txt']);
  assert.equal(readFileSync(join(host.downloads, 'notes.txt'), 'utf8'), 'copy0');
  assert.equal(readFileSync(join(host.downloads, 'notes (1).txt'), 'utf8'), 'copy1');
});
