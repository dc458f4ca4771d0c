// A day with KELDORIX in two real host windows (two profiles, driven through
// WebKitWebDriver) and the real relay: a first start, addresses copied and
// pasted both ways, safety numbers compared, messages and files through the
// relay and, with the relay switched off, by copying packets; the page saved
// to disk and used by hand in Chromium; conversations ended; a restart that
// keeps the identity and refuses an old packet; meeting again through the
// online list and a busy exchange through the relay; the relay feed window.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { launchChromium } from '../lib/chromium.mjs';
import { webdriver } from '../lib/deps.mjs';
import { offerOnClipboard } from '../lib/clipboard.mjs';
import { scratchDir } from '../lib/scratch.mjs';
import { findWindow } from '../lib/x11.mjs';
import { startRelay } from '../lib/relay.mjs';
import {
  PATIENCE_MS, card, click, clickFound, clickId, clickText, closeSafetyNumbers, confirmDialog, connectByPaste, copied,
  copyAddress, copyLastPacket, downloaded, openLastFile, openPerson, openTheApp, pasteInField, pasteInPanel,
  restart, round, safetyNumbers, say, sendFiles, shown, text, until, visibleMessages,
  waitRelay, waitRound, AFTER_MESSAGES, LAST_ROW_SCRIPT, ROW_SETTLE_MS,
} from './person.mjs';

const { Key } = webdriver;
const files = scratchDir('day');
const people = [];
let relay = null;
let chromium = null;
after(async () => {
  await chromium?.close();
  for (const p of people) await p.host.quit();
  await relay?.stop();
});

function aFile(name, size) {
  const path = join(files, name);
  writeFileSync(path, randomBytes(size));
  return { name, path, bytes: readFileSync(path) };
}

const isPacket = (t) => { try { return JSON.parse(t).v === 'keldorix-v2'; } catch { return false; } };

