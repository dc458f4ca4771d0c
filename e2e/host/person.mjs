// One person at a real host window, doing what people do there: clicking,
// typing, copying with the page's buttons and pasting with Ctrl+V. What the
// page shows is read from the document, from the desktop clipboard, and,
// for the closed message area, by selecting its text with the mouse and
// copying it, or by clicking where a bubble is drawn.
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { webdriver } from '../lib/deps.mjs';
import { startHost } from '../lib/host.mjs';
import { until as waitUntil } from '../lib/until.mjs';
import { offerOnClipboard, waitForClipboard } from '../lib/clipboard.mjs';

const { By, Key } = webdriver;

// Generous: two hosts, a relay and Chromium share two cores with whatever
// else the machine runs, and ML-KEM in the page is not quick there.
export const PATIENCE_MS = 90000;

export const until = (check, what, timeoutMs = PATIENCE_MS) => waitUntil(check, what, timeoutMs);

const js = (p, script, ...args) => p.driver.executeScript(script, ...args);
export const text = (p, id) => js(p, 'return document.getElementById(arguments[0]).textContent', id);
export const shown = (p, id) => js(p, `const el = document.getElementById(arguments[0]);
  return !!el && getComputedStyle(el).display !== 'none';`, id);
// Finds and clicks. A connection request toast may lie over what is
// clicked, for a few seconds after the other side connected: such a person
// presses "Later". An element whose list or toast was just redrawn (presence
// rows on every announcement, the toast on every repeated request) is
// found again.
async function press(p, locator) {
  for (let attempt = 0; ; attempt++) {
    try {
      return await (await p.driver.findElement(locator)).click();
    } catch (error) {
      if (attempt >= 3) throw error;
      if (error.name === 'ElementClickInterceptedError') {
        const later = await p.driver.findElements(By.xpath("//*[@id='incoming-request-toast']//button[text()='Later']"));
        if (later.length) await later[0].click().catch(() => {});
      } else if (error.name !== 'StaleElementReferenceError') {
        throw error;
      }
      await new Promise((r) => setTimeout(r, 300));
    }
  }
}

export const click = (p, css) => press(p, By.css(css));
export const clickId = (p, id) => click(p, `#${id}`);

// Starts the host on a profile (a new one unless `home` is given), pointed at
// `relay` when one is given, and waits until the identity card is filled.
export async function openPerson(label, { home, relay } = {}) {
  const host = await startHost({ ...(home ? { home } : {}), relayUrl: relay?.wsUrl });
  const p = { label, host, relay, driver: host.driver, home: host.home, downloads: host.downloads };
  await until(() => js(p, "return !!document.getElementById('my-key-prev').dataset.full"), `${label}'s identity`);
  return p;
}

export async function restart(p) {
  await p.host.quit();
  return openPerson(p.label, { home: p.home, relay: p.relay });
}

// The identity card as shown, with the avatar's pixels.
export const card = (p) => js(p, `const $ = (id) => document.getElementById(id);
  const av = $('my-avatar');
  return {
    nick: $('my-nick').textContent,
    address: $('my-key-prev').dataset.full,
    badge: getComputedStyle($('pq-badge')).display !== 'none',
    badgeTitle: $('pq-badge').title,
    avatar: Array.from(av.getContext('2d').getImageData(0, 0, av.width, av.height).data).join(),
  };`);

// The host opens on the messenger; from the landing page its first button
// opens it.
export async function openTheApp(p) {
  if (!(await shown(p, 'app'))) await click(p, '#landing button[data-do="openApp"]');
}

export const relayLabel = (p) => text(p, 'rl-lbl');
export const waitRelay = (p, label) => until(async () => (await relayLabel(p)) === label, `${p.label}: relay "${label}"`);

// Runs `action` and answers what it put on the clipboard. A marker offered
// first makes sure the text read back is the new copy.
export async function copied(action, what) {
  const marker = `(leeg ${Date.now()})`;
  const offer = offerOnClipboard(marker);
  try {
    await offer.ready();
    await action();
    return await waitForClipboard((t) => t !== '' && t !== marker, what);
  } finally {
    offer.stop();
  }
}

const ctrl = (p, key) => p.driver.actions().keyDown(Key.CONTROL).sendKeys(key).keyUp(Key.CONTROL).perform();

// Clicks into a field and pastes what the clipboard holds with Ctrl+V.
export async function pasteInto(p, id) {
  await press(p, By.id(id));
  await ctrl(p, 'v');
}

