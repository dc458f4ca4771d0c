// The page's web process in the real host: sandboxed where this system lets
// bubblewrap run, with WebKit's default page permissions, drawing emoji in
// colour.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { startHost, webProcessesOf, pidNamespace } from '../lib/host.mjs';
import { until } from '../lib/until.mjs';
import { waitForClipboard } from '../lib/clipboard.mjs';
import { decodePng } from '../lib/png.mjs';
import { webdriver } from '../lib/deps.mjs';

let host;
before(async () => {
  host = await startHost();
  await until(() => host.driver.executeScript(
    'return document.readyState === "complete" && !!window.__KELDORIX__'), 'the page loaded', 60000);
});
after(async () => { await host?.quit(); });

// Whether bubblewrap can build the namespaces a sandboxed web process needs here.
function bwrapWorks() {
  const run = spawnSync('bwrap', ['--unshare-all', '--die-with-parent', '--ro-bind', '/', '/',
    '--proc', '/proc', '--dev', '/dev', 'true'], { stdio: 'ignore' });
  return run.status === 0;
}

test('the web process is sandboxed where bubblewrap works, and the page works inside', async () => {
  const [line, choice] = await until(
    () => host.log().match(/keldorix: web process sandbox (on|off: .*)/), 'the sandbox line in the log');
  assert.equal(choice === 'on', bwrapWorks(), `the host chose: ${line}`);

  const hostPid = host.pid();
  assert.ok(hostPid, 'the host process');
  const web = await until(() => webProcessesOf(hostPid)[0], 'a web process under the host');
  // Inside bubblewrap the web process has its own pid namespace.
  assert.equal(pidNamespace(web) !== pidNamespace(hostPid), choice === 'on', line);

  // Bridge, Web Crypto and the profile's IndexedDB all answer from inside.
  const result = await host.driver.executeAsyncScript(`
    const done = arguments[0];
    (async () => {
      const digest = await window.__KELDORIX__.invoke('sha256_hash', { dataHex: '616263' });
      const subtle = [...new Uint8Array(await crypto.subtle.digest('SHA-256', new TextEncoder().encode('abc')))]
        .map((b) => b.toString(16).padStart(2, '0')).join('');
      const db = await new Promise((ok, fail) => {
        const open = indexedDB.open('kdx-sandbox-probe', 1);
        open.onupgradeneeded = () => open.result.createObjectStore('s');
        open.onsuccess = () => ok(open.result);
        open.onerror = () => fail(open.error);
      });
      const stored = await new Promise((ok, fail) => {
        const tx = db.transaction('s', 'readwrite');
        tx.objectStore('s').put('kept', 'k');
        tx.oncomplete = () => {
          const get = db.transaction('s').objectStore('s').get('k');
          get.onsuccess = () => ok(get.result);
        };
        tx.onerror = () => fail(tx.error);
      });
      db.close();
      return { digest, subtle, stored };
    })().then(done, (e) => done({ error: String(e) }));`);
  const abc = 'ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad';
  assert.deepEqual(result, { digest: abc, subtle: abc, stored: 'kept' });
});

test('page script gets no clipboard access of its own; a click still copies', async () => {
  const silent = await host.driver.executeScript(`
    const p = document.createElement('p');
    p.id = 'kdx-copy-probe';
    p.textContent = 'copied without a click';
    document.body.append(p);
    const range = document.createRange();
    range.selectNodeContents(p);
    getSelection().removeAllRanges();
    getSelection().addRange(range);
    return document.execCommand('copy');`);
  assert.equal(silent, false, 'execCommand("copy") from script, with no click');

  await host.driver.executeScript(`
    const b = document.createElement('button');
    b.id = 'kdx-click-copy';
    b.textContent = 'copy';
    b.style.cssText = 'position:fixed;top:0;left:0;z-index:2147483647;padding:20px';
    b.onclick = () => navigator.clipboard.writeText('kdx clicked copy');
    document.body.append(b);`);
  await host.driver.findElement(webdriver.By.id('kdx-click-copy')).click();
  await waitForClipboard((t) => t === 'kdx clicked copy', 'the text copied on a click');
  await host.driver.executeScript(
    "document.getElementById('kdx-click-copy').remove(); document.getElementById('kdx-copy-probe').remove();");
});

test('an emoji of the page is drawn in colour, not as a box', async () => {
  // The page's own badge emoji, drawn large on white so only the glyph has colour.
  const emoji = await host.driver.executeScript(`
    const badge = [...document.querySelectorAll('span, button')].find((e) => /\\p{Extended_Pictographic}/u.test(e.textContent));
    if (!badge) return null;
    const glyph = badge.textContent.match(/\\p{Extended_Pictographic}\\uFE0F?/u)[0];
    const box = document.createElement('div');
    box.id = 'kdx-emoji-probe';
    box.style.cssText = 'position:fixed;top:0;left:0;z-index:2147483647;background:#fff;color:#000;' +
      'font-size:64px;line-height:1;padding:8px;font-family:' + getComputedStyle(badge).fontFamily;
    box.textContent = glyph;
    document.body.append(box);
    return glyph;`);
  assert.ok(emoji, 'the page shows an emoji');
  const shot = await host.driver.findElement(webdriver.By.id('kdx-emoji-probe')).takeScreenshot();
  await host.driver.executeScript("document.getElementById('kdx-emoji-probe').remove()");
  const { width, height, pixels } = decodePng(Buffer.from(shot, 'base64'));
  let coloured = 0;
  for (let i = 0; i < width * height; i++) {
    const [r, g, b] = pixels.subarray(i * 4, i * 4 + 3);
    if (Math.max(r, g, b) - Math.min(r, g, b) > 50) coloured++;
  }
  // A missing glyph is a grey or black outline: no pixel far from grey; the
  // colour glyph fills about a quarter of its box with colour.
  assert.ok(coloured > width * height * 0.1,
    `${emoji}: ${coloured} of ${width}x${height} pixels in colour`);
});
