// The message list in Chromium: the closed container, each kind of bubble
// with its footer, file bubbles, the packet line and box with its copy
// button, and redrawing when conversations switch.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openPage } from './app-page.mjs';
import { appFixture } from './app-fixture.mjs';

const fx = appFixture();

// Opens the app with one shown conversation; `add` posts records to it.
async function chat(options) {
  const opened = await openPage(fx.browser, `${fx.pages.test}#app`, options);
  const id = await opened.page.evaluate(() => window.kdx.makeConv({ name: 'Karin' }));
  await opened.page.click(`#ci-${id}`);
  const add = (dir, data) => opened.page.evaluate(([i, d, x]) => {
    const { addMsg, sysMsg, conv } = window.kdx;
    return d === 'sys' ? sysMsg(conv(i), x).t : addMsg(conv(i), d, x).t;
  }, [id, dir, data]);
  return { ...opened, id, add };
}

// The drawn rows, as a person reads them.
const rows = (page) => page.evaluate(() => {
  const box = window.kdx.shadow();
  return [...box.children].filter((c) => c.localName !== 'style').map((row) => {
    const q = (sel) => row.querySelector(sel);
    const side = row.classList.contains('row-sys') ? 'centre'
      : getComputedStyle(row).justifyContent === 'flex-end' ? 'right' : 'left';
    return {
      side,
      bubble: q('.bbl-sent, .bbl-recv, .bbl-sys')?.className ?? (q('.file') ? 'file' : null),
      text: (q('.bbl-sent, .bbl-recv, .bbl-sys') ?? q('.file'))?.innerText ?? null,
      foot: q('.foot') ? [...q('.foot').children].map((s) => s.textContent + (s.title ? `(${s.title})` : '')) : null,
      line: q('.pkt-line')?.textContent ?? null,
    };
  });
});

test('the container is a closed shadow root on msgs-host with its own styles', async () => {
  const { page, add, close } = await chat();
  try {
    await add('recv', { text: 'geheim', seq: 0, pq: false });
    assert.deepEqual(await page.evaluate(() => {
      const host = document.getElementById('msgs-host');
      const box = window.kdx.shadow();
      return {
        open: host.shadowRoot,
        reachable: document.querySelectorAll('.bbl-recv').length,
        inside: box.querySelectorAll('.bbl-recv').length,
        first: box.firstChild.localName,
        same: box === window.kdx.shadow(),
      };
    }), { open: null, reachable: 0, inside: 1, first: 'style', same: true });
    // The document's style sheet does not reach in, its own does.
    const look = await page.evaluate(() => {
      const b = window.kdx.shadow().querySelector('.bbl-recv');
      const s = getComputedStyle(b);
      return [s.backgroundColor, s.color, s.borderBottomLeftRadius, s.fontSize];
    });
    assert.deepEqual(look, ['rgb(30, 41, 59)', 'rgb(241, 245, 249)', '4px', '15px']);
    // The document's reset of every element's padding reaches the host
    // element itself; the container's own padding still holds.
    const box = await page.evaluate(() => {
      const s = getComputedStyle(document.getElementById('msgs-host'));
      return [s.paddingTop, s.paddingRight, s.paddingBottom, s.paddingLeft, s.rowGap, s.display, s.flexDirection];
    });
    assert.deepEqual(box, ['16px', '16px', '16px', '16px', '12px', 'flex', 'column']);
  } finally {
    await close();
  }
});

test('every kind of message, with its footer', async () => {
  const { page, add, close } = await chat();
  try {
    const t = await add('sent', { pkt: '{"v":1}', type: 'text', payload: 'hoi\ndaar', seq: 0, state: 'sent', pq: true });
    await add('recv', { text: 'terug', seq: 0, pq: false, t: '09:05' });
    await add('sys', '🔥 Berichten verdwijnen na 5 minuten.');
    await add('recv', { text: undefined, seq: 1 });
    // Its send time unknown, a message says when it was read; one to disappear says when.
    await add('recv', { text: 'oud', seq: 2, late: true, t: '09:06', ttl: 5 });
    assert.match(t, /^\d\d:\d\d$/);
    assert.deepEqual(await rows(page), [
      // Line breaks in a text show as spaces.
      { side: 'right', bubble: 'bbl-sent', text: 'hoi daar', foot: [t, '✓(Naar de relay gestuurd)', '⚛(Post-quantum)'],
        line: '✓ · 🔒 pakket tonen ›' },
      { side: 'left', bubble: 'bbl-recv', text: 'terug', foot: ['09:05'], line: null },
      { side: 'centre', bubble: 'bbl-sys', text: '🔥 Berichten verdwijnen na 5 minuten.', foot: null, line: null },
      { side: 'left', bubble: 'bbl-recv', text: '', foot: [t], line: null },
      { side: 'left', bubble: 'bbl-recv', text: 'oud', foot: ['ontvangen om 09:06', '🔥 5 min'], line: null },
    ]);
  } finally {
    await close();
  }
});