export const value = (p, id) => js(p, 'return document.getElementById(arguments[0]).value', id);

export const copyAddress = (p) => copied(() => clickId(p, 'copy-key-btn'), `${p.label}'s address`);

// "+", paste the address on the clipboard, "⚡ Verbinden"; answers the name
// the connect screen took from the address.
export async function connectByPaste(p) {
  await clickId(p, 'new-btn');
  await until(() => shown(p, 'conn-scr'), 'the connect screen');
  await pasteInto(p, 'peer-key');
  await until(async () => (await value(p, 'peer-key')) !== '', 'the pasted address');
  const name = await value(p, 'peer-name');
  const connected = async () => (await shown(p, 'chat-head')) && (await text(p, 'ch-nm')) === name;
  await clickId(p, 'conn-btn');
  // A click that a request toast took (it slides in at any moment) leaves
  // the button idle with no error: the person clicks again.
  for (let tries = 1; !(await until(connected, 'the conversation', 20000).catch(() => false)); tries++) {
    const [error, button, shownName] = [await text(p, 'conn-err'), await text(p, 'conn-btn'), await text(p, 'ch-nm')];
    if (tries === 4 || (await shown(p, 'conn-err'))) {
      throw new Error(`${p.label} has no conversation with ${name}: error ${JSON.stringify(error)}, `
        + `button ${JSON.stringify(button)}, conversation shown ${JSON.stringify(shownName)}`);
    }
    if (button === '⚡ Verbinden') await clickId(p, 'conn-btn');
  }
  return name;
}

// Clicks what `locator` finds (a WebDriver locator such as { xpath }).
export const clickFound = (p, locator) => press(p, locator);

// The audit bar's round "#sent/read" of the shown conversation.
export async function round(p) {
  const [sent, read] = (await text(p, 'au-rnd')).slice(1).split('/').map(Number);
  return { sent, read: read || 0 };
}

export async function waitRound(p, want, what) {
  let r;
  try {
    await until(async () => {
      r = await round(p);
      return (want.sent === undefined || r.sent >= want.sent) && (want.read === undefined || r.read >= want.read);
    }, `${p.label}: ${what}`);
  } catch (error) {
    error.message += ` (round #${r?.sent}/${r?.read}, wanted ${JSON.stringify(want)})`;
    throw error;
  }
}

// Types a message and sends it with Enter.
export async function say(p, message) {
  const before = await round(p);
  await p.driver.findElement(By.id('msg-inp')).sendKeys(message, Key.ENTER);
  await waitRound(p, { sent: before.sent + 1 }, `"${message}" sent`);
}

export async function sendFiles(p, paths) {
  const before = await round(p);
  await p.driver.findElement(By.id('file-inp')).sendKeys(paths.join('\n'));
  await waitRound(p, { sent: before.sent + paths.length }, `${paths.length} file(s) sent`);
}

// ---- the closed message area -------------------------------------------------

// Where the message area's last row ends, in window pixels, after scrolling
// to the end as the area does after every new message. While it measures,
// the area is given no height for a moment, so that its scroll height is
// the height of what it holds even when that is less than a screenful.
export const LAST_ROW_SCRIPT = `const host = document.getElementById('msgs-host');
  const saved = host.style.cssText;
  host.style.height = '0px';
  host.style.flex = 'none';
  const content = host.scrollHeight;
  host.style.cssText = saved;
  host.scrollTop = host.scrollHeight;
  const r = host.getBoundingClientRect();
  const s = getComputedStyle(host);
  return {
    top: r.top + parseFloat(s.paddingTop),
    left: r.left + parseFloat(s.paddingLeft),
    right: r.left + host.clientWidth - parseFloat(s.paddingRight),
    bottom: r.top + host.clientHeight,
    rowBottom: r.top + Math.min(content, host.clientHeight) - parseFloat(s.paddingBottom) - 4,
  };`;

// Layout of a row in the container's style sheet: 12 px text on lines of
// 1.45, a footer 2 px below the bubble, file bubbles 64 px high.
const LINE = 17.4;
const FILE_BUBBLE = 64;

// A new row slides in from 12 px lower over 0.4 s; clicks wait for it.
export const ROW_SETTLE_MS = 600;

export async function messageArea(p) {
  await new Promise((r) => setTimeout(r, ROW_SETTLE_MS));
  return js(p, LAST_ROW_SCRIPT);
}

