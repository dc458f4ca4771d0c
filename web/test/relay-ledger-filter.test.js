// The ledger search: what the field turns into, and which entries it finds
// now that rooms are filed under a digest of their name.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';

const { addLedgerEntry, ledgerAll, ledgerFilterFrom, ledgerMatches } = await import('../src/relay/ledger.js');

test('ledger search text becomes a hex prefix of at most 16 digits', () => {
  const cases = [['AB-12 zz', 'ab12'], ['  0123456789abcdef0  ', '0123456789abcdef'], ['', ''], ['xyz', ''], [null, '']];
  for (const [input, want] of cases) assert.equal(ledgerFilterFrom(input), want, String(input));
});

test('a search finds entries by digest, and an own room\'s entries by its chat id', () => {
  const chatId = '0123456789abcdef';
  const digest = createHash('sha256').update(chatId).digest('hex').slice(0, 12);
  const own = { h: digest, s: 1, b: 100, t: 2 };
  const relays = { h: 'fedcba987654', s: 4, b: 100, t: 1 }; // someone else's room
  ledgerAll.length = 0;
  ledgerAll.push(relays);
  addLedgerEntry(own, chatId);
  const cases = [
    ['', [own, relays]],
    ['01234567', [own]], // a prefix of the own chat id
    [chatId, [own]],
    [digest.slice(0, 5), [own]],
    ['fedc', [relays]],
    ['0123456789abcdee', []],
    ['99', []],
  ];
  for (const [filter, want] of cases) assert.deepEqual(ledgerMatches(filter), want, filter);
});
