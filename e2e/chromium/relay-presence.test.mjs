// The online list in Chromium: bounded however many announce, and each
// entry's avatar drawn once however often the list is drawn again.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchChromium } from '../lib/chromium.mjs';
import { bundle, openModulesPage, serveBlank } from './page-modules.mjs';

let browser;
let server;
let script;
before(async () => {
  server = await serveBlank('<div id="ledger-entries"></div>');
  browser = await launchChromium();
  script = await bundle(`
    import * as presence from './relay/presence.js';
    import { registerRelayView, renderPresence } from './ui/relay-view.js';
    registerRelayView();
    window.presence = { ...presence, renderPresence };
  `);
});
after(async () => {
  await browser?.close();
  await server?.close();
});

// Counts the canvases made: one per avatar drawn.
const freshPage = () => openModulesPage(browser, server, script, (page) => page.evaluate(() => {
  window.canvases = 0;
  const create = document.createElement.bind(document);
  document.createElement = (tag, ...rest) => {
    if (String(tag).toLowerCase() === 'canvas') window.canvases += 1;
    return create(tag, ...rest);
  };
}));

// An announcement as another client sends it.
const ANNOUNCE = `(nick, hint = 'a1b2c3d4e5f60718', ts = Date.now()) => window.presence.handlePresence({
  pType: 'presence', nick, avatarHint: hint, ts,
  bundle: JSON.stringify({ ecdh: '04' + 'ab'.repeat(64), nick }),
})`;

test('the online list keeps the newest announcements', async () => {
  const { page, close } = await freshPage();
  try {
    const { size, nicks } = await page.evaluate(`(() => {
      const announce = ${ANNOUNCE};
      const max = window.presence.PRESENCE_MAX;
      // The oldest announcer speaks again before the rest: it stays.
      for (let i = 0; i < max + 5; i++) {
        announce('Vos' + i, '', 1);
        if (i === 10) announce('Vos0', '', 1);
      }
      return { size: window.presence.presenceMap.size, nicks: [...window.presence.presenceMap.keys()] };
    })()`);
    assert.equal(size, 100);
    assert.ok(nicks.includes('Vos0') && nicks.includes('Vos104'));
    assert.deepEqual(['Vos1', 'Vos2', 'Vos3', 'Vos4', 'Vos5', 'Vos6'].filter((n) => nicks.includes(n)), ['Vos6']);
  } finally {
    await close();
  }
});

test('each avatar is drawn once per entry', async () => {
  const { page, close } = await freshPage();
  try {
    const drawn = await page.evaluate(`(() => {
      const announce = ${ANNOUNCE};
      const counts = [];
      for (const nick of ['Eland', 'Raaf', 'Zalm']) announce(nick);
      for (let i = 0; i < 3; i++) window.presence.renderPresence();
      counts.push(window.canvases);
      announce('Raaf'); // the ten-second repeat, same avatar
      window.presence.renderPresence();
      counts.push(window.canvases);
      announce('Zalm', '0f0e0d0c0b0a0908'); // another avatar
      window.presence.renderPresence();
      counts.push(window.canvases);
      counts.push(document.querySelectorAll('#ledger-entries .pr-row canvas').length);
      return counts;
    })()`);
    assert.deepEqual(drawn, [3, 3, 4, 3]);
  } finally {
    await close();
  }
});
