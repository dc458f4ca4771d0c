// The profile's settings in the sidebar: the relay chosen in the app
// (checked, kept with the profile, used at once and after a reload), and
// desktop notifications of messages in a conversation not in front, with or
// without their text, one per conversation, opening it when clicked.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openPage } from './app-page.mjs';
import { appFixture } from './app-fixture.mjs';

const fx = appFixture();

// Notifications made by the page, recorded instead of shown.
const RECORD_NOTES = `(() => {
  window.__notes = [];
  window.Notification = class {
    static permission = 'granted';
    static requestPermission = async () => 'granted';
    constructor(title, options) { this.title = title; this.options = options; window.__notes.push(this); }
  };
})()`;

test('the relay chosen in the app: checked, kept, used', async () => {
  const { page, close } = await openPage(fx.browser, `${fx.pages.test}#app`);
  try {
    await page.evaluate(() => window.kdx.openSidebar());
    await page.click('summary >> text=⚙ Instellingen');
    const save = async (text) => {
      await page.fill('#relay-url', text);
      await page.press('#relay-url', 'Enter');
      return page.textContent('#relay-err');
    };
    for (const bad of ['http://relay.test', 'ws://', 'ws://a b', 'ws://user:pw@relay.test', 'wss://relay.test/#x', 'relay.test']) {
      assert.equal(await save(bad), 'Geen geldig ws:// of wss:// adres.', bad);
    }
    assert.equal(await save('wss://relay.voorbeeld.nl:8443/ws'), '✓ Opgeslagen');
    assert.equal(await page.evaluate(() => window.kdx.relay.endpoints.RELAY_WS), 'wss://relay.voorbeeld.nl:8443/ws');

    await page.reload();
    await page.waitForFunction(() => window.kdx?.relay.endpoints.RELAY_WS === 'wss://relay.voorbeeld.nl:8443/ws');
    assert.equal(await page.inputValue('#relay-url'), 'wss://relay.voorbeeld.nl:8443/ws');
    // Emptied: back to the relay the page was given.
    await page.evaluate(() => window.kdx.openSidebar());
    await page.click('summary >> text=⚙ Instellingen');
    assert.equal(await save(''), '✓ Opgeslagen');
    assert.equal(await page.evaluate(() => window.kdx.relay.endpoints.RELAY_WS), 'ws://127.0.0.1:9');
  } finally {
    await close();
  }
});

test('notifications: a message in a conversation not in front, one per conversation, its text hidden on request', async () => {
  const { page, close } = await openPage(fx.browser, `${fx.pages.test}#app`, { init: RECORD_NOTES });
  try {
    const [a, b] = await page.evaluate(() => [window.kdx.makeConv({ name: 'Anna' }), window.kdx.makeConv({ name: 'Bram' })]);
    await page.evaluate((i) => window.kdx.showChat(i), a);
    const notes = () => page.evaluate(() => window.__notes.map((n) => [n.title, n.options.body, n.options.tag,
      Object.keys(n.options).sort().join()]));
    const receive = (i, data) => page.evaluate(([id, d]) => window.kdx.addMsg(window.kdx.conv(id), 'recv', d), [i, data]);

    await receive(a, { text: 'in beeld' });
    await receive(b, { text: 'hoi Bram hier' });
    await receive(b, { type: 'file', meta: { name: 'foto.png' } });
    const [first, second] = await notes();
    assert.deepEqual(first.slice(0, 2), ['Bram', 'hoi Bram hier']);
    assert.deepEqual(second.slice(0, 2), ['Bram', '📎 foto.png']);
    assert.equal(first[2], second[2], 'one tag per conversation');
    assert.equal(first[3], 'body,tag', 'no icon or image');

    await page.evaluate(() => window.kdx.openSidebar());
    await page.click('summary >> text=⚙ Instellingen');
    await page.check('#set-hide');
    await receive(b, { text: 'geheim' });
    assert.equal((await notes()).at(-1)[1], 'Nieuw bericht');

    await page.evaluate(() => window.__notes.at(-1).onclick());
    assert.equal(await page.evaluate(() => window.kdx.activeId), b);
  } finally {
    await close();
  }
});
