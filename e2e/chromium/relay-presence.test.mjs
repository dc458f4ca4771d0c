// The online list in Chromium: bounded however many announce, each row the
// key's own under the nick the key derives, and each entry's avatar drawn
// once however often the list is drawn again.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchChromium } from '../lib/chromium.mjs';
import { peerIdentity } from '../lib/peer-identity.mjs';
import { bundle, openModulesPage, serveBlank } from './page-modules.mjs';

let browser;
let server;
let script;
before(async () => {
  server = await serveBlank('<div id="ledger-entries"></div>');
  browser = await launchChromium();
  script = await bundle(`
    import { on } from './core/events.js';
    import * as presence from './relay/presence.js';
    import { renderPresence, showPresence } from './ui/relay-view.js';
    on('presence', showPresence);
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

// Announcers, each with a key of its own (made in node, handed to the page).
const announcers = (n) => Array.from({ length: n }, () => {
  const { hex, hint, nick } = peerIdentity();
  return { ecdh: hex, hint, nick };
});

// An announcement as another client sends it: by default its own key's
// hint, and a nick it claims.
const ANNOUNCE = `(who, { nick = 'Vos', hint = who.hint, ts = Date.now(), ecdh = who.ecdh } = {}) =>
  window.presence.handlePresence({ pType: 'presence', nick, avatarHint: hint, ts, bundle: JSON.stringify({ ecdh, nick }) })`;

const listed = () => [...window.presence.presenceMap.values()].map((e) => [e.nick, e.avatarHint]);

test('the online list keeps the newest announcements', async () => {
  const { page, close } = await freshPage();
  try {
    const people = announcers(105);
    const { size, hints } = await page.evaluate(`(async (people) => {
      const announce = ${ANNOUNCE};
      const max = window.presence.PRESENCE_MAX;
      // The oldest announcer speaks again before the rest: it stays.
      for (let i = 0; i < max + 5; i++) {
        await announce(people[i], { ts: 1 });
        if (i === 10) await announce(people[0], { ts: 1 });
      }
      return { size: window.presence.presenceMap.size, hints: [...window.presence.presenceMap.values()].map((e) => e.avatarHint) };
    })(${JSON.stringify(people)})`);
    assert.equal(size, 100);
    assert.ok(hints.includes(people[0].hint) && hints.includes(people[104].hint));
    assert.deepEqual(people.slice(1, 7).filter((p) => hints.includes(p.hint)).map((p) => p.hint), [people[6].hint]);
  } finally {
    await close();
  }
});

// Names come from keys: a row is the key's, under the nick the key derives.
test('who an announcement is, is what its key says', async () => {
  const { page, close } = await freshPage();
  try {
    const [friend, stranger] = announcers(2);
    const other = announcers(1)[0];
    const offCurve = `04${friend.ecdh.slice(2, 66)}${'00'.repeat(32)}`;
    const result = await page.evaluate(`(async ([friend, stranger, other, offCurve]) => {
      const announce = ${ANNOUNCE};
      const steps = {};
      await announce(friend, { nick: friend.nick });
      // Someone else announces under the friend's nick, with a key of its own.
      await announce(stranger, { nick: friend.nick });
      steps.sameNick = (${listed})();
      // A nick its key does not derive: the derived one is shown.
      await announce(other, { nick: 'Fel+Cobra83' });
      steps.claimed = (${listed})().at(-1);
      // Dropped: a hint that is not the key's, none at all, a key off the curve.
      const before = window.presence.presenceMap.size;
      await announce(stranger, { hint: friend.hint });
      await announce(stranger, { hint: '' });
      await announce(stranger, { hint: 5 });
      await announce(friend, { ecdh: offCurve, hint: friend.hint });
      steps.dropped = window.presence.presenceMap.size - before;
      steps.last = (${listed})();
      return steps;
    })(${JSON.stringify([friend, stranger, other, offCurve])})`);
    assert.deepEqual(result.sameNick, [[friend.nick, friend.hint], [stranger.nick, stranger.hint]]);
    assert.deepEqual(result.claimed, [other.nick, other.hint]);
    assert.equal(result.dropped, 0);
    assert.deepEqual(result.last, [[friend.nick, friend.hint], [stranger.nick, stranger.hint], [other.nick, other.hint]]);
  } finally {
    await close();
  }
});

test('each avatar is drawn once per entry', async () => {
  const { page, close } = await freshPage();
  try {
    const [eland, raaf, zalm] = announcers(3);
    const drawn = await page.evaluate(`(async ([eland, raaf, zalm]) => {
      const announce = ${ANNOUNCE};
      const counts = [];
      for (const who of [eland, raaf, zalm]) await announce(who);
      for (let i = 0; i < 3; i++) window.presence.renderPresence();
      counts.push(window.canvases);
      await announce(raaf); // the ten-second repeat, same avatar
      window.presence.renderPresence();
      counts.push(window.canvases);
      counts.push(document.querySelectorAll('#ledger-entries .pr-row canvas').length);
      return counts;
    })(${JSON.stringify([eland, raaf, zalm])})`);
    assert.deepEqual(drawn, [3, 3, 3]);
  } finally {
    await close();
  }
});