// A sent message says how it is on its way, and follows in place: waiting
// here, handed to the relay, or failed with its reason and a way to retry.
test('a sent message\'s state: waiting, sent to the relay, failed with the reason', async () => {
  const { page, add, close } = await chat();
  try {
    await add('sent', { pkt: '{"v":1}', type: 'text', payload: 'x', seq: 0, state: 'wait' });
    const foot = () => page.evaluate(() => {
      const row = [...window.kdx.shadow().querySelectorAll('.row.sent')].at(-1);
      return [row.querySelector('.tick').textContent, row.querySelector('.pkt-line').textContent];
    });
    assert.deepEqual(await foot(), ['⏳ wacht', '🔒 pakket tonen ›']);
    const set = (state, why) => page.evaluate(([st, w]) => {
      const c = window.kdx.activeConv();
      window.kdx.setState(c, c.msgs.at(-1), st, w);
    }, [state, why]);
    await set('fail', 'relay: te veel kamers');
    assert.deepEqual(await foot(), ['⚠ mislukt: relay: te veel kamers ↻ Opnieuw', '🔒 pakket tonen ›']);
    await set('sent');
    assert.deepEqual(await foot(), ['✓', '✓ · 🔒 pakket tonen ›']);
  } finally {
    await close();
  }
});

test('new rows slide in, except for people who ask for less motion', async () => {
  for (const [reducedMotion, want] of [['no-preference', ['fadeUp']], ['reduce', []]]) {
    const { page, add, close } = await chat({ reducedMotion });
    try {
      await add('recv', { text: 'hoi', seq: 0, pq: false });
      const playing = await page.evaluate(() => window.kdx.shadow().querySelector('.row.recv')
        .getAnimations({ subtree: true }).map((a) => a.animationName));
      assert.deepEqual(playing, want, reducedMotion);
    } finally {
      await close();
    }
  }
});

test('file bubbles: symbol by type, name and size, a click on a received one downloads', async (t) => {
  const { page, add, close } = await chat();
  try {
    // The page saves a file through a download link it clicks; the names
    // it would save under are kept instead.
    await page.evaluate(() => {
      window.downloads = [];
      HTMLAnchorElement.prototype.click = function click() {
        if (this.download) window.downloads.push(this.download);
      };
    });
    const cases = [
      ['received image', 'recv', { type: 'file', meta: { name: 'foto.png', mime: 'image/png', size: 1536, data: 'AA' } },
        '🖼️\nfoto.png\n1.5KB · Tik om te openen', ['foto.png']],
      ['received pdf', 'recv', { type: 'file', meta: { name: 'a.pdf', mime: 'application/pdf', size: 512, data: 'AA' } },
        '📄\na.pdf\n512B · Tik om te openen', ['a.pdf']],
      ['received file without type, name or size', 'recv', { type: 'file', meta: { data: 'AA' } },
        '📄\nbestand\n0B · Tik om te openen', ['bestand']],
      ['sent image', 'sent', { pkt: '{}', type: 'file', payload: { name: 'x.jpg', mime: 'image/jpeg', size: 2097152 } },
        '🖼️\nx.jpg\n2.0MB', []],
    ];
    for (const [name, dir, data, text, clicked] of cases) {
      await t.test(name, async () => {
        await page.evaluate(() => { window.downloads.length = 0; });
        await add(dir, data);
        const bubble = await page.evaluateHandle(() =>
          [...window.kdx.shadow().querySelectorAll('.file')].at(-1));
        assert.equal(await bubble.evaluate((b) => b.innerText), text);
        assert.equal(await bubble.evaluate((b) => b.querySelectorAll('img, video, audio, iframe').length), 0);
        await bubble.click();
        assert.deepEqual(await page.evaluate(() => window.downloads), clicked);
      });
    }
  } finally {
    await close();
  }
});

