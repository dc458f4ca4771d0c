// The event bus: a closed list of topics, listeners called at once in the
// order they came, and one that throws reported without stopping the rest.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { TOPICS, emit, on } from '../src/core/events.js';

test('only the listed topics exist', () => {
  assert.throws(() => on('recrod', () => {}), TypeError);
  assert.throws(() => emit('nieuws', 1), TypeError);
  assert.ok(Object.isFrozen(TOPICS));
});

test('listeners run synchronously, in the order they were added; one that throws stops nothing', (t) => {
  const reported = [];
  t.mock.method(console, 'error', (error) => reported.push(error.message));
  const calls = [];
  on('stats', (s) => calls.push(['first', s.online]));
  on('stats', () => { throw new Error('kapot'); });
  on('stats', (s) => calls.push(['last', s.online]));
  assert.doesNotThrow(() => emit('stats', { online: 4 }));
  calls.push('after emit');
  assert.deepEqual(calls, [['first', 4], ['last', 4], 'after emit']);
  assert.deepEqual(reported, ['kapot']);
});
