import { test } from 'node:test';
import assert from 'node:assert/strict';
import { frameGuard, fixEngine, FIXED_OPERATIONS } from '../src/core/guards.js';
import * as engine from '../src/core/engine.js';

// A window as the guard sees it: top, self, location and the body.
function fakeWindow({ framed, refuse = false } = {}) {
  const body = { cleared: false, replaceChildren() { this.cleared = true; } };
  const win = { location: { href: 'keldorix://localhost/index.html' }, document: { body } };
  win.self = win;
  const topLocation = {
    navigatedTo: null,
    set href(url) {
      if (refuse) throw new Error('SecurityError');
      this.navigatedTo = url;
    },
  };
  win.top = framed ? { location: topLocation } : win;
  return { win, body, topLocation };
}

test('frame guard', async (t) => {
  await t.test('top-level page: nothing happens', () => {
    const { win, body } = fakeWindow({ framed: false });
    assert.equal(frameGuard(win), false);
    assert.equal(body.cleared, false);
  });
  await t.test('framed: the top window goes to the page itself', () => {
    const { win, body, topLocation } = fakeWindow({ framed: true });
    assert.equal(frameGuard(win), true);
    assert.equal(topLocation.navigatedTo, 'keldorix://localhost/index.html');
    assert.equal(body.cleared, false);
  });
  await t.test('framed and the navigation is refused: the body is emptied', () => {
    const { win, body } = fakeWindow({ framed: true, refuse: true });
    assert.equal(frameGuard(win), true);
    assert.equal(body.cleared, true);
  });
});

test('fixed engine operations cannot be replaced, redefined or deleted', () => {
  const win = {};
  fixEngine(win);
  assert.deepEqual(Object.keys(FIXED_OPERATIONS).sort(),
    ['aesDec', 'aesEnc', 'chatIdFrom', 'hkdf', 'pad32', 'ratchet', 'safetyNums', 'sha256', 'unpad32']);
  for (const name of Object.keys(FIXED_OPERATIONS)) {
    const evil = () => 'evil';
    assert.throws(() => { win[name] = evil; }, TypeError, name);
    assert.throws(() => Object.defineProperty(win, name, { value: evil }), TypeError, name);
    assert.throws(() => { delete win[name]; }, TypeError, name);
    assert.throws(() => { win[name].call = evil; }, TypeError, `${name}: the function itself is frozen`);
    assert.equal(win[name], engine[name], name);
  }
  // The KEM wrappers stay open for an implementation that arrives later.
  assert.equal(win.kemEncap, undefined);
});
