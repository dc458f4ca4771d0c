// The real host under WebKitWebDriver: each session starts keldorix with
// --automation and its own profile and download folders.
import { spawn } from 'node:child_process';
import { mkdirSync, readFileSync, readdirSync, readlinkSync } from 'node:fs';
import { join } from 'node:path';
import { webdriver, webdriverHttp } from './deps.mjs';
import { freePort } from './free-port.mjs';
import { hostBinary, requireBuilt } from './paths.mjs';
import { until } from './until.mjs';
import { scratchDir } from './scratch.mjs';

async function waitForDriver(url, deadline) {
  while (Date.now() < deadline) {
    try {
      const res = await fetch(`${url}/status`);
      if (res.ok) return;
    } catch {
      // not listening yet
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error('WebKitWebDriver did not start');
}

// `home` keeps the profile between sessions (restart tests pass the same one);
// `relayUrl` points the host at a relay of the test's own, as an admin's
// environment would.
export async function startHost({ home = scratchDir('home'), relayUrl } = {}) {
  const env = {
    ...process.env,
    ...(relayUrl ? { KELDORIX_RELAY_URL: relayUrl } : {}),
    HOME: home,
    XDG_DATA_HOME: join(home, '.local', 'share'),
    XDG_CACHE_HOME: join(home, '.cache'),
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_DOWNLOAD_DIR: join(home, 'Downloads'),
  };
  mkdirSync(env.XDG_DOWNLOAD_DIR, { recursive: true });
  const port = await freePort();
  const driverProcess = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  // The host's stderr reaches us through the driver's.
  let log = '';
  driverProcess.stderr.on('data', (chunk) => {
    if (log.length < 1 << 20) log += chunk;
    if (process.env.KDX_DEBUG) process.stderr.write(chunk);
  });
  const driverUrl = `http://127.0.0.1:${port}`;
  try {
    await waitForDriver(driverUrl, Date.now() + 15000);
    const capabilities = new webdriver.Capabilities();
    capabilities.set('webkitgtk:browserOptions', {
      binary: requireBuilt(hostBinary),
      args: ['--automation'],
    });
    // No browserName: WebKitWebDriver takes the binary from the options.
    const executor = new webdriverHttp.Executor(new webdriverHttp.HttpClient(driverUrl));
    const driver = await webdriver.WebDriver.createSession(executor, capabilities);
    return {
      driver,
      home,
      downloads: env.XDG_DOWNLOAD_DIR,
      log: () => log,
      // The host process WebKitWebDriver started for this session.
      pid: () => childrenOf(driverProcess.pid).find((pid) => commandName(pid) === 'keldorix'),
      async quit() {
        const hostPid = childrenOf(driverProcess.pid).find((pid) => commandName(pid) === 'keldorix');
        try {
          await driver.quit();
        } catch {
          // Closing the last window ends the host before the driver answers.
        } finally {
          // A host that outlives its session (seen under load) keeps the
          // driver's stderr pipe, and with it this process, alive: it is
          // given time to close, then ended.
          if (hostPid) {
            const gone = () => commandName(hostPid) !== 'keldorix' || processState(hostPid) === 'Z';
            if (!(await until(gone, 'the host to close', 30000).catch(() => false))) {
              try {
                process.kill(hostPid, 'SIGKILL');
              } catch {
                // gone meanwhile
              }
              await until(gone, 'the host ended', 30000);
            }
          }
          driverProcess.kill();
          driverProcess.stderr.destroy();
        }
      },
    };
  } catch (error) {
    driverProcess.kill();
    throw error;
  }
}

// Process ids whose parent is `parent`, read from /proc.
export function childrenOf(parent) {
  const children = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'latin1');
      // Fields after the command name, which is in parentheses and may hold spaces.
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid === parent) children.push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  return children;
}

// 'R', 'S', 'Z' (ended, not yet reaped), …; null once gone.
function processState(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'latin1');
    return stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3);
  } catch {
    return null;
  }
}

export function commandName(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'latin1').trim();
  } catch {
    return null;
  }
}

// The page's web processes under a host process, also inside bubblewrap.
export function webProcessesOf(hostPid) {
  const found = [];
  const walk = (pid) => {
    for (const child of childrenOf(pid)) {
      if (commandName(child)?.startsWith('WebKitWebProces')) found.push(child);
      walk(child);
    }
  };
  walk(hostPid);
  return found;
}

export function pidNamespace(pid) {
  return readlinkSync(`/proc/${pid}/ns/pid`);
}
