// The page reproduces every protocol vector: each test's inputs (with the
// random bytes it lists, replayed) run through the page's own modules give
// the stored result, outputs and error text. Files that the page cannot
// check are named in SKIPPED_ON_THE_PAGE with the reason.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile, readdir } from 'node:fs/promises';
import { GROUPS, SKIPPED_ON_THE_PAGE } from '../tools/vectors/groups.mjs';
import { expected } from '../tools/vectors/vector-file.mjs';

const DIR = new URL('../../vectors/protocol/', import.meta.url);

const outcomeOf = ({ result, outputs, error }) => {
  const out = { result };
  if (outputs !== undefined) out.outputs = outputs;
  if (error !== undefined) out.error = error;
  return out;
};

test('every vector file is checked here or named with its reason', async () => {
  const files = (await readdir(DIR)).filter((f) => f.endsWith('.json')).sort();
  const known = [...GROUPS.map((g) => g.file), ...Object.keys(SKIPPED_ON_THE_PAGE)].sort();
  assert.deepEqual(files, known);
});

for (const group of GROUPS) {
  test(group.file, async (t) => {
    const data = JSON.parse(await readFile(new URL(group.file, DIR), 'utf8'));
    let count = 0;
    for (const testGroup of data.testGroups) {
      for (const vector of testGroup.tests) {
        await t.test(`tcId ${vector.tcId}: ${vector.comment}`, async () => {
          const got = await group.run(testGroup.type, vector.inputs, `${group.file}/${vector.tcId}`);
          assert.deepEqual(outcomeOf(got), expected(vector));
        });
        count += 1;
      }
    }
    assert.equal(count, data.numberOfTests);
  });
}
