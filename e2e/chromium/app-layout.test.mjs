// The app at 480, 800 and 1,280 px wide, with a conversation open and then
// the online column open too: the header's controls inside the window and
// apart, the chat column wide enough to use, the message field's
// placeholder whole. Below 1,024 px the sidebar slides in and the online
// column lies over the chat.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openPage } from './app-page.mjs';
import { appFixture } from './app-fixture.mjs';

const fx = appFixture();

// What a person sees of the chat: overflowing or overlapping controls of the
// top bar and the chat header, the chat column's width, whether the field's
// placeholder fits.
const measure = () => {
  const boxes = [...document.querySelectorAll('#app > div:first-child button, #chat-head button')]
    .filter((b) => b.offsetParent && getComputedStyle(b).visibility !== 'hidden')
    .map((b) => ({ text: b.textContent.trim(), r: b.getBoundingClientRect() }));
  const out = boxes.filter(({ r }) => r.left < 0 || r.right > innerWidth + 0.5).map((b) => b.text);
  const overlap = [];
  for (let i = 0; i < boxes.length; i++) {
    for (let j = i + 1; j < boxes.length; j++) {
      const [a, b] = [boxes[i].r, boxes[j].r];
      if (a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5) {
        overlap.push(`${boxes[i].text} × ${boxes[j].text}`);
      }
    }
  }
  const inp = document.getElementById('msg-inp');
  const style = getComputedStyle(inp);
  const ctx = document.createElement('canvas').getContext('2d');
  ctx.font = `${style.fontSize} ${style.fontFamily}`;
  const room = inp.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
  return {
    out,
    overlap,
    chat: Math.round(document.getElementById('chat-wrap').getBoundingClientRect().width),
    placeholder: ctx.measureText(inp.placeholder).width <= room,
  };
};

for (const width of [480, 800, 1280]) {
  test(`${width} px: the chat stays usable, with and without the online column`, async () => {
    const { page, close } = await openPage(fx.browser, `${fx.pages.test}#app`, { viewport: { width, height: 720 } });
    try {
      const id = await page.evaluate(() => window.kdx.makeConv({ name: 'Karin' }));
      await page.evaluate((i) => window.kdx.showChat(i), id);
      const chat = await page.evaluate(measure);
      assert.deepEqual(chat, { out: [], overlap: [], chat: chat.chat, placeholder: true });
      assert.ok(chat.chat >= Math.min(width, 1280) - (width >= 1024 ? 340 : 0), `chat column ${chat.chat} px`);
      assert.equal(await page.isVisible('#sidebar-panel'), width >= 1024, 'the sidebar shows beside the chat');

      if (width >= 1024) await page.click('#ledger-btn');
      else {
        await page.click('#app-menu-btn');
        await page.click('#app-menu >> text=👥 Actief');
      }
      const withOnline = await page.evaluate(measure);
      assert.deepEqual([withOnline.out, withOnline.overlap, withOnline.placeholder], [[], [], true]);
      // Below 1,024 px the column lies over the chat, which keeps its width.
      if (width < 1024) assert.equal(withOnline.chat, chat.chat);
      else assert.ok(withOnline.chat >= 400, `chat column ${withOnline.chat} px beside the online column`);
    } finally {
      await close();
    }
  });
}
