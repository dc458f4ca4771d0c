// The real host window: title, size, minimum size, position and icon.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { startHost } from '../lib/host.mjs';
import { findWindow, windowGeometry, minimumSize, screenSize } from '../lib/x11.mjs';

const TITLE = 'KELDORIX — Post-Quantum Messenger';
let host;
let windowId;
before(async () => {
  host = await startHost();
  windowId = await findWindow(TITLE);
});
after(async () => { await host?.quit(); });

test('opens one window titled with the em dash, 1280 × 860, centred', () => {
  const geometry = windowGeometry(windowId);
  assert.deepEqual([geometry.width, geometry.height], [1280, 860]);
  const screen = screenSize();
  assert.ok(Math.abs(geometry.x - (screen.width - 1280) / 2) <= 1, `x = ${geometry.x}`);
  assert.ok(Math.abs(geometry.y - (screen.height - 860) / 2) <= 1, `y = ${geometry.y}`);
});

test('cannot be made smaller than 480 × 600', async () => {
  assert.deepEqual(minimumSize(windowId), { width: 480, height: 600 });
  await host.driver.manage().window().setRect({ width: 400, height: 400 });
  await new Promise((r) => setTimeout(r, 300));
  const geometry = windowGeometry(windowId);
  assert.ok(geometry.width >= 480 && geometry.height >= 600, JSON.stringify(geometry));
});

test('carries the product icon', () => {
  const out = execFileSync('xprop', ['-id', windowId, '_NET_WM_ICON'], { encoding: 'utf8' });
  assert.match(out, /Icon \(128 x 128\)/);
});
