// Two people on the built page, each in a browser context of their own,
// doing what users do: copy an address, paste it into the connect screen,
// type messages, copy a packet from its box and paste it on the other side.
import { openPage } from './app-page.mjs';

const CLIPBOARD = ['clipboard-read', 'clipboard-write'];

export async function person(browser, url, { init } = {}) {
  const opened = await openPage(browser, `${url}#app`, { permissions: CLIPBOARD, init });
  const { page } = opened;
  await page.waitForFunction(() => document.getElementById('my-key-prev').dataset.full);
  const dialogs = [];
  page.on('dialog', (d) => { dialogs.push(d.message()); d.accept(); });
  return { ...opened, dialogs };
}

export const clipboard = (page) => page.evaluate(() => navigator.clipboard.readText());

// The address, as the copy button hands it out.
export async function copyAddress(p) {
  await p.page.click('#copy-key-btn');
  return clipboard(p.page);
}

// Pastes the other's address into the connect screen and connects.
export async function connectTo(p, address, name = '') {
  await p.page.click('#new-btn');
  await p.page.fill('#peer-key', address);
  if (name) await p.page.fill('#peer-name', name);
  await p.page.click('#conn-btn');
  await p.page.waitForFunction(() => document.getElementById('chat-head').style.display === 'flex');
}

// Two people connected by pasting each other's address.
export async function pairByPaste(browser, url) {
  const a = await person(browser, url);
  const b = await person(browser, url);
  const addrA = await copyAddress(a);
  const addrB = await copyAddress(b);
  await connectTo(a, addrB);
  await connectTo(b, addrA);
  return { a, b, close: async () => { await a.close(); await b.close(); } };
}

// Accepts the connection request shown on `p`'s side and waits for the chat.
export async function acceptRequest(p) {
  await p.page.click('#incoming-request-toast >> text=⚡ Accepteer & verbind', { timeout: 30000 });
  await p.page.waitForFunction(() => document.getElementById('chat-head').style.display === 'flex');
}

// Types a message and sends it with Enter.
export async function sendText(p, text) {
  await p.page.fill('#msg-inp', text);
  await p.page.press('#msg-inp', 'Enter');
}

// Waits until the relay button reads `label` ('🟢 Online', '⏳ Verbinden…', …).
export const waitRelayLabel = (p, label, timeout = 30000) => p.page.waitForFunction((t) =>
  document.getElementById('rl-lbl').textContent === t, label, { timeout });

// The rows drawn in the closed message container (reached through the
// accessor of the test entry).
export const rows = (page, selector) => page.evaluate((sel) => {
  const box = window.kdx.shadow();
  return [...box.querySelectorAll(sel)].map((r) => r.textContent);
}, selector);

export const recvTexts = (page) => rows(page, '.row.recv .bbl-recv');

// Waits until at least `n` received text rows are drawn (the receive counter
// moves before its row is drawn).
export const waitForRecvTexts = (page, n, timeout = 30000) => page.waitForFunction((count) =>
  window.kdx.shadow().querySelectorAll('.row.recv .bbl-recv').length >= count, n, { timeout });

// Waits until `p` lists `nick` as online: that one has joined the presence
// room, so a connection request reaches it. A page that went online while
// its identity was still being made joins with its next announcement.
export const waitSeesOnline = (p, nick, timeout = 30000) => p.page.waitForFunction((who) =>
  [...document.querySelectorAll('#ledger-entries .pr-row')].some((r) => r.textContent.includes(who)), nick, { timeout });
export const notices = (page) => rows(page, '.bbl-sys');

// Types a message, sends it with Enter and takes its packet text from the
// sent message's box with "📋 Kopieer en stuur".
export async function say(p, text) {
  const { page } = p;
  const before = (await rows(page, '.row.sent')).length;
  await page.fill('#msg-inp', text);
  await page.press('#msg-inp', 'Enter');
  await page.waitForFunction((n) => window.kdx.shadow().querySelectorAll('.row.sent').length > n, before);
  return copyPacket(p);
}

// The packet text of a sent message (the last by default), from its box.
export async function copyPacket(p, index = -1) {
  const { page } = p;
  const row = await page.evaluateHandle((i) => [...window.kdx.shadow().querySelectorAll('.row.sent')].at(i), index);
  await (await row.evaluateHandle((r) => r.querySelector('.pkt-line'))).click();
  await (await row.evaluateHandle((r) => r.querySelector('.pkt-copy'))).click();
  return clipboard(page);
}

// Pastes a packet into the paste overlay and presses "🔓 Lezen"; answers
// the overlay's error text ('' when it closed).
export async function pasteInOverlay(p, packet) {
  const { page } = p;
  if (!(await page.isVisible('#paste-ov'))) await page.click('button[title^="📥"]');
  await page.fill('#paste-ta', packet);
  await page.click('#paste-ov >> text=🔓 Lezen');
  await page.waitForFunction(() => document.getElementById('paste-ov').style.display === 'none'
    || document.getElementById('paste-err').textContent !== '');
  return page.textContent('#paste-err');
}

// Pastes a packet into the message field with Ctrl+V, as a user would.
export async function pasteInField(p, packet) {
  const { page } = p;
  await page.evaluate((t) => navigator.clipboard.writeText(t), packet);
  await page.focus('#msg-inp');
  await page.keyboard.press('Control+V');
  // The field empties when the packet moves to the overlay; then it is read.
  await page.waitForFunction(() => document.getElementById('msg-inp').value === ''
    && (document.getElementById('paste-ov').style.display === 'none' || document.getElementById('paste-err').textContent !== ''));
  return page.textContent('#paste-err');
}

export const conv = (page) => page.evaluate(() => {
  const c = window.kdx.activeConv();
  return c && {
    chatId: c.chatId, sendSeq: c.sendSeq, recvSeq: c.recvSeq, kemCnt: c.kemCnt, repCnt: c.repCnt,
    tagsCnt: c.tagsCnt, name: c.name, kxType: c.kxType,
  };
});

export const audit = (page) => page.evaluate(() => Object.fromEntries(
  ['au-kx', 'au-rnd', 'au-tags', 'au-kem', 'au-rep', 'au-cid'].map((id) => [id, document.getElementById(id).textContent]),
));

export const shown = (page, id) => page.evaluate((i) => document.getElementById(i).style.display !== 'none', id);
