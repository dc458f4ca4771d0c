// Memory and idle CPU of a running app: the host and its web processes
// together, with the landing page on screen first while its animations play
// (the first minute, as if someone had just used it), then at rest after a
// minute without input (only the logo drifts), then with the window hidden
// (unmapped, as when minimised).
//
//   e2e/with-display node bench/host/resources.mjs [seconds]
import { execFileSync, spawn } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { hostBinary, requireBuilt } from '../../e2e/lib/paths.mjs';
import { findWindow } from '../../e2e/lib/x11.mjs';
import { scratchDir } from '../../e2e/lib/scratch.mjs';

const seconds = Number(process.argv[2] || 10);
const TICKS = 100; // USER_HZ on Linux

function processTree(root) {
  const parents = new Map();
  for (const pid of readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      parents.set(Number(pid), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {
      // gone meanwhile
    }
  }
  const tree = [root];
  for (let i = 0; i < tree.length; i++) {
    for (const [pid, ppid] of parents) if (ppid === tree[i]) tree.push(pid);
  }
  return tree;
}

function sample(pids) {
  let rssKb = 0;
  let hwmKb = 0;
  let ticks = 0;
  const names = [];
  for (const pid of pids) {
    try {
      const status = readFileSync(`/proc/${pid}/status`, 'utf8');
      rssKb += Number(status.match(/VmRSS:\s+(\d+)/)?.[1] ?? 0);
      hwmKb += Number(status.match(/VmHWM:\s+(\d+)/)?.[1] ?? 0);
      names.push(status.match(/Name:\s+(\S+)/)[1]);
      const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
      ticks += Number(fields[11]) + Number(fields[12]);
    } catch {
      // gone meanwhile
    }
  }
  return { rssKb, hwmKb, ticks, names };
}

const home = scratchDir('bench');
const app = spawn(requireBuilt(hostBinary), [], {
  env: { ...process.env, HOME: home, XDG_DATA_HOME: join(home, 'data'), XDG_CACHE_HOME: join(home, 'cache') },
  stdio: 'ignore',
});
const win = await findWindow('KELDORIX — Post-Quantum Messenger');
const pause = (ms) => new Promise((r) => setTimeout(r, ms));
await pause(5000); // page loaded, identity made, logo running

async function cpuOver() {
  const before = sample(processTree(app.pid));
  await pause(seconds * 1000);
  const after = sample(processTree(app.pid));
  return { after, percent: (((after.ticks - before.ticks) / TICKS / seconds) * 100).toFixed(1) };
}

const playing = await cpuOver();
// The landing page's animations rest a minute after the last input (none here).
await pause(Math.max(0, 65000 - (5 + seconds) * 1000));
const shown = await cpuOver();
execFileSync('xdotool', ['windowunmap', String(win)]);
await pause(2000);
const hidden = await cpuOver();
app.kill('SIGTERM');

const mb = (kb) => (kb / 1024).toFixed(0);
const { after } = shown;
console.log(`processes: ${after.names.join(', ')}`);
console.log(`resident memory now: ${mb(after.rssKb)} MB; peak (sum of each process's peak): ${mb(after.hwmKb)} MB`);
console.log(`CPU on the landing page in its first minute, animations playing: ${playing.percent} % of one core over ${seconds} s`);
console.log(`CPU while idle on the landing page with the logo on screen: ${shown.percent} % of one core over ${seconds} s`);
console.log(`CPU while idle with the window hidden: ${hidden.percent} % of one core over ${seconds} s`);
