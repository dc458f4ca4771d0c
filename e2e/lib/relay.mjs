// The real keldorix-relay on a free loopback port, and a minimal client for
// putting traffic through it.
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { relayBinary, requireBuilt } from './paths.mjs';

// `port` 0 lets the relay pick a free one; `args` adds further options.
export async function startRelay({ port = 0, args = [] } = {}) {
  const child = spawn(requireBuilt(relayBinary), ['--listen', `127.0.0.1:${port}`, ...args], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const firstLine = await new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    lines.once('line', resolve);
    child.once('exit', (code) => reject(new Error(`relay exited with ${code}`)));
  });
  const bound = Number(firstLine.match(/:(\d+)\s*$/)[1]);
  return {
    port: bound,
    httpUrl: `http://127.0.0.1:${bound}`,
    wsUrl: `ws://127.0.0.1:${bound}`,
    stop: () => new Promise((resolve) => {
      if (child.exitCode !== null || child.signalCode !== null) return resolve();
      child.once('exit', resolve);
      child.kill('SIGTERM');
    }),
  };
}

// A WebSocket client for test traffic (node's own WebSocket: the e2e tests
// run with --experimental-websocket on node 20).
export async function relayClient(wsUrl) {
  const socket = new WebSocket(wsUrl);
  const received = [];
  socket.addEventListener('message', (event) => received.push(JSON.parse(event.data)));
  await new Promise((resolve, reject) => {
    socket.addEventListener('open', resolve, { once: true });
    socket.addEventListener('error', reject, { once: true });
  });
  return {
    received,
    send: (message) => socket.send(JSON.stringify(message)),
    close: () => socket.close(),
  };
}
