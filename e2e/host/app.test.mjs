// The application overlay in the real host window: open from the start,
// through the welcome, connect and chat screens (a conversation with one's
// own address), closed to the landing page and opened again from there.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHost } from '../lib/host.mjs';
import { until } from '../lib/until.mjs';

let host;
before(async () => { host = await startHost(); });
after(async () => { await host?.quit(); });

const SIX = ['welcome', 'conn-scr', 'chat-head', 'chat-wrap', 'input-row', 'audit-bar'];
const displays = () => host.driver.executeScript(
  'return arguments[0].map((id) => document.getElementById(id).style.display)', SIX);
const click = async (css) => (await host.driver.findElement({ css })).click();

test('the overlay is open in the host window and switches its three screens', async () => {
  const { driver } = host;
  const bundle = await until(() => driver.executeScript(
    "return document.getElementById('my-key-prev').dataset.full"), 'the identity');
  assert.equal(await driver.findElement({ id: 'app' }).isDisplayed(), true);
  assert.deepEqual(await displays(), ['flex', 'none', 'none', 'none', 'none', 'none']);

  await click('#welcome > button.mt-6');
  assert.deepEqual(await displays(), ['none', 'flex', 'none', 'none', 'none', 'none']);
  assert.equal(await driver.findElement({ id: 'nav-home' }).isDisplayed(), true);

  // One's own address makes a conversation as any peer's would.
  await driver.findElement({ id: 'peer-name' }).sendKeys('Ik zelf');
  await driver.executeScript(
    "const k = document.getElementById('peer-key'); k.value = arguments[0]; k.dispatchEvent(new Event('input'));", bundle);
  await click('#conn-btn');
  await until(async () => (await displays())[2] === 'flex', 'the chat screen');
  assert.deepEqual(await displays(), ['none', 'none', 'flex', 'flex', 'flex', 'block']);
  const nick = JSON.parse(bundle).nick;
  // WebKitWebDriver's visible-text reading leaves out text cut with an
  // ellipsis, so the names are read as the page renders them.
  for (const id of ['ch-nm', 'nav-current']) {
    assert.equal(await driver.findElement({ id }).isDisplayed(), true, id);
    assert.equal(await driver.executeScript('return document.getElementById(arguments[0]).innerText', id), nick, id);
  }
  assert.equal(await driver.findElements({ css: '#conv-list .ci-item' }).then((l) => l.length), 1);

  await click('#nav-home');
  assert.deepEqual(await displays(), ['flex', 'none', 'none', 'none', 'none', 'none']);
  await click('#conv-list .ci-item');
  assert.equal((await displays())[2], 'flex');

  await click('#app button[title="Terug naar de landingspagina"]');
  assert.equal(await driver.findElement({ id: 'app' }).isDisplayed(), false);
  assert.equal(await driver.findElement({ id: 'landing' }).isDisplayed(), true);
  await click('nav button');
  assert.equal(await driver.findElement({ id: 'app' }).isDisplayed(), true);
});
