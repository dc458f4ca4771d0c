// Two real windows and one relay: the relay stops mid-conversation, what is
// typed meanwhile shows as waiting and arrives, in order, once the relay is
// back; then one window restarts, and both sides show it.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { startRelay } from '../lib/relay.mjs';
import {
  connectByPaste, copyAddress, openPerson, openTheApp, restart, round, say, text, until, visibleMessages, waitRelay,
  waitRound,
} from './person.mjs';

const people = [];
let relay = null;
after(async () => {
  for (const p of people) await p.host.quit();
  await relay?.stop();
});

test('the relay stops mid-conversation; then one side restarts', { timeout: 12 * 60000 }, async (t) => {
  relay = await startRelay();
  const started = await Promise.allSettled([openPerson('A', { relay }), openPerson('B', { relay })]);
  people.push(...started.filter((s) => s.status === 'fulfilled').map((s) => s.value));
  const failed = started.find((s) => s.status === 'rejected');
  if (failed) throw failed.reason;
  const [a] = people;
  let b = people[1];
  for (const p of [a, b]) await openTheApp(p);
  await Promise.all([a, b].map((p) => waitRelay(p, '🟢 Online')));
  const header = (p) => text(p, 'ch-st');

  await t.test('connected both ways, a first message each', async () => {
    await copyAddress(a);
    await connectByPaste(b);
    await copyAddress(b);
    await connectByPaste(a);
    await until(async () => (await header(a)).startsWith('📡 Relay'), 'B in the room');
    await say(a, 'eerste');
    await waitRound(b, { read: 1 }, 'the first message');
  });

  await t.test('typed while the relay is down: waiting, then delivered in order', async () => {
    const { port } = relay;
    await relay.stop();
    await Promise.all([a, b].map((p) => waitRelay(p, '⏳ Verbinden…')));
    for (const m of ['tijdens een', 'tijdens twee', 'tijdens drie']) await say(a, m);
    const waiting = await visibleMessages(a);
    for (const m of ['tijdens een', 'tijdens twee', 'tijdens drie']) {
      assert.match(waiting, new RegExp(`${m}\\n\\d\\d:\\d\\d\\n⏳ wacht`));
    }
    relay = await startRelay({ port });
    await waitRound(b, { read: 4 }, 'the three held messages');
    const seenByB = await visibleMessages(b);
    const at = ['eerste', 'tijdens een', 'tijdens twee', 'tijdens drie'].map((m) => seenByB.indexOf(m));
    assert.ok(at.every((i, k) => i >= 0 && (k === 0 || i > at[k - 1])), `in order: ${at}`);
    await until(async () => !(await visibleMessages(a)).includes('⏳ wacht'), 'A\'s marks say sent');
  });

  await t.test('B restarts: A sees it leave and come back anew', async () => {
    b = await restart(b);
    people[1] = b;
    await until(async () => (await header(a)).includes('is weg'), 'A sees B gone');
    await openTheApp(b);
    await waitRelay(b, '🟢 Online');
    await copyAddress(a);
    await connectByPaste(b);
    await until(async () => (await header(a)).includes('opnieuw begonnen'), 'A sees B anew');
    await say(b, 'terug');
    assert.equal((await round(b)).sent, 1, 'B started over at its first packet');
  });
});
