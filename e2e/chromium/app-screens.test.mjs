// The main area's screens in Chromium: switching and the six displays, the
// breadcrumb, the conversation limit, "← Terug", the conversation list, the
// message field's keys and growth, the screenshot warning, the pasted-packet
// detection, and peer text made of markup everywhere it shows.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { displays, openPage, toasts } from './app-page.mjs';
import { appFixture } from './app-fixture.mjs';

const fx = appFixture();

const WELCOME = ['flex', 'none', 'none', 'none', 'none', 'none'];
const CONNECT = ['none', 'flex', 'none', 'none', 'none', 'none'];
const CHAT = ['none', 'none', 'flex', 'flex', 'flex', 'block'];
const BACK = '#conn-scr >> text="← Terug"';
const BAD_IV = 'Ongeldige IV: verwacht 24 hexadecimale tekens (0-9, a-f).';

const nav = (page) => page.evaluate(() => ['nav-sep', 'nav-home', 'nav-sep2', 'nav-current']
  .map((id) => { const el = document.getElementById(id); return el.style.display === 'none' ? null : el.textContent; }));

const makeConv = (page, opts) => page.evaluate((o) => window.kdx.makeConv(o), opts);
const activeId = (page) => page.evaluate(() => window.kdx.activeId);
const item = (page, id) => page.locator(`#ci-${id}`);

