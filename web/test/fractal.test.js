import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fractalParams, hintParams, MB_PAL, MB_REGIONS } from '../src/ui/fractal.js';
import { logoFrame } from '../src/ui/logo.js';

const close = (got, want, what) => assert.ok(Math.abs(got - want) < 1e-9, `${what}: ${got} != ${want}`);

function assertParams(p, want) {
  for (const k of ['cx', 'cy', 'zoom', 'bright', 'mix']) close(p[k], want[k], k);
  assert.equal(p.maxIt, want.maxIt);
  assert.deepEqual(p.pal, want.pal);
  assert.deepEqual(p.pal2, want.pal2);
}

test('tables', () => {
  assert.equal(MB_REGIONS.length, 20);
  assert.equal(MB_PAL.length, 15);
});

test('fractalParams from hash bytes', async (t) => {
  const cases = [
    ['32 zero bytes', new Uint8Array(32),
      { cx: -0.7533, cy: 0.1625, zoom: 0.0077, pal: [0, 212, 180], pal2: [0, 212, 180], maxIt: 32, bright: 0.7, mix: 0 }],
    ['32 bytes of 255 (region 15)', new Uint8Array(32).fill(255),
      { cx: -1.388, cy: 0.0132, zoom: 0.011, pal: [0, 212, 180], pal2: [0, 212, 180], maxIt: 159, bright: 1.3, mix: 1 }],
    // region 7, offsets at 0x8000/65535, pal 3, maxIt from h[8] only, pal2 14
    ['mixed bytes', Uint8Array.from([27, 128, 0, 0, 0, 255, 18, 200, 130, 0, 29, 51]),
      { cx: -0.4244 + (32768 / 65535 - 0.5) * 0.011 * 2.4, cy: 0.3578 - 0.5 * 0.011 * 2.4, zoom: 0.011,
        pal: [255, 107, 53], pal2: [180, 60, 255], maxIt: 34, bright: 0.7, mix: 0.2 }],
  ];
  for (const [name, h, want] of cases) {
    await t.test(name, () => assertParams(fractalParams(h), want));
  }
  await t.test('bytes from 12 on play no part', () => {
    const a = new Uint8Array(32).fill(77);
    const b = a.slice();
    b.fill(1, 12);
    assert.deepEqual(fractalParams(a), fractalParams(b));
  });
});

test('hint avatar parameters', async (t) => {
  const hash = Uint8Array.from({ length: 32 }, (_, i) => (i * 37 + 11) & 255);
  const hint = Buffer.from(hash.subarray(0, 8)).toString('hex');
  const own = fractalParams(hash);

  await t.test('agrees with the identity avatar in region, offsets, zoom and base colour', () => {
    const p = hintParams(hint);
    for (const k of ['cx', 'cy', 'zoom']) close(p[k], own[k], k);
    assert.deepEqual(p.pal, own.pal);
    assert.deepEqual([p.maxIt, p.bright, p.mix], [32, 0.7, 0]);
  });

  const zeroHash = fractalParams(new Uint8Array(32));
  const cases = [
    ['empty hint', '', zeroHash],
    ['not a text', undefined, zeroHash],
    ['white space removed, upper case read', ` ${hint.slice(0, 8).toUpperCase()}\n${hint.slice(8)} `, hintParams(hint)],
    ['more than 8 bytes: the rest ignored', `${hint}ffff`, hintParams(hint)],
    ['a non-hex pair counts as 0, an odd last digit is dropped', 'zz05f',
      fractalParams(Uint8Array.from([0, 5, ...new Array(30).fill(0)]))],
  ];
  for (const [name, input, want] of cases) {
    await t.test(name, () => assertParams(hintParams(input), want));
  }
});

test('logo frame drifts around the fixed logo parameters', () => {
  const p = logoFrame(0);
  close(p.cx, -0.7435, 'cx');
  close(p.cy, 0.1314 + 0.0006, 'cy');
  close(p.zoom, 0.0045, 'zoom');
  assert.deepEqual([p.maxIt, p.bright, p.mix], [120, 1.1, 0.35]);
  const q = logoFrame(Math.PI);
  close(q.cx, -0.7435 + 0.0008, 'cx at phase pi');
  close(q.zoom, 0.0045 * (1 + Math.sin(0.3 * Math.PI) * 0.06), 'zoom at phase pi');
});