test('the packet line and box: prefix, toggling, preview, "📋 Kopieer en stuur"', async (t) => {
  const { page, add, close } = await chat({ permissions: ['clipboard-read', 'clipboard-write'] });
  try {
    const pkt = JSON.stringify({ v: 1, type: 'text', seq: 3, iv: 'a'.repeat(24), ct: 'b'.repeat(96), kemCt: null, kemPub: null });
    for (const [name, state, prefix] of [['by hand', 'wait', ''], ['through the relay', 'sent', '✓ · ']]) {
      await t.test(name, async () => {
        await add('sent', { pkt, type: 'text', payload: 'x', seq: 3, state, pq: false });
        const parts = async () => page.evaluate(() => {
          const rowsNow = [...window.kdx.shadow().querySelectorAll('.row')];
          const row = rowsNow.at(-1);
          const box = row.querySelector('.pkt-box');
          return { line: row.querySelector('.pkt-line').textContent, box: box.style.display, prev: box.querySelector('.pkt-prev').textContent };
        });
        const line = await page.evaluateHandle(() =>
          [...window.kdx.shadow().querySelectorAll('.pkt-line')].at(-1));
        assert.deepEqual(await parts(), { line: `${prefix}🔒 pakket tonen ›`, box: 'none', prev: `${pkt.slice(0, 55)}…` });
        await line.click();
        assert.deepEqual(await parts(), { line: `${prefix}🔒 pakket verbergen ‹`, box: 'block', prev: `${pkt.slice(0, 55)}…` });
        await line.click();
        assert.equal((await parts()).line, `${prefix}🔒 pakket tonen ›`);
      });
    }
    await t.test('copy puts the whole packet on the clipboard and answers on the button', async () => {
      const line = await page.evaluateHandle(() =>
        [...window.kdx.shadow().querySelectorAll('.pkt-line')].at(-1));
      await line.click();
      const copy = await page.evaluateHandle(() =>
        [...window.kdx.shadow().querySelectorAll('.pkt-copy')].at(-1));
      await copy.click();
      assert.equal(await copy.evaluate((b) => b.textContent), '✓ Gekopieerd!');
      assert.equal(await page.evaluate(() => navigator.clipboard.readText()), pkt);
      await page.waitForFunction((b) => b.textContent === '📋 Kopieer en stuur', copy, { timeout: 3000 });
    });
  } finally {
    await close();
  }
});

test('a refused clipboard still shows the feedback', async () => {
  const { page, add, close } = await chat({
    init: () => {
      Object.defineProperty(navigator, 'clipboard', { value: { writeText: () => Promise.reject(new Error('nee')) } });
    },
  });
  try {
    await add('sent', { pkt: '{"v":1}', type: 'text', payload: 'x', seq: 0 });
    const line = await page.evaluateHandle(() => window.kdx.shadow().querySelector('.pkt-line'));
    await line.click();
    const copy = await page.evaluateHandle(() => window.kdx.shadow().querySelector('.pkt-copy'));
    await copy.click();
    assert.equal(await copy.evaluate((b) => b.textContent), '✓ Gekopieerd!');
  } finally {
    await close();
  }
});

test('switching conversations redraws: messages of the hidden one appear, progress rows go', async () => {
  const { page, id, add, close } = await chat();
  try {
    const other = await page.evaluate(() => window.kdx.makeConv({ name: 'Bram' }));
    await add('recv', { text: 'eerste', seq: 0 });
    await page.click(`#ci-${other}`);
    // Posted while another conversation is on screen: kept, not drawn.
    await add('recv', { text: 'tweede', seq: 1 });
    assert.deepEqual((await rows(page)).map((r) => r.text), []);
    await page.click(`#ci-${id}`);
    await page.evaluate(() => {
      const bar = document.createElement('div');
      bar.className = 'prog-row';
      bar.append(Object.assign(document.createElement('div'), { className: 'prog-bar' }));
      window.kdx.shadow().appendChild(bar);
    });
    assert.deepEqual((await rows(page)).map((r) => r.text), ['eerste', 'tweede', null]);
    await page.click(`#ci-${other}`);
    await page.click(`#ci-${id}`);
    assert.deepEqual((await rows(page)).map((r) => r.text), ['eerste', 'tweede']);
    // Every append and redraw ends at the bottom.
    for (let i = 0; i < 30; i++) await add('recv', { text: `regel ${i}`, seq: i + 2 });
    assert.equal(await page.evaluate(() => {
      const h = document.getElementById('msgs-host');
      return Math.abs(h.scrollTop + h.clientHeight - h.scrollHeight) <= 1;
    }), true);
  } finally {
    await close();
  }
});
