// When the page's web process dies, the window does not stay blank: the
// page is loaded again once, and a second death shows a dialog saying so.
// The host runs without WebDriver here: a driver ends its session when the
// page crashes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { hostBinary, closeWindowTool, requireBuilt } from '../lib/paths.mjs';
import { webProcessesOf } from '../lib/host.mjs';
import { until } from '../lib/until.mjs';
import { findWindow, waitMapped, windowColours } from '../lib/x11.mjs';
import { scratchDir } from '../lib/scratch.mjs';

// The landing page has dozens of colours; a blank window one or two.
const drawn = (id) => windowColours(id) > 20;

async function killWebProcess(hostPid) {
  const [web] = await until(() => webProcessesOf(hostPid).length && webProcessesOf(hostPid),
    'a web process', 60000);
  process.kill(web, 'SIGKILL');
  await until(() => !webProcessesOf(hostPid).includes(web), `web process ${web} gone`, 30000);
  return web;
}

test('a dead web process is replaced and the page drawn again; a second death shows a dialog', async (t) => {
  const home = scratchDir('home');
  const env = { ...process.env, HOME: home, XDG_DATA_HOME: join(home, 'data'), XDG_CACHE_HOME: join(home, 'cache') };
  const host = spawn(requireBuilt(hostBinary), [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let log = '';
  host.stderr.on('data', (chunk) => { log += chunk; });
  const exited = new Promise((resolve) => host.on('exit', (code) => resolve(code)));
  t.after(() => { if (host.exitCode === null) host.kill(); });

  const id = await findWindow('KELDORIX — Post-Quantum Messenger', 60000);
  await waitMapped(id);
  await until(() => drawn(id), 'the page drawn', 60000);

  const first = await killWebProcess(host.pid);
  await until(() => /Loading the page again/.test(log), 'the host reloading the page', 30000);
  await until(() => webProcessesOf(host.pid).some((pid) => pid !== first), 'a new web process', 60000);
  await until(() => drawn(id), 'the page drawn again', 60000);

  await killWebProcess(host.pid);
  const dialog = await findWindow('KELDORIX — the page stopped', 60000);
  await waitMapped(dialog);
  assert.equal(host.exitCode, null, 'the host stays up behind its dialog');

  // Closing the main window still ends the host normally.
  execFileSync(requireBuilt(closeWindowTool), [id]);
  assert.equal(await exited, 0);
});