test('screens switch with their six displays and the breadcrumb', async () => {
  const { page, errors, close } = await openPage(fx.browser, `${fx.pages.test}#app`);
  try {
    assert.deepEqual(await displays(page), WELCOME);
    assert.deepEqual(await nav(page), [null, null, null, null]);

    await page.click('text=🤝 Nieuw gesprek starten');
    assert.deepEqual(await displays(page), CONNECT);
    assert.deepEqual(await nav(page), ['/', 'Home', null, null]);
    await page.waitForFunction(() => document.activeElement?.id === 'peer-key');

    await page.click(BACK);
    assert.deepEqual(await displays(page), WELCOME);

    const id = await makeConv(page, { name: 'Karin' });
    await item(page, id).click();
    assert.deepEqual(await displays(page), CHAT);
    assert.deepEqual(await nav(page), ['/', 'Home', '/', 'Karin']);
    assert.equal(await page.textContent('#ch-nm'), 'Karin');
    assert.equal(await page.textContent('#ch-st'), 'Verbonden · quantum-veilig 🔒');
    assert.equal(await item(page, id).evaluate((el) => el.classList.contains('ci-active')), true);

    await page.click('#nav-home');
    assert.deepEqual(await displays(page), WELCOME);
    assert.equal(await activeId(page), null);
    assert.equal(await item(page, id).evaluate((el) => el.classList.contains('ci-active')), false);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test('"← Terug" on the connect screen returns to the conversation shown before', async () => {
  const { page, close } = await openPage(fx.browser, `${fx.pages.test}#app`);
  try {
    const a = await makeConv(page, { name: 'Anna' });
    const b = await makeConv(page, { name: 'Bram' });
    await item(page, b).click();
    await item(page, a).click();
    await page.click('#new-btn');
    assert.deepEqual(await displays(page), CONNECT);
    // The connect screen lies over the open conversation without closing it.
    assert.equal(await activeId(page), a);
    await page.click(BACK);
    assert.deepEqual(await displays(page), CHAT);
    assert.equal(await page.textContent('#ch-nm'), 'Anna');
  } finally {
    await close();
  }
});

test('the connect screen opens emptied and ready', async () => {
  const { page, close } = await openPage(fx.browser, `${fx.pages.test}#app`);
  try {
    await page.click('#new-btn');
    await page.fill('#peer-name', 'oud');
    await page.fill('#peer-key', 'oud adres');
    await page.evaluate(() => {
      document.getElementById('conn-err').style.display = 'block';
      const btn = document.getElementById('conn-btn');
      btn.disabled = true;
      btn.textContent = '⟳ Verbinding maken…';
    });
    await page.click(BACK);
    await page.click('#new-btn');
    assert.deepEqual(await page.evaluate(() => ({
      name: document.getElementById('peer-name').value,
      key: document.getElementById('peer-key').value,
      err: document.getElementById('conn-err').style.display,
      disabled: document.getElementById('conn-btn').disabled,
      label: document.getElementById('conn-btn').textContent,
    })), { name: '', key: '', err: 'none', disabled: false, label: '⚡ Verbinden' });
  } finally {
    await close();
  }
});

test('three conversations disable "+" and refuse the connect screen', async () => {
  const { page, close } = await openPage(fx.browser, `${fx.pages.test}#app`);
  try {
    for (const name of ['Een', 'Twee']) await makeConv(page, { name });
    assert.equal(await page.isDisabled('#new-btn'), false);
    await makeConv(page, { name: 'Drie' });
    assert.equal(await page.isDisabled('#new-btn'), true);

    // From the welcome screen's own button too.
    await page.click('text=🤝 Nieuw gesprek starten');
    assert.deepEqual(await displays(page), WELCOME);
    assert.deepEqual(await toasts(page), ['Je hebt al 3 gesprekken. Sluit er eerst één.']);
  } finally {
    await close();
  }
});

test('the conversation list: avatar, name, preview line, status dot', async () => {
  const { page, close } = await openPage(fx.browser, `${fx.pages.test}#app`);
  try {
    const withKey = await makeConv(page, { name: 'zoë' });
    const noKey = await makeConv(page, { name: 'wim', key: false, connected: false });
    const row = (id) => page.evaluate((i) => {
      const el = document.getElementById(`ci-${i}`);
      const av = el.querySelector('.ci-av');
      const cv = av.querySelector('canvas');
      return {
        avatar: cv ? (Array.from(cv.getContext('2d').getImageData(0, 0, 40, 40).data).some((v, k) => k % 4 !== 3 && v) ? 'fractal' : 'blank') : av.textContent,
        name: el.querySelector('.ci-name').textContent,
        preview: el.querySelector('.ci-prev').textContent,
        dot: getComputedStyle(el.querySelector('.ci-dot')).backgroundColor,
      };
    }, id);
    await page.waitForFunction((i) => {
      const cv = document.querySelector(`#ci-${i} canvas`);
      return cv && cv.getContext('2d').getImageData(20, 20, 1, 1).data[3] === 255;
    }, withKey);
    assert.deepEqual(await row(withKey), { avatar: 'fractal', name: 'zoë', preview: 'Verbonden', dot: 'rgb(74, 222, 128)' });
    assert.deepEqual(await row(noKey), { avatar: 'W', name: 'wim', preview: 'Verbonden', dot: 'rgb(71, 85, 105)' });
    assert.equal(await page.isVisible('#empty-hint'), false);

    // The last message's text, ours marked as ours; received ones not seen
    // yet counted on the item and in the window's title.
    const title = await page.title();
    const unseen = (i) => page.evaluate((id) => document.querySelector(`#ci-${id} .ci-count`).textContent, i);
    const previews = [
      ['sent', { pkt: '{}', type: 'text', payload: 'hoi' }, 'Jij: hoi', ''],
      ['recv', { text: 'hallo' }, 'hallo', '1'],
      ['recv', { type: 'file', meta: { name: 'foto.png' } }, '📎 foto.png', '2'],
    ];
    for (const [dir, data, want, count] of previews) {
      await page.evaluate(([i, d, x]) => window.kdx.addMsg(window.kdx.conv(i), d, x), [withKey, dir, data]);
      assert.equal((await row(withKey)).preview, want);
      assert.equal(await unseen(withKey), count);
    }
    assert.equal(await page.title(), `(2) ${title}`);
    // A notice shows in the preview only at the next rebuild.
    await page.evaluate((i) => window.kdx.sysMsg(window.kdx.conv(i), 'Let op'), withKey);
    assert.equal((await row(withKey)).preview, '📎 foto.png');
    await page.evaluate(() => window.kdx.renderList());
    assert.equal((await row(withKey)).preview, 'Let op');

    // The chat header follows the same avatar rule, and a keyless
    // conversation cannot type.
    await item(page, noKey).click();
    assert.equal(await page.textContent('#ch-av'), 'W');
    assert.deepEqual(await page.evaluate(() => {
      const inp = document.getElementById('msg-inp');
      return [inp.disabled, inp.placeholder, inp.style.opacity];
    }), [true, 'Verbind eerst voor je een bericht kunt sturen…', '0.5']);
    await item(page, withKey).click();
    assert.equal(await page.locator('#ch-av canvas').count(), 1);
    // Opened: its messages are seen, and typing goes to its message field.
    assert.deepEqual([await unseen(withKey), await page.title()], ['', title]);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'msg-inp');
    assert.deepEqual(await page.evaluate(() => {
      const inp = document.getElementById('msg-inp');
      return [inp.disabled, inp.placeholder, inp.style.opacity];
    }), [false, 'Typ een bericht…', '1']);
  } finally {
    await close();
  }
});

test('peer text made of markup shows as literal characters and runs nothing', async () => {
  const { page, errors, close } = await openPage(fx.browser, `${fx.pages.test}#app`);
  try {
    const evil = '<img src=x onerror="window.__ran=1"><b>vet</b>';
    const id = await makeConv(page, { name: evil });
    await item(page, id).click();
    await page.evaluate(([i, t]) => {
      const { addMsg, sysMsg, conv } = window.kdx;
      const c = conv(i);
      sysMsg(c, t);
      addMsg(c, 'recv', { text: t });
      addMsg(c, 'sent', { pkt: t, type: 'text', payload: t });
      addMsg(c, 'recv', { type: 'file', meta: { name: t, mime: t, size: 3, data: 'AAAA' } });
      // Toasts carry peer nicks too (connection requests).
      window.kdx.showToast(t);
    }, [id, evil]);
    const shown = await page.evaluate(() => {
      const box = window.kdx.shadow();
      const inBox = [...box.querySelectorAll('.bbl-sys, .bbl-recv, .bbl-sent, .file-name')].map((e) => e.textContent);
      return {
        list: document.querySelector('.ci-item .ci-name').textContent,
        header: document.getElementById('ch-nm').textContent,
        crumb: document.getElementById('nav-current').textContent,
        toast: [...document.body.children].at(-1).textContent,
        inBox,
        imgs: document.querySelectorAll('img').length + box.querySelectorAll('img, b').length,
      };
    });
    assert.equal(shown.list, evil);
    assert.equal(shown.header, evil);
    assert.equal(shown.crumb, evil);
    assert.equal(shown.toast, evil);
    assert.deepEqual(shown.inBox, [evil, evil, evil, evil]);
    assert.equal(shown.imgs, 0);
    assert.equal(await page.evaluate(() => window.__ran), undefined);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test('the message field: Enter sends, Shift+Enter breaks the line, it grows to 128 px', async () => {
  const { page, close } = await openPage(fx.browser, `${fx.pages.test}#app`);
  try {
    const id = await makeConv(page, { name: 'Karin' });
    await item(page, id).click();
    const sent = () => page.evaluate((i) => window.kdx.conv(i).msgs.filter((m) => m.dir === 'sent')
      .map((m) => m.data.payload), id);
    const inp = page.locator('#msg-inp');
    await inp.click();
    await page.keyboard.type('hallo');
    await page.keyboard.press('Enter');
    await page.waitForFunction((i) => window.kdx.conv(i).msgs.some((m) => m.dir === 'sent'), id);
    assert.deepEqual(await sent(), ['hallo']);
    assert.equal(await inp.inputValue(), '', 'sent, the field empties');

    await page.keyboard.type('hallo');
    const h1 = await inp.evaluate((el) => el.getBoundingClientRect().height);
    await page.keyboard.press('Shift+Enter');
    await page.keyboard.type('tweede');
    assert.equal(await inp.inputValue(), 'hallo\ntweede');
    assert.deepEqual(await sent(), ['hallo']);
    const h2 = await inp.evaluate((el) => el.getBoundingClientRect().height);
    assert.ok(h2 > h1, `grew from ${h1} to ${h2}`);

    for (let i = 0; i < 12; i++) {
      await page.keyboard.press('Shift+Enter');
      await page.keyboard.type(`regel ${i}`);
    }
    const big = await inp.evaluate((el) => ({ h: el.getBoundingClientRect().height, sh: el.scrollHeight }));
    assert.equal(big.h, 128);
    assert.ok(big.sh > 128, 'the rest scrolls');
  } finally {
    await close();
  }
});

test('PrintScreen warns in the shown conversation only', async () => {
  const { page, close } = await openPage(fx.browser, `${fx.pages.test}#app`);
  try {
    const a = await makeConv(page, { name: 'Anna' });
    const b = await makeConv(page, { name: 'Bram' });
    const notices = () => page.evaluate((ids) => ids.map((i) => window.kdx.conv(i).msgs
      .filter((m) => m.dir === 'sys').map((m) => m.data.text)), [a, b]);
    const WARN = '⚠️ Let op: screenshots zijn niet versleuteld!';

    // Before any conversation is shown: nothing.
    await page.keyboard.press('PrintScreen');
    assert.deepEqual(await notices(), [[], []]);

    await item(page, a).click();
    await page.keyboard.press('PrintScreen');
    assert.deepEqual(await notices(), [[WARN], []]);
    assert.equal(await page.evaluate(() => window.kdx.shadow().querySelector('.bbl-sys').textContent), WARN);

    // The connect screen over a conversation: the warning goes there.
    await page.click('#new-btn');
    await page.keyboard.press('Meta+Shift+4');
    assert.deepEqual(await notices(), [[WARN, WARN], []]);

    // After the welcome screen: nothing again.
    await page.click('#nav-home');
    await page.keyboard.press('PrintScreen');
    assert.deepEqual(await notices(), [[WARN, WARN], []]);
  } finally {
    await close();
  }
});

test('a packet pasted into the message field moves to the paste overlay and is read', async (t) => {
  const { page, close } = await openPage(fx.browser, `${fx.pages.test}#app`, {
    permissions: ['clipboard-read', 'clipboard-write'],
  });
  try {
    const id = await makeConv(page, { name: 'Karin' });
    await item(page, id).click();
    // These packets are no packets of this conversation: read, each fails
    // with its reason under the overlay's field.
    const cases = [
      ['a packet with seq 0', '{"v":1,"type":"text","seq":0,"iv":"aa","ct":"bb"}', true],
      ['a packet with spaces around it', '  {"v":2,"seq":5,"iv":"aa","ct":"bb","kemCt":null}  ', true],
      ['a key bundle', '{"ecdh":"04ab","nick":"Stil-Wolf21"}', false],
      ['a packet with an empty v', '{"v":"","seq":1,"iv":"aa","ct":"bb"}', false],
      ['a packet without seq', '{"v":1,"iv":"aa","ct":"bb"}', false],
      ['text that does not parse', '{"v":1,"seq":', false],
      ['ordinary text', 'gewoon een bericht', false],
    ];
    for (const [name, text, moved] of cases) {
      await t.test(name, async () => {
        await page.evaluate(() => {
          document.getElementById('msg-inp').value = '';
          document.getElementById('paste-ta').value = '';
          document.getElementById('paste-err').textContent = '';
          window.kdx.hidePaste();
        });
        await page.evaluate((s) => navigator.clipboard.writeText(s), text);
        await page.click('#msg-inp');
        await page.keyboard.press('Control+V');
        // A packet is read at once; anything else stays in the field as pasted.
        if (moved) await page.waitForFunction(() => document.getElementById('paste-err').textContent !== '');
        const state = await page.evaluate(() => ({
          field: document.getElementById('msg-inp').value,
          overlay: document.getElementById('paste-ov').style.display,
          taken: document.getElementById('paste-ta').value,
          error: document.getElementById('paste-err').textContent,
        }));
        if (moved) {
          assert.deepEqual(state, { field: '', overlay: 'block', taken: text.trim(), error: BAD_IV });
        } else {
          assert.deepEqual(state, { field: text, overlay: 'none', taken: '', error: '' });
        }
      });
    }
  } finally {
    await close();
  }
});
