// Wycheproof's vectors through the page's bridge in the real host: the calls
// the command tests make against the command table (written out by
// build/tests/commands/wycheproof_bridge_cases), here made from the page with
// window.__KELDORIX__.invoke, all in one loop inside the page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { startHost } from '../lib/host.mjs';
import { buildDir, requireBuilt } from '../lib/paths.mjs';

const casesTool = requireBuilt(join(buildDir, 'tests', 'commands', 'wycheproof_bridge_cases'));
const { files } = JSON.parse(execFileSync(casesTool, { encoding: 'utf8', maxBuffer: 64 << 20 }));

let host;
before(async () => { host = await startHost(); });
after(async () => { await host?.quit(); });

// A command that draws randomness (a nonce, an ephemeral key, the KEM's m)
// draws the host's own here, not the vector's: its answer can only have the
// expected members, with values of the expected lengths.
function sameShape(got, want) {
  if (typeof want === 'string') return typeof got === 'string' && got.length === want.length;
  if (typeof want !== 'object' || want === null) return got === want;
  if (typeof got !== 'object' || got === null) return false;
  const keys = Object.keys(want);
  return JSON.stringify(Object.keys(got)) === JSON.stringify(keys) &&
    keys.every((key) => sameShape(got[key], want[key]));
}

function wrongAnswer(call, answer) {
  if (answer.ok) {
    if (!('value' in call)) return true;
    return call.random ? !sameShape(answer.value, call.value)
      : JSON.stringify(answer.value) !== JSON.stringify(call.value);
  }
  return !('error' in call) || answer.error !== call.error;
}

const short = (value) => {
  const text = JSON.stringify(value);
  return text.length > 120 ? `${text.slice(0, 120)}…` : text;
};

test('every Wycheproof call answers from the page as it does in the command tests', async (t) => {
  const calls = files.flatMap(({ name, calls }) => calls.map((call) => ({ ...call, name })));
  await host.driver.manage().setTimeouts({ script: 300_000 });
  // All calls are made at once: the host answers them one at a time, in
  // order, and each answer must still reach its own call. Values come back
  // as JSON text, which keeps the members' order.
  const { answers, ms, thrown } = await host.driver.executeAsyncScript(
    `const [calls, done] = arguments;
     const started = performance.now();
     Promise.all(calls.map(({ command, args }) => window.__KELDORIX__.invoke(command, args).then(
       (value) => ({ ok: true, value: JSON.stringify(value) }),
       (error) => ({ ok: false, error: typeof error === 'string' ? error : 'not a string: ' + error }))))
       .then((answers) => done({ answers, ms: performance.now() - started }),
             (e) => done({ answers: [], ms: 0, thrown: String(e) }));`,
    calls.map(({ command, args }) => ({ command, args })));
  assert.equal(answers.length, calls.length, thrown ?? 'the page answered every call');
  for (const answer of answers) if (answer.ok) answer.value = JSON.parse(answer.value);

  const wrong = [];
  const tally = new Map(files.map(({ name }) => [name, { calls: 0, exact: 0, shape: 0 }]));
  calls.forEach((call, i) => {
    const counts = tally.get(call.name);
    counts.calls += 1;
    counts[call.random && answers[i].ok ? 'shape' : 'exact'] += 1;
    if (wrongAnswer(call, answers[i])) {
      wrong.push(`${call.name} tcId ${call.tcId} ${call.command}: gave ${short(answers[i])}, ` +
        `expected ${short({ value: call.value, error: call.error })}`);
    }
  });
  for (const [name, counts] of tally) {
    t.diagnostic(`${name}: ${counts.calls} calls, ${counts.exact} answers compared exactly, ` +
      `${counts.shape} by shape (the host drew its own randomness)`);
  }
  t.diagnostic(`${calls.length} calls in ${Math.round(ms)} ms`);
  assert.deepEqual(wrong.slice(0, 20), [], `${wrong.length} calls answered otherwise`);
  // Each file that maps onto the commands has calls here.
  for (const { name, calls: made } of files) {
    if (!['hmac_sha256', 'mlkem_keygen'].includes(name)) assert.ok(made.length > 0, name);
  }
});