const clickAt = (p, x, y) => p.driver.actions().move({ x: Math.round(x), y: Math.round(y) }).click().perform();

// Selects everything the message area shows with the mouse, from its top
// left corner to the end of the last row's last line, and copies it.
export async function visibleMessages(p) {
  const area = await messageArea(p);
  return copied(async () => {
    await p.driver.actions()
      .move({ x: Math.round(area.left - 8), y: Math.round(area.top - 8) }).press()
      .move({ x: Math.round(area.right - 2), y: Math.round(area.rowBottom - 6), duration: 100 }).release()
      .perform();
    await ctrl(p, 'c');
  }, `${p.label}'s messages`);
}

// The packet of the last row, a sent message: a click on its line
// "🔒 pakket tonen ›" opens the box, its button "📋 Kopieer en stuur" is
// the last thing in the area that takes focus, just before the input row's
// first button ("📎").
export const AFTER_MESSAGES = '#file-btn';

export async function copyLastPacket(p) {
  const area = await messageArea(p);
  await clickAt(p, area.right - 40, area.rowBottom - LINE / 2);
  const next = await p.driver.findElement(By.css(AFTER_MESSAGES));
  await js(p, 'arguments[0].focus()', next);
  await p.driver.actions().keyDown(Key.SHIFT).sendKeys(Key.TAB).keyUp(Key.SHIFT).perform();
  // Focus inside the closed area shows as focus on its host element.
  if ((await js(p, 'return document.activeElement.id')) !== 'msgs-host') {
    throw new Error(`${p.label}: the packet box of the last message did not open`);
  }
  const packet = await copied(() => p.driver.actions().sendKeys(Key.ENTER).perform(), `${p.label}'s packet`);
  JSON.parse(packet);
  return packet;
}

// Clicks the bubble of the last row, a received file.
export async function openLastFile(p) {
  const area = await messageArea(p);
  await clickAt(p, area.left + 30, area.rowBottom - 2 - LINE - FILE_BUBBLE / 2);
}

// A packet pasted into the message field is read at once; answers the
// paste panel's error text ('' when it read the packet and closed).
export async function pasteInField(p) {
  await pasteInto(p, 'msg-inp');
  return settledPaste(p);
}

// "📥", Ctrl+V into the panel, "🔓 Lezen".
export async function pasteInPanel(p) {
  if (!(await shown(p, 'paste-ov'))) await click(p, 'button[title^="📥"]');
  await pasteInto(p, 'paste-ta');
  await click(p, '#paste-ov button[data-do="doDecrypt"]');
  return settledPaste(p);
}

async function settledPaste(p) {
  return until(() => js(p, `const err = document.getElementById('paste-err').textContent;
    const open = document.getElementById('paste-ov').style.display !== 'none';
    const field = document.getElementById('msg-inp').value;
    if (err) return err;
    return !open && field === '' ? 'read' : '';`), `${p.label}: the pasted packet read`)
    .then((r) => (r === 'read' ? '' : r));
}

// "🔢 Verifieer" opens the eight numbers; answers them as shown.
export async function safetyNumbers(p) {
  await click(p, 'button[data-do="showSN"]');
  await until(() => shown(p, 'sn-modal'), 'the safety numbers');
  return js(p, "return [...document.getElementById('sn-grid').children].map((c) => c.textContent)");
}

export const clickText = (p, label) => press(p, By.xpath(
  `//*[self::button or self::a][normalize-space(.)=${JSON.stringify(label)}]`));

export const closeSafetyNumbers = (p) => clickText(p, '✓ Geverifieerd — sluit');

// Answers the text of the confirmation dialog and accepts it.
export async function confirmDialog(p) {
  const alert = await until(async () => {
    try {
      return await p.driver.switchTo().alert();
    } catch {
      return null;
    }
  }, `${p.label}: a confirmation`);
  const question = await alert.getText();
  await alert.accept();
  return question;
}

// A download, once it is whole: its bytes.
export async function downloaded(p, name) {
  const file = join(p.downloads, name);
  let size = -1;
  await until(() => {
    if (!existsSync(file) || readdirSync(p.downloads).some((f) => f.endsWith('.wkdownload'))) return false;
    const now = statSync(file).size;
    const stable = now === size && now > 0;
    size = now;
    return stable;
  }, `${p.label}: ${name} downloaded`);
  return readFileSync(file);
}

