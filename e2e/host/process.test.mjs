// The host as a process: exit codes and start-up failure texts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { existsSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { hostBinary, closeWindowTool, requireBuilt } from '../lib/paths.mjs';
import { findWindow, waitMapped } from '../lib/x11.mjs';
import { scratchDir } from '../lib/scratch.mjs';

function startProcess(env) {
  const child = spawn(requireBuilt(hostBinary), ['--ignored', 'arguments'], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  const exited = new Promise((resolve) => child.on('exit', (code) => resolve({ code, stderr })));
  return { child, exited };
}

const testHome = () => {
  const home = scratchDir('home');
  return { ...process.env, HOME: home, XDG_DATA_HOME: join(home, 'data'), XDG_CACHE_HOME: join(home, 'cache') };
};

test('closing the window ends the host with exit code 0 and keeps a profile', async () => {
  const env = testHome();
  const { exited } = startProcess(env);
  const id = await findWindow('KELDORIX — Post-Quantum Messenger');
  await waitMapped(id);
  execFileSync(requireBuilt(closeWindowTool), [id]);
  const { code } = await exited;
  assert.equal(code, 0);
  assert.ok(existsSync(join(env.XDG_DATA_HOME, 'app.keldorix.messenger')), 'profile folder per user');
});

test('without a display the host ends with 101 and says why', async () => {
  const env = testHome();
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const { code, stderr } = await startProcess(env).exited;
  assert.equal(code, 101);
  assert.match(stderr, /^error while running KELDORIX: /);
});

test('a start-up failure with a display is shown in a dialog too, then ends with 101', async () => {
  const env = testHome();
  // The profile folder cannot be made where a file stands.
  writeFileSync(env.XDG_DATA_HOME, 'not a folder');
  const { exited } = startProcess(env);
  const id = await findWindow('KELDORIX — could not start', 60000);
  await waitMapped(id);
  execFileSync(requireBuilt(closeWindowTool), [id]);
  const { code, stderr } = await exited;
  assert.equal(code, 101);
  assert.match(stderr, /^Failed to setup app: the profile folder .*app\.keldorix\.messenger cannot be created: /m);
});
