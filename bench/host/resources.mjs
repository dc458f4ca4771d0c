// Memory and idle CPU of a running app: the host and its web processes
// together. First the app as it starts, with no relay to reach: in its first
// minute, then at rest after a minute without input, then with the window
// hidden (unmapped, as when minimised). Then idle online: a second host on a
// relay of its own, a conversation open (with one's own address), nobody
// typing.
//
//   e2e/with-display node bench/host/resources.mjs [seconds] [online]
//
// "online" measures only the last figure.
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { hostBinary, requireBuilt } from '../../e2e/lib/paths.mjs';
import { findWindow } from '../../e2e/lib/x11.mjs';
import { scratchDir } from '../../e2e/lib/scratch.mjs';
import { startHost } from '../../e2e/lib/host.mjs';
import { startRelay } from '../../e2e/lib/relay.mjs';
import { until } from '../../e2e/lib/until.mjs';

const seconds = Number(process.argv[2] || 10);
const onlineOnly = process.argv[3] === 'online';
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

const pause = (ms) => new Promise((r) => setTimeout(r, ms));
const mb = (kb) => (kb / 1024).toFixed(0);

async function cpuOver(rootPid) {
  const before = sample(processTree(rootPid));
  await pause(seconds * 1000);
  const after = sample(processTree(rootPid));
  return { after, percent: (((after.ticks - before.ticks) / TICKS / seconds) * 100).toFixed(1) };
}

async function offline() {
  const home = scratchDir('bench');
  const app = spawn(requireBuilt(hostBinary), [], {
    env: { ...process.env, HOME: home, XDG_DATA_HOME: join(home, 'data'), XDG_CACHE_HOME: join(home, 'cache'),
      XDG_CONFIG_HOME: join(home, 'config') },
    stdio: 'ignore',
  });
  const win = await findWindow('KELDORIX — Post-Quantum Messenger');
  await pause(5000); // page loaded, identity made, the app open
  const started = await cpuOver(app.pid);
  // The page's animations rest a minute after the last input (none here).
  await pause(Math.max(0, 65000 - (5 + seconds) * 1000));
  const resting = await cpuOver(app.pid);
  execFileSync('xdotool', ['windowunmap', String(win)]);
  await pause(2000);
  const hidden = await cpuOver(app.pid);
  app.kill('SIGTERM');

  const { after } = resting;
  console.log(`processes: ${after.names.join(', ')}`);
  console.log(`resident memory now: ${mb(after.rssKb)} MB; peak (sum of each process's peak): ${mb(after.hwmKb)} MB`);
  console.log(`CPU in the first minute after start, no relay reachable: ${started.percent} % of one core over ${seconds} s`);
  console.log(`CPU while idle a minute later, no relay reachable: ${resting.percent} % of one core over ${seconds} s`);
  console.log(`CPU while idle with the window hidden: ${hidden.percent} % of one core over ${seconds} s`);
}

// The relay is given to the host the way an administrator would: in its
// relay.conf. WebKitWebDriver drives the page to the open conversation.
async function online() {
  const relay = await startRelay();
  const home = scratchDir('bench');
  mkdirSync(join(home, '.config', 'keldorix'), { recursive: true });
  writeFileSync(join(home, '.config', 'keldorix', 'relay.conf'), `url=${relay.wsUrl}\n`);
  const host = await startHost({ home });
  try {
    const { driver } = host;
    const js = (script, ...args) => driver.executeScript(script, ...args);
    const patience = 90000;
    await until(() => js("return document.getElementById('rl-lbl')?.textContent === '🟢 Online'"), 'the relay online', patience);
    const bundle = await until(() => js("return document.getElementById('my-key-prev').dataset.full"), 'the identity', patience);
    await js(`document.getElementById('welcome').querySelector('button.mt-6').click();
      const key = document.getElementById('peer-key');
      key.value = arguments[0];
      key.dispatchEvent(new Event('input'));
      document.getElementById('conn-btn').click();`, bundle);
    await until(() => js("return getComputedStyle(document.getElementById('chat-head')).display !== 'none'"), 'the conversation', patience);
    await pause(5000); // the join and its first presence round settled
    const idle = await cpuOver(host.pid());
    console.log(`CPU while idle online, a conversation open: ${idle.percent} % of one core over ${seconds} s`);
  } finally {
    await host.quit();
    await relay.stop();
  }
}

if (!onlineOnly) await offline();
await online();
