// The real host under WebKitWebDriver: each session starts keldorix with
// --automation and its own profile and download folders.
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { webdriver, webdriverHttp } from './deps.mjs';
import { freePort } from './free-port.mjs';
import { hostBinary, requireBuilt } from './paths.mjs';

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

// `home` keeps the profile between sessions (restart tests pass the same one).
export async function startHost({ home = mkdtempSync(join(tmpdir(), 'kdx-home-')) } = {}) {
  const env = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: join(home, '.local', 'share'),
    XDG_CACHE_HOME: join(home, '.cache'),
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_DOWNLOAD_DIR: join(home, 'Downloads'),
  };
  mkdirSync(env.XDG_DOWNLOAD_DIR, { recursive: true });
  const port = await freePort();
  const driverProcess = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: process.env.KDX_DEBUG ? 'inherit' : 'ignore' });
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
      async quit() {
        try {
          await driver.quit();
        } catch {
          // Closing the last window ends the host before the driver answers.
        } finally {
          driverProcess.kill();
        }
      },
    };
  } catch (error) {
    driverProcess.kill();
    throw error;
  }
}
