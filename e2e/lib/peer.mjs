// keldorix-peer as the tests drive it: an identity in a scratch folder, the
// program started on the relay, its JSON events gathered, lines written to
// its standard input.
import { execFileSync, spawn } from 'node:child_process';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { buildDir, requireBuilt } from './paths.mjs';
import { scratchDir } from './scratch.mjs';
import { until } from './until.mjs';

export const peerBinary = join(buildDir, 'peer', 'keldorix-peer');

// A fresh identity file; answers its path and the bundle it hands out.
export function newPeerIdentity() {
  const file = join(scratchDir('peer'), 'identity');
  const bundle = execFileSync(requireBuilt(peerBinary), ['--identity', file, '--new', '--print-bundle'], {
    encoding: 'utf8',
  }).trim();
  return { file, bundle };
}

// Starts the peer with an identity and the given options. `events` fills as
// lines arrive; `waitFor` polls them.
export function startPeer(identity, args = []) {
  const child = spawn(requireBuilt(peerBinary), ['--identity', identity.file, ...args], {
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  const events = [];
  let stderr = '';
  createInterface({ input: child.stdout }).on('line', (line) => events.push(JSON.parse(line)));
  child.stderr.on('data', (d) => { stderr += d; });
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  const of = (kind) => events.filter((e) => e.event === kind);
  return {
    events,
    of,
    stderr: () => stderr,
    exited,
    // One message per line, as a person would type them.
    say: (...lines) => child.stdin.write(lines.map((l) => `${l}\n`).join('')),
    endInput: () => child.stdin.end(),
    waitFor: (what, check, timeoutMs = 30000) => until(() => events.find(check), what, timeoutMs),
    // Waits until `n` events of a kind have arrived; answers them.
    waitCount: (kind, n, timeoutMs = 30000) =>
      until(() => (of(kind).length >= n ? of(kind) : null), `${n} "${kind}" events of the peer`, timeoutMs),
    stop: async () => {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      return exited;
    },
  };
}