// Ends before ctest's limit for the file, so that a hang names its step.
test('a day with KELDORIX', { timeout: 14 * 60000 }, async (t) => {
  // The hosts find this relay through the environment, as an admin points them.
  relay = await startRelay();
  const started = await Promise.allSettled([openPerson('A', { relay }), openPerson('B', { relay })]);
  people.push(...started.filter((s) => s.status === 'fulfilled').map((s) => s.value));
  const failed = started.find((s) => s.status === 'rejected');
  if (failed) throw failed.reason;
  const a = people[0];
  let b = people[1];
  const relayStats = async () => (await fetch(`${relay.httpUrl}/api/stats`)).json();
  const cardA = await card(a);
  let cardB = await card(b);

  await t.test('the first start makes an identity for each', async () => {
    for (const c of [cardA, cardB]) {
      const bundle = JSON.parse(c.address);
      assert.deepEqual(Object.keys(bundle), ['ecdh', 'nick', 'mlkem']);
      assert.match(bundle.ecdh, /^04[0-9a-f]{128}$/);
      assert.match(bundle.mlkem, /^[0-9a-f]{2368}$/);
      assert.equal(bundle.nick, c.nick);
      assert.ok(c.nick.length >= 5 && c.nick.length <= 15, c.nick);
      assert.equal(c.badge, true);
      assert.match(c.avatar, /[1-9]/);
    }
    assert.notEqual(cardA.address, cardB.address);
  });

  await t.test('opening the app takes both online by themselves', async () => {
    for (const p of [a, b]) await openTheApp(p);
    await Promise.all([a, b].map((p) => waitRelay(p, '🟢 Online')));
  });

  let addressA;
  await t.test('the address button puts the whole address on the clipboard', async () => {
    addressA = await copyAddress(a);
    assert.equal(addressA, cardA.address);
  });

  await t.test('both connect by pasting the other\'s address', async () => {
    // B pastes what A copied; the nick in it becomes the name.
    assert.equal(await connectByPaste(b), cardA.nick);
    await copyAddress(b);
    // A may have had B's request meanwhile; A pastes instead.
    if (await shown(a, 'incoming-request-toast')) await clickText(a, 'Later');
    assert.equal(await connectByPaste(a), cardB.nick);
    for (const p of [a, b]) assert.equal(await text(p, 'au-kx'), 'ECDH P-256 (ML-KEM-768 vanaf pakket 9)');
    assert.match(await text(a, 'au-cid'), /^[0-9a-f]{8}…$/);
    assert.equal(await text(a, 'au-cid'), await text(b, 'au-cid'));
  });

  await t.test('the safety numbers are the same on both sides', async () => {
    const [numsA, numsB] = [await safetyNumbers(a), await safetyNumbers(b)];
    assert.equal(numsA.length, 8);
    assert.ok(numsA.every((n) => /^\d{5}$/.test(n)), numsA.join(' '));
    assert.deepEqual(numsB, numsA);
    const copiedNums = await copied(() => clickId(b, 'sn-copy-btn'), 'the safety numbers');
    assert.equal(copiedNums, `KELDORIX veiligheidsnummers:\n${numsA.join('  ')}`);
    for (const p of [a, b]) {
      await closeSafetyNumbers(p);
      await until(async () => !(await shown(p, 'sn-modal')), 'the safety numbers closed');
    }
  });

  const viaRelay = aFile('ochtend.bin', 48 * 1024 + 7);
  await t.test('messages and a file through the relay', async () => {
    await say(a, 'Goedemorgen B!');
    await say(b, 'Goedemorgen A, alles goed?');
    await sendFiles(a, [viaRelay.path]);
    await waitRound(b, { read: 2 }, 'A\'s message and file');
    await waitRound(a, { read: 1 }, 'B\'s answer');
    const seenByB = await visibleMessages(b);
    assert.match(seenByB, /Goedemorgen B!/);
    assert.match(seenByB, /ochtend\.bin\n48\.0KB · Tik om te openen/);
    const seenByA = await visibleMessages(a);
    assert.match(seenByA, /Goedemorgen A, alles goed\?/);
    // A's packet line shows that the relay took the packet.
    assert.match(seenByA, /Goedemorgen B!\n\d\d:\d\d\n✓\n✓ · 🔒 pakket tonen ›/);
    // A click on the file saves it.
    await openLastFile(b);
    assert.deepEqual(await downloaded(b, 'ochtend.bin'), viaRelay.bytes);
  });

  let oldPacket;
  const byHand = aFile('avond.bin', 20 * 1024 + 3);
  await t.test('with the relay off, packets go by copy and paste', async () => {
    if (relay) {
      for (const p of [a, b]) {
        await clickId(p, 'relay-btn');
        await waitRelay(p, 'Offline');
      }
    }
    await say(a, 'Zonder relay, met de hand');
    oldPacket = await copyLastPacket(a);
    const packet = JSON.parse(oldPacket);
    assert.equal(packet.type, 'text');
    assert.equal(packet.seq, (await round(a)).sent - 1);
    const readBefore = (await round(b)).read;
    // Pasted into B's message field, it is read at once.
    assert.equal(await pasteInField(b), '');
    await waitRound(b, { read: readBefore + 1 }, 'the pasted message');

    // A file the other way, through the paste panel.
    await sendFiles(b, [byHand.path]);
    await copyLastPacket(b);
    assert.equal(await pasteInPanel(a), '');
    assert.match(await visibleMessages(b), /Zonder relay, met de hand/);
    const seenByA = await visibleMessages(a);
    // Waiting for the relay, and no "✓ · " on the line: no relay took it.
    assert.match(seenByA, /Zonder relay, met de hand\n\d\d:\d\d\n⏳ wacht\n🔒 pakket verbergen ‹/);
    assert.match(seenByA, /avond\.bin\n20\.0KB · Tik om te openen/);
    await openLastFile(a);
    assert.deepEqual(await downloaded(a, 'avond.bin'), byHand.bytes);
  });

  await t.test('the saved page works by hand from disk in Chromium', async () => {
    await clickText(a, '⬇ Download');
    await until(() => a.driver.executeScript("return document.body.innerText.includes('Lokale kluis opgeslagen')"),
      'the saved-page toast');
    const saved = await downloaded(a, 'keldorix-lokaal.html');
    assert.ok(saved.toString('utf8').startsWith('<!DOCTYPE html>'));

    chromium = await launchChromium();
    const context = await chromium.newContext({ permissions: ['clipboard-read', 'clipboard-write'] });
    const page = await context.newPage();
    const sockets = [];
    page.on('websocket', (ws) => sockets.push(ws.url()));
    await page.goto(pathToFileURL(join(a.downloads, 'keldorix-lokaal.html')).href);
    await page.waitForFunction((old) => {
      const full = document.getElementById('my-key-prev').dataset.full;
      return full && full !== old;
    }, cardA.address, { timeout: PATIENCE_MS });
    const own = await page.evaluate(() => ({
      nick: document.getElementById('my-nick').textContent,
      address: document.getElementById('my-key-prev').dataset.full,
    }));
    assert.notEqual(own.nick, cardA.nick);
    assert.deepEqual(Object.keys(JSON.parse(own.address)), ['ecdh', 'nick', 'mlkem']);

    // The saved copy starts clean, on the landing page. Opening the app
    // switches the relay on by itself; this person goes by hand and
    // switches it off again.
    await page.click('#landing button[data-do="openApp"]');
    await page.waitForFunction(() => document.getElementById('rl-lbl').textContent !== 'Offline', null,
      { timeout: PATIENCE_MS });
    await page.click('#relay-btn');
    await page.waitForFunction(() => document.getElementById('rl-lbl').textContent === 'Offline', null,
      { timeout: PATIENCE_MS });
    const relayedBefore = (await relayStats()).messages;

    // The connect screen takes A's address.
    await page.click('#new-btn');
    await page.fill('#peer-key', addressA);
    await page.click('#conn-btn');
    await page.waitForFunction((nick) => document.getElementById('ch-nm').textContent === nick
      && document.getElementById('chat-head').style.display === 'flex', cardA.nick);
    // A pastes the saved page's address too.
    const offer = offerOnClipboard(own.address);
    await offer.ready();
    const name = await connectByPaste(a);
    offer.stop();
    assert.equal(name, own.nick);

    // A message typed there becomes a packet to copy; A reads it.
    await page.fill('#msg-inp', 'Hallo vanaf de schijf');
    await page.press('#msg-inp', 'Enter');
    await page.waitForFunction(() => document.getElementById('au-rnd').textContent === '#1/0');
    await page.waitForTimeout(ROW_SETTLE_MS);
    const area = await page.evaluate(`(() => { ${LAST_ROW_SCRIPT} })()`);
    await page.mouse.click(area.right - 40, area.rowBottom - 8.7);
    await page.focus(AFTER_MESSAGES);
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('Enter');
    const packet = await until(async () => {
      const copiedText = await page.evaluate(() => navigator.clipboard.readText());
      return isPacket(copiedText) && copiedText;
    }, 'the packet on the clipboard in Chromium', 15000);
    const paste = offerOnClipboard(packet);
    await paste.ready();
    assert.equal(await pasteInField(a), '');
    paste.stop();
    assert.match(await visibleMessages(a), /Hallo vanaf de schijf/);

    // The packet went by hand: the page was offline and the relay passed
    // nothing on meanwhile. The saved copy knows only the relay it was built
    // for, not the one the hosts were pointed at.
    assert.equal(await page.textContent('#rl-lbl'), 'Offline');
    assert.equal((await relayStats()).messages, relayedBefore);
    assert.ok(sockets.every((url) => Number(new URL(url).port) !== relay.port), sockets.join(' '));
    await chromium.close();
    chromium = null;
  });

  await t.test('ending conversations', async () => {
    // "✕ Sluit" ends the shown one (the saved page's); B's shows next.
    await clickText(a, '✕ Sluit');
    assert.match(await confirmDialog(a), /^Gesprek met .+ sluiten\?$/);
    await until(async () => (await text(a, 'ch-nm')) === cardB.nick, 'B\'s conversation shown');
    // The "✕" in the list removes B's; the welcome screen is left.
    // Its "✕" shows while the pointer is over the item.
    await a.driver.actions().move({ origin: await a.driver.findElement({ css: '#conv-list .ci-item' }) }).perform();
    await click(a, '#conv-list .ci-del');
    assert.equal(await confirmDialog(a), `Gesprek met ${cardB.nick} verwijderen?`);
    await until(() => shown(a, 'welcome'), 'the welcome screen');
    assert.equal(await shown(a, 'empty-hint'), true);
  });

  await t.test('after a restart the same identity, nick and avatar', async () => {
    b = await restart(b);
    people[1] = b;
    const again = await card(b);
    assert.equal(again.nick, cardB.nick);
    assert.equal(again.address, cardB.address);
    assert.equal(again.avatar, cardB.avatar);
    assert.equal(again.badgeTitle, 'Identiteit geladen uit lokale opslag');
    cardB = again;
  });

  await t.test('online again, A connects with one click on B in the online list', async () => {
    await openTheApp(b);
    await clickId(a, 'relay-btn');
    await Promise.all([a, b].map((p) => waitRelay(p, '🟢 Online')));
    for (const [p, other] of [[a, cardB.nick], [b, cardA.nick]]) {
      await clickId(p, 'ledger-btn');
      await until(() => p.driver.executeScript(`const rows = [...document.querySelectorAll('#ledger-entries .pr-row')];
        return rows[0]?.textContent === 'WIE IS ONLINE' && rows.some((r) => r.textContent.includes(arguments[0]));`, other),
      `${p.label} sees the other online`);
    }
    await clickFound(a, { xpath:
      `//*[@id='ledger-entries']//div[contains(@class,'pr-row')][.//*[text()=${JSON.stringify(cardB.nick)}]]//button[text()='Verbind']` });
    await until(async () => (await a.driver.executeScript("return document.getElementById('peer-key').value")) === cardB.address,
      'B\'s address in the connect screen');
    await clickId(a, 'conn-btn');
    await until(() => shown(a, 'chat-head'), 'A\'s conversation');
    // Sent before B has accepted: B holds it until its conversation exists.
    await say(a, 'vroeg bericht');
    await until(() => shown(b, 'incoming-request-toast'), 'the request toast');
    assert.ok((await text(b, 'incoming-request-toast')).includes(`${cardA.nick} wil verbinden`));
    await clickText(b, '⚡ Accepteer & verbind');
    await until(async () => (await shown(b, 'chat-head')) && (await text(b, 'ch-nm')) === cardA.nick, 'B\'s conversation');
    assert.equal(await text(b, 'au-cid'), await text(a, 'au-cid'));
    await waitRound(b, { read: 1 }, 'the early message');
    assert.match(await visibleMessages(b), /vroeg bericht/);
  });

  await t.test('an old packet pasted again is refused by the nonce log', async () => {
    const before = await round(b);
    assert.ok(JSON.parse(oldPacket).seq >= before.read, 'the old packet lies ahead of the new conversation');
    const offer = offerOnClipboard(oldPacket);
    await offer.ready();
    assert.equal(await pasteInPanel(b), 'Dit pakket is al gelezen (replay-bescherming).');
    offer.stop();
    assert.equal(await shown(b, 'au-rep-wrap'), true);
    assert.equal(await text(b, 'au-rep'), '1');
    assert.deepEqual(await round(b), before);
    await clickText(b, 'Annuleer');
  });

  await t.test('20 messages and 3 files each way through the relay, in order', async () => {
    const start = { a: await round(a), b: await round(b) };
    const typeAll = (p, prefix) => (async () => {
      const field = await p.driver.findElement({ id: 'msg-inp' });
      for (let i = 1; i <= 20; i++) await field.sendKeys(`${prefix}${i}`, Key.ENTER);
    })();
    await Promise.all([typeAll(a, 'A'), typeAll(b, 'B')]);
    const send = (who) => [1, 2, 3].map((n) => aFile(`${who}-${n}.bin`, 9000 * n));
    const [filesA, filesB] = [send('a'), send('b')];
    await Promise.all([sendFiles(a, filesA.map((f) => f.path)), sendFiles(b, filesB.map((f) => f.path))]);
    await Promise.all([
      waitRound(a, { sent: start.a.sent + 23, read: start.a.read + 23 }, 'all of B\'s packets'),
      waitRound(b, { sent: start.b.sent + 23, read: start.b.read + 23 }, 'all of A\'s packets'),
    ]).catch(async (error) => {
      // What each side got, notices included, to tell a lost packet from a failed one.
      for (const p of [a, b]) {
        const got = (await exportConversation(p)).msgs.filter((m) => m.dir !== 'sent').map((m) => m.text ?? m.dir);
        t.diagnostic(`${p.label} (${await text(p, 'rl-lbl')}): ${JSON.stringify(got)}`);
      }
      throw error;
    });
    for (const [p, from, files] of [[a, 'B', filesB], [b, 'A', filesA]]) {
      // The export lists the received texts in the order they were read.
      const exported = await exportConversation(p);
      const texts = exported.msgs.filter((m) => m.dir === 'recv' && /^[AB]\d+$/.test(m.text ?? '')).map((m) => m.text);
      assert.deepEqual(texts, Array.from({ length: 20 }, (_, i) => `${from}${i + 1}`));
      // The last rows on screen are the three files.
      const seen = await visibleMessages(p);
      const names = [...seen.matchAll(/([ab]-\d\.bin)\n[\d.]+KB · Tik om te openen/g)].map((m) => m[1]).sort();
      assert.deepEqual(names, files.map((f) => f.name));
      if (p === a) {
        // Every packet line A shows was taken by the relay.
        const lines = seen.split('\n').filter((l) => l.includes('🔒 pakket'));
        assert.ok(lines.length > 0 && lines.every((l) => l.startsWith('✓ · ')), lines.join(' | '));
      }
    }
  });

  await t.test('the online column lists each relayed packet once, with the relay\'s figures', async () => {
    // The page fetches the figures every 15 s; they match the relay's own.
    await until(async () => {
      const stats = await (await fetch(`${relay.httpUrl}/api/stats`)).json();
      return stats.messages >= 50 && (await text(a, 'ls-msgs')) === stats.messages.toLocaleString('nl-NL')
        && (await text(a, 'counter')) === `${stats.online} actief`;
    }, 'the relay\'s figures in the column');
    const room = (await text(a, 'au-cid')).slice(0, 8);
    // The search over the column counts the entries A knows of this room.
    const known = async () => {
      await (await a.driver.findElement({ id: 'ledger-search' })).sendKeys(room);
      const rows = await a.driver.executeScript("return [...document.querySelectorAll('#ledger-entries .ledger-row')].map((r) => r.textContent)");
      // Found by the chat id, filed under the room's digest: one digest, never the id.
      assert.ok(rows.length > 0 && new Set(rows.map((r) => r.slice(0, 13))).size === 1
        && /^[0-9a-f]{12}…/.test(rows[0]) && !rows[0].startsWith(room), rows[0]);
      const total = Number((await text(a, 'ledger-load-more')).match(/\((\d+) totaal\)/)[1]);
      await clickId(a, 'ledger-search-clear');
      return total;
    };
    const before = await known();
    // A's own 23 sent and 23 read, the early message, and the morning's three.
    assert.ok(before >= 50, `${before} entries`);
    // Hiding and showing the column merges the relay's ledger, which holds
    // every one of these packets too; none is added a second time.
    await a.driver.executeScript("document.querySelector('#ledger-entries .ledger-row').dataset.seen = '1'");
    await clickId(a, 'ledger-btn');
    await clickId(a, 'ledger-btn');
    await until(() => a.driver.executeScript("return !document.querySelector('#ledger-entries .ledger-row[data-seen]')"),
      'the relay\'s ledger merged');
    assert.equal(await known(), before);
  });

  await t.test('the header link opens the relay feed in a window of its own', async () => {
    await clickText(a, '📡 Feed');
    await findWindow('KELDORIX Relay Feed — Live', 30000);
  });
});

// "⬇ Export" saves the shown conversation; answers the saved document.
async function exportConversation(p) {
  const before = new Set(readdirSync(p.downloads));
  await clickText(p, '⬇ Export');
  const name = await until(() => readdirSync(p.downloads).find((f) => !before.has(f) && /^keldorix-.*\.json$/.test(f)),
    `${p.label}'s export`);
  return JSON.parse((await downloaded(p, name)).toString('utf8'));
}
