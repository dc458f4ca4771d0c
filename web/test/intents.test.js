// Every intent the markup and the drawing code name exists in the table, and
// the page wires nothing through inline handlers.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';

const { INTENTS } = await import('../src/ui/intents.js');

const page = readFileSync(new URL('../pages/index.html', import.meta.url), 'utf8');
const uiDir = new URL('../src/ui/', import.meta.url);
const drawn = readdirSync(uiDir).map((f) => readFileSync(new URL(f, uiDir), 'utf8')).join('\n');
const known = new Set(Object.values(INTENTS).flatMap((table) => Object.keys(table)));

test('every intent named in the markup or by the drawing code is in the table', () => {
  const named = [
    ...[...page.matchAll(/data-do="([^"]*)"/g)].map((m) => m[1]),
    ...[...drawn.matchAll(/intent\([^;]*?,\s*'(\w+)'/g)].map((m) => m[1]),
  ];
  assert.ok(named.length > 40, `${named.length} found`);
  assert.deepEqual(named.filter((n) => !known.has(n)), []);
});

test('the markup has no inline handlers', () => {
  assert.deepEqual(page.match(/\son[a-z]+=/g), null);
});
