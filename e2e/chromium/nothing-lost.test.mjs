// Nothing lost without a word, between two pages and a real relay: a request
// waits for its answer, messages wait while the relay or the peer is away
// and go out by themselves in order, the receiver is told what is missing,
// a peer that reloads is seen by the other side, which starts over with one
// click, and closing the page with conversations open is asked first.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startRelay } from '../lib/relay.mjs';
import {
  acceptRequest, connectTo, copyAddress, copyPacket, notices, pasteInOverlay, person, recvTexts, rows, sendText,
  waitForRecvTexts, waitRelayLabel, waitSeesOnline,
} from './people.mjs';
import { appFixture } from './app-fixture.mjs';

const fx = appFixture({ relay: true });

const header = (p, want) => p.page.waitForFunction((w) => document.getElementById('ch-st').textContent.startsWith(w),
  want, { timeout: 30000 });
const marks = (p) => rows(p.page, '.row.sent .tick');
const waitMarks = (p, want) => p.page.waitForFunction((w) => JSON.stringify([...window.kdx.shadow()
  .querySelectorAll('.row.sent .tick')].map((t) => t.textContent)) === w, JSON.stringify(want), { timeout: 30000 });
const leaving = (p) => p.page.evaluate(() => {
  const e = new Event('beforeunload', { cancelable: true });
  window.dispatchEvent(e);
  return e.defaultPrevented;
});

async function twoOnline() {
  const a = await person(fx.browser, fx.pages.test);
  const b = await person(fx.browser, fx.pages.test);
  await waitRelayLabel(a, '🟢 Online');
  await waitRelayLabel(b, '🟢 Online');
  await waitSeesOnline(a, await b.page.textContent('#my-nick'));
  return { a, b, close: async () => { await a.close(); await b.close(); } };
}

test('a request waits for its answer; messages wait for the relay and go out in order', async () => {
  const { a, b, close } = await twoOnline();
  try {
    assert.equal(await leaving(a), false, 'no conversation: nothing to ask');
    await connectTo(a, await copyAddress(b));
    await header(a, '⏳ wacht op acceptatie');
    assert.equal(await leaving(a), true, 'a conversation open: asked first');
    await sendText(a, 'vroeg');
    await waitMarks(a, ['⏳ wacht']);
    // No timer takes the request away: it is there after the old minute too.
    await acceptRequest(b);
    await header(a, '📡 Relay · Verbonden');
    await waitMarks(a, ['✓']);
    await waitForRecvTexts(b.page, 1);

    const port = fx.relay.port;
    await fx.relay.stop();
    await waitRelayLabel(a, '⏳ Verbinden…');
    for (const text of ['een', 'twee', 'drie']) await sendText(a, text);
    await waitMarks(a, ['✓', '⏳ wacht', '⏳ wacht', '⏳ wacht']);
    fx.relay = await startRelay({ port });
    await waitMarks(a, ['✓', '✓', '✓', '✓']);
    await waitForRecvTexts(b.page, 4);
    assert.deepEqual(await recvTexts(b.page), ['vroeg', 'een', 'twee', 'drie']);
  } finally {
    await close();
  }
});

test('a message passed over is told as missing; a declined request says so', async () => {
  const { a, b, close } = await twoOnline();
  try {
    await connectTo(a, await copyAddress(b));
    await acceptRequest(b);
    await header(a, '📡 Relay · Verbonden');
    // Switched off: the two wait; the second is carried by hand.
    await a.page.click('#relay-btn');
    await waitRelayLabel(a, 'Offline');
    await sendText(a, 'kwijt');
    await sendText(a, 'erna');
    await waitMarks(a, ['⏳ wacht', '⏳ wacht']);
    assert.equal(await pasteInOverlay(b, await copyPacket(a, 1)), '');
    assert.deepEqual((await notices(b.page)).slice(-1), ['1 bericht ontbreekt']);
    assert.deepEqual(await recvTexts(b.page), ['erna']);
  } finally {
    await close();
  }

  const c = await twoOnline();
  try {
    await connectTo(c.a, await copyAddress(c.b));
    await c.b.page.click('#incoming-request-toast >> text=Weiger', { timeout: 30000 });
    await header(c.a, '❌');
    await c.a.page.waitForFunction(() => window.kdx.shadow().textContent.includes('wees je verzoek af'));
  } finally {
    await c.close();
  }
});

test('a peer that reloads is seen; one click starts over and nothing typed meanwhile is lost', async () => {
  const { a, b, close } = await twoOnline();
  try {
    const addrA = await copyAddress(a);
    await connectTo(a, await copyAddress(b));
    const asked = Date.now();
    await acceptRequest(b);
    await header(a, '📡 Relay · Verbonden');
    await sendText(b, 'voor');
    await waitForRecvTexts(a.page, 1);

    // The request is sent again 2 and 5 s after connecting; a page reloaded
    // before that would be asked again, and here b is to connect by itself.
    await b.page.waitForTimeout(Math.max(0, asked + 5500 - Date.now()));
    await b.page.reload();
    await b.page.waitForFunction(() => document.getElementById('my-key-prev').dataset.full);
    await header(a, '⚠️');
    await sendText(a, 'tussendoor');
    await waitMarks(a, ['⏳ wacht']);
    assert.equal(await a.page.isVisible('#ch-re'), false, 'gone: nothing to start over yet');

    // b comes back and connects again: a sees another page in the room.
    await waitRelayLabel(b, '🟢 Online');
    await connectTo(b, addrA);
    await sendText(b, 'na');
    await header(a, '⚠️ ');
    await a.page.waitForSelector('#ch-re', { state: 'visible', timeout: 30000 });
    assert.ok((await notices(a.page)).some((n) => n.includes('opnieuw begonnen')));

    await a.page.click('#ch-re');
    await header(a, '📡 Relay · Verbonden');
    await waitForRecvTexts(a.page, 2);
    assert.deepEqual(await recvTexts(a.page), ['voor', 'na']);
    await waitForRecvTexts(b.page, 1);
    assert.deepEqual(await recvTexts(b.page), ['tussendoor']);
    await waitMarks(a, ['✓']);
  } finally {
    await close();
  }
});
