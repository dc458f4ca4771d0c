// Nothing in the real host window leaves the messenger by accident: it opens
// on the messenger itself, the context menu holds only editing actions, and
// no link, reload or form sends the window to another document (which would
// end every open conversation). Fragment links still scroll.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readdirSync } from 'node:fs';
import { startHost } from '../lib/host.mjs';
import { until } from '../lib/until.mjs';
import { findWindow, waitMapped, windowGeometry } from '../lib/x11.mjs';
import { offerOnClipboard, waitForClipboard } from '../lib/clipboard.mjs';
import { installFakeBrowser } from '../lib/fake-browser.mjs';
import { scratchDir } from '../lib/scratch.mjs';

const TITLE = 'KELDORIX — Post-Quantum Messenger';
let host;
let windowId;
before(async () => {
  const home = scratchDir('home');
  installFakeBrowser(home);
  host = await startHost({ home });
  windowId = await findWindow(TITLE);
  await waitMapped(windowId);
  await until(() => host.driver.executeScript("return document.readyState === 'complete'"), 'the page');
});
after(async () => { await host?.quit(); });

const js = (script, ...args) => host.driver.executeScript(script, ...args);
const pause = (ms) => new Promise((r) => setTimeout(r, ms));
const markPage = () => js('window.stillHere = true');
const stillHere = () => js('return window.stillHere === true');

// Puts an element above everything at (left, top) and answers its centre in
// window coordinates.
async function place(html, left, top) {
  return js(`document.getElementById('test-thing')?.remove();
    const box = document.createElement('div');
    box.id = 'test-thing';
    box.style.cssText = 'position:fixed;z-index:2147483647;background:#fff;padding:6px;left:' + arguments[1] + 'px;top:' + arguments[2] + 'px';
    box.innerHTML = arguments[0];
    document.body.appendChild(box);
    const r = box.firstElementChild.getBoundingClientRect();
    return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };`, html, left, top);
}

// Override-redirect windows that are shown and larger than GTK's own 10 × 10
// helper windows: open menus.
function openMenus() {
  const tree = execFileSync('xwininfo', ['-root', '-children'], { encoding: 'utf8' });
  return [...tree.matchAll(/^\s+(0x[0-9a-f]+)/gm)].map((m) => m[1]).filter((id) => {
    try {
      const info = execFileSync('xwininfo', ['-id', id], { encoding: 'utf8' });
      return /Map State: IsViewable/.test(info) && /Override Redirect State: yes/.test(info) &&
        Number(info.match(/Width: (\d+)/)[1]) > 20;
    } catch {
      return false;
    }
  });
}

function rightClickAt({ x, y }) {
  const origin = windowGeometry(windowId);
  execFileSync('xdotool', ['mousemove', String(origin.x + x), String(origin.y + y), 'click', '3']);
}

test('the host opens on the messenger, not the landing page', async () => {
  assert.equal(await js('return location.href'), 'keldorix://localhost/index.html#app');
  assert.equal(await host.driver.findElement({ id: 'app' }).isDisplayed(), true);
  // The messenger lies over the whole window, the landing page unseen below.
  assert.equal(await js(`const app = document.getElementById('app');
    return [[0.5, 0.5], [0.05, 0.05], [0.95, 0.95]].every(([x, y]) =>
      app.contains(document.elementFromPoint(innerWidth * x, innerHeight * y)));`), true);
});

test('a right-click outside a text field opens no menu, so nothing in it can reload', async () => {
  await markPage();
  const spot = await place('<p style="width:200px;height:40px">gewoon tekst</p>', 300, 300);
  await js("window.menuAsked = false; addEventListener('contextmenu', () => { window.menuAsked = true; }, { once: true });");
  rightClickAt(spot);
  await until(() => js('return window.menuAsked'), 'the right-click to reach the page');
  // The menu, if any, follows the page's answer at once.
  await pause(700);
  assert.deepEqual(openMenus(), []);
  // What opened WebKit's own menu's "Reload" before.
  execFileSync('xdotool', ['key', 'Down', 'Return']);
  await pause(700);
  assert.equal(await stillHere(), true);
});

test('in a text field the menu offers editing: its first item cuts the selection', async () => {
  const field = await place('<input id="test-field" value="hallo wereld" style="width:220px">', 300, 300);
  await js("const f = document.getElementById('test-field'); f.focus(); f.select();");
  const offer = offerOnClipboard('(leeg)');
  try {
    await offer.ready();
    rightClickAt(field);
    await until(() => openMenus().length === 1, 'the menu');
    execFileSync('xdotool', ['key', 'Down', 'Return']);
    assert.equal(await waitForClipboard((t) => t !== '(leeg)', 'the cut text'), 'hallo wereld');
  } finally {
    offer.stop();
  }
  assert.equal(await js("return document.getElementById('test-field').value"), '');
  await until(() => openMenus().length === 0, 'the menu to close');
});

test('links, reloads and forms to the app\'s own documents are refused', async () => {
  const cases = [
    ['a link to another path', '<a href="/download.html">⬇ Native app</a>'],
    ['a link to the page itself', '<a href="keldorix://localhost/index.html">opnieuw</a>'],
    ['a button that reloads', '<button onclick="location.reload()">herladen</button>'],
    ['a button that goes to the start', '<button onclick="location.href = \'/\'">begin</button>'],
    ['a form', '<form action="/zoek"><button>zoek</button></form>'],
  ];
  for (const [what, html] of cases) {
    await markPage();
    await place(html, 300, 300);
    await host.driver.findElement({ css: '#test-thing > *' }).click();
    await pause(1000);
    assert.equal(await stillHere(), true, what);
    assert.match(await js('return location.href'), /^keldorix:\/\/localhost\/index\.html#/, what);
  }
});

test('a fragment link still moves within the page', async () => {
  await markPage();
  await place('<a href="#hoe">Hoe werkt het?</a>', 300, 300);
  await host.driver.findElement({ css: '#test-thing > a' }).click();
  await until(async () => (await js('return location.hash')) === '#hoe', 'the fragment');
  assert.equal(await stillHere(), true);
});

test('an address the page would show in place of itself is saved instead', async () => {
  await markPage();
  await place('<a href="data:text/plain;charset=utf-8,bewaard">bestand</a>', 300, 300);
  await host.driver.findElement({ css: '#test-thing > a' }).click();
  await until(() => readdirSync(host.downloads).some((f) => !f.endsWith('.wkdownload')), 'the saved file');
  assert.equal(await stillHere(), true);
});

test('going back to an earlier document is refused too', async () => {
  // Two documents in the window's history, as only WebDriver can make them.
  await host.driver.get('keldorix://localhost/relay-feed.html');
  await host.driver.get('keldorix://localhost/index.html#app');
  await markPage();
  await place('<button onclick="history.back()">terug</button>', 300, 300);
  await host.driver.findElement({ css: '#test-thing > button' }).click();
  await pause(1000);
  assert.equal(await stillHere(), true);
});
