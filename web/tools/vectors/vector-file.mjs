// The shape of a vector file, after Wycheproof's: the algorithm, a header,
// the notes that explain the flags, and groups of tests, each test with its
// id, comment, flags, inputs, outputs, result ("valid" or "invalid") and, for
// an invalid one, the exact error text.
export const GENERATOR = 'web/tools/make-vectors.mjs';

// One test as stored: its members always in this order.
export function storedTest(tcId, spec, outcome) {
  const test = { tcId, comment: spec.comment, flags: spec.flags ?? [], inputs: outcome.inputs };
  if (outcome.outputs !== undefined) test.outputs = outcome.outputs;
  test.result = outcome.result;
  if (outcome.error !== undefined) test.error = outcome.error;
  return test;
}

// A group's case list run through `run` ({result, outputs?, error?} from the
// inputs); ids count on across the file's groups.
export async function buildFile({ algorithm, header, notes, groups }) {
  let tcId = 0;
  const testGroups = [];
  for (const group of groups) {
    const tests = [];
    for (const spec of group.cases) {
      tcId += 1;
      const outcome = await group.make(spec, tcId);
      tests.push(storedTest(tcId, spec, outcome));
    }
    testGroups.push({ type: group.type, note: group.note, tests });
  }
  return { algorithm, generator: GENERATOR, numberOfTests: tcId, header, notes, testGroups };
}

export const fileText = (object) => `${JSON.stringify(object, null, 2)}\n`;

// What a check compares: a test's result, outputs and error.
export const expected = (test) => {
  const out = { result: test.result };
  if (test.outputs !== undefined) out.outputs = test.outputs;
  if (test.error !== undefined) out.error = test.error;
  return out;
};

// A valid outcome with the task's outputs, or an invalid one with the text
// the task threw.
export async function outcomeOf(task) {
  try {
    return { result: 'valid', outputs: await task() };
  } catch (error) {
    return { result: 'invalid', error: error.message };
  }
}

// Hex text with the digit at `at` changed in its lowest bit.
export const flipDigit = (hex, at) => hex.slice(0, at) + (parseInt(hex[at], 16) ^ 1).toString(16) + hex.slice(at + 1);
