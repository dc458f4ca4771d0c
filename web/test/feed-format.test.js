import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fmtBytes, fmtTime } from '../src/core/format.js';
import { fmtAge, fmtUptime } from '../src/feed/format.js';
import { countPerMinute, barShapes } from '../src/feed/activity.js';

test('feed formatting', () => {
  const cases = [
    [fmtBytes, 0, '0B'], [fmtBytes, 1023, '1023B'], [fmtBytes, 1024, '1.0KB'],
    [fmtBytes, 1536, '1.5KB'], [fmtBytes, 1048576, '1.0MB'], [fmtBytes, 10 * 1048576, '10.0MB'],
    [fmtUptime, 59, '0m'], [fmtUptime, 3599, '59m'], [fmtUptime, 3600, '1u 0m'], [fmtUptime, 3725, '1u 2m'],
  ];
  for (const [fn, input, want] of cases) assert.equal(fn(input), want, `${fn.name}(${input})`);
});

test('ages cut fractions: seconds, minutes, hours', () => {
  const now = 10_000_000;
  const cases = [[0, '0s'], [59_999, '59s'], [60_000, '1m'], [90_000, '1m'], [3_599_999, '59m'], [3_600_000, '1u']];
  for (const [ago, want] of cases) assert.equal(fmtAge(now - ago, now), want, `${ago} ms ago`);
});

test('clock time has two digits per field', () => {
  assert.match(fmtTime(new Date(2026, 0, 2, 3, 4, 5).getTime()), /^03:04:05$/);
});

test('activity graph counts per minute and scales the bars', () => {
  const now = 1_000_000_000;
  const at = (msAgo) => ({ timestamp: now - msAgo });
  const counts = countPerMinute([at(90_000), at(10_000), at(20_000), at(-5_000), at(12 * 60_000)], now);
  assert.deepEqual(counts, [2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0]);
  const bars = barShapes(counts);
  assert.equal(bars.length, 12);
  assert.deepEqual(bars.at(-1), { height: 44, active: true }); // the last minute is on the right
  assert.deepEqual(bars.at(-2), { height: 22, active: true }); // 90 s ago: second from the right
  assert.deepEqual(bars[0], { height: 2, active: false });
  assert.deepEqual(barShapes(new Array(12).fill(0))[0], { height: 2, active: false });
});
