// Desktop notifications from the real host: its own page may show them
// without asking, through the desktop's notification service (here a small
// one on the test's session bus); clicking one brings the window back.
// Other origins get no permission.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { createServer } from 'node:http';
import { createInterface } from 'node:readline';
import { join } from 'node:path';
import { startHost } from '../lib/host.mjs';
import { buildDir, requireBuilt } from '../lib/paths.mjs';
import { findWindow, waitMapped } from '../lib/x11.mjs';
import { until } from '../lib/until.mjs';

const TITLE = 'KELDORIX — Post-Quantum Messenger';
let service;
const shown = [];
let host;
let windowId;
let server;

before(async () => {
  service = spawn(requireBuilt(join(buildDir, 'e2e', 'fake-notification-service')), [],
    { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = createInterface({ input: service.stdout });
  await new Promise((resolve, reject) => {
    lines.on('line', (line) => (line === 'ready' ? resolve() : shown.push(JSON.parse(line))));
    service.once('exit', (code) => reject(new Error(`the notification service ended with ${code}`)));
  });
  host = await startHost();
  windowId = await findWindow(TITLE);
  await waitMapped(windowId);
  server = createServer((req, res) => res.end('<!doctype html><title>elders</title>'));
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
});
after(async () => {
  await host?.quit();
  service?.kill();
  server?.close();
});

// Asks for permission from a click, as a page must.
async function askedOnClick() {
  const { driver } = host;
  await driver.executeScript(`window.answer = null;
    const b = document.createElement('button');
    b.id = 'ask'; b.textContent = 'meldingen';
    b.style.cssText = 'position:fixed;top:80px;left:80px;z-index:2147483647';
    b.onclick = () => Notification.requestPermission().then((a) => { window.answer = a; });
    document.body.appendChild(b);`);
  await driver.findElement({ id: 'ask' }).click();
  return until(() => driver.executeScript('return window.answer'), 'the answer');
}

const viewable = () => /Map State: IsViewable/.test(execFileSync('xwininfo', ['-id', windowId], { encoding: 'utf8' }));

test('the own page shows notifications without asking; a click brings the window back', async () => {
  const { driver } = host;
  await until(() => driver.executeScript("return document.readyState === 'complete'"), 'the page');
  assert.equal(await driver.executeScript('return Notification.permission'), 'granted');
  assert.equal(await askedOnClick(), 'granted');

  await driver.executeScript(`window.clicked = false;
    const n = new Notification('Nieuw bericht', { body: 'Hallo daar', tag: 'gesprek-1' });
    n.onclick = () => { window.clicked = true; };`);
  const bubble = await until(() => shown.find((n) => n.summary === 'Nieuw bericht'), 'the notification');
  assert.equal(bubble.body, 'Hallo daar');
  assert.equal(bubble.app, 'KELDORIX');
  assert.ok(bubble.actions.includes('default'), JSON.stringify(bubble.actions));

  // Out of sight, as a minimised window is.
  execFileSync('xdotool', ['windowunmap', '--sync', windowId]);
  assert.equal(viewable(), false);
  service.stdin.write(`click ${bubble.id}\n`);
  await until(viewable, 'the window shown again');
  await until(() => driver.executeScript('return window.clicked'), "the page's click handler");
});

test('another origin gets no permission', async () => {
  const { driver } = host;
  await driver.get(`http://127.0.0.1:${server.address().port}/`);
  assert.equal(await driver.executeScript('return Notification.permission'), 'default');
  assert.equal(await askedOnClick(), 'denied');
  const before = shown.length;
  await driver.executeScript("new Notification('Van elders')");
  await driver.get('keldorix://localhost/');
  assert.equal(shown.slice(before).some((n) => n.summary === 'Van elders'), false);
});
