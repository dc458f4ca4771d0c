import { test } from 'node:test';
import assert from 'node:assert/strict';
import { ledgerFilterFrom } from '../src/relay/ledger.js';

test('ledger search text becomes a hex prefix of at most 16 digits', () => {
  const cases = [['AB-12 zz', 'ab12'], ['  0123456789abcdef0  ', '0123456789abcdef'], ['', ''], ['xyz', ''], [null, '']];
  for (const [input, want] of cases) assert.equal(ledgerFilterFrom(input), want, String(input));
});
