#!/usr/bin/env node
// A plain Node.js relay on the `ws` package that speaks keldorix-relay's protocol:
// rooms with joined / peer_joined / peer_left / leave, packets passed to the other
// members of a room with the online count, kept packets replayed to later joiners,
// the presence room, the public ledger, /health and /api/stats. It is the reference
// the load benches compare keldorix-relay with: written the way a careful Node
// developer would, one process, no tuning beyond switching compression off.
//
// Usage: node relay.mjs [--listen HOST:PORT]   (default 127.0.0.1:8080; port 0 picks one)
// Prints "node-relay listening on HOST:PORT" once it accepts connections.
import { createHash } from 'node:crypto';
import { createServer } from 'node:http';
import { WebSocketServer } from 'ws';

const PRESENCE = '__presence__';
const MAX_ROOM_LENGTH = 64;
const MAX_NICK_LENGTH = 64;
const MAX_ROOMS_PER_SOCKET = 64;
const MAX_MESSAGE_BYTES = 28 * 1024 * 1024; // a 10 MB file packet as text, and its envelope
const MAX_PRESENCE_BYTES = 32 * 1024;
const KEEP_MS = 5 * 60 * 1000;
const KEEP_PER_ROOM = 50;
const LEDGER_MS = 15 * 60 * 1000;
const LEDGER_SIZE = 1000;
const PING_MS = 30 * 1000;

function parseArgs(argv) {
  let host = '127.0.0.1';
  let port = 8080;
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--listen' && i + 1 < argv.length) {
      const text = argv[++i];
      const colon = text.lastIndexOf(':');
      host = text.slice(0, colon).replace(/^\[|\]$/g, '') || '0.0.0.0';
      port = Number(text.slice(colon + 1));
    } else if (argv[i] === '--help') {
      console.log('Usage: node relay.mjs [--listen HOST:PORT]');
      process.exit(0);
    }
  }
  return { host, port };
}

// ----- state: everything in memory, in this one process

const rooms = new Map(); // room name -> Map(socket -> nick)
const kept = new Map(); // room name -> [{ sender, text, at }], oldest first
const ledger = []; // newest first: { chatHash, seq, bytes, timestamp, at }
const seenChats = new Set();
let messages = 0;
let nextSocketId = 1;
const started = Date.now();

const validRoom = (room) =>
  typeof room === 'string' &&
  room.length > 0 &&
  room.length <= MAX_ROOM_LENGTH &&
  /^[\x21-\x7e]+$/.test(room);

// 12 hex digits of SHA-256 over the room name: the ledger never shows the name itself.
const ledgerHash = (room) => createHash('sha256').update(room).digest('hex').slice(0, 12) + '\u2026';

function online() {
  return wss.clients.size;
}

function send(socket, message) {
  if (socket.readyState === socket.OPEN) socket.send(message);
}

function expire(now) {
  for (const [room, list] of kept) {
    while (list.length && now - list[0].at >= KEEP_MS) list.shift();
    if (!list.length) kept.delete(room);
  }
  while (ledger.length && now - ledger[ledger.length - 1].at >= LEDGER_MS) ledger.pop();
}

function join(socket, room, nick) {
  if (typeof room !== 'string') return;
  if (!validRoom(room)) {
    return send(socket, JSON.stringify({ type: 'join_refused', chatHash: room, reason: 'bad_name' }));
  }
  const already = socket.rooms.has(room);
  if (!already && socket.rooms.size >= MAX_ROOMS_PER_SOCKET) {
    return send(socket, JSON.stringify({ type: 'join_refused', chatHash: room, reason: 'room_limit' }));
  }
  let members = rooms.get(room);
  if (!members) rooms.set(room, (members = new Map()));
  members.set(socket, nick);
  socket.rooms.add(room);
  if (room !== PRESENCE) seenChats.add(room);

  send(socket, JSON.stringify({ type: 'joined', chatHash: room, peers: members.size, online: online() }));
  if (room !== PRESENCE) {
    expire(Date.now());
    for (const packet of kept.get(room) ?? []) {
      if (packet.sender !== socket.id) send(socket, packet.text);
    }
  } else if (!already) {
    for (const other of members.keys()) {
      if (other !== socket && other.presence) send(socket, other.presence.text);
    }
  }
  if (!already) {
    const notice = JSON.stringify({ type: 'peer_joined', chatHash: room, nick, peers: members.size, online: online() });
    for (const other of members.keys()) if (other !== socket) send(other, notice);
  }
}

function leave(socket, room) {
  if (!socket.rooms.delete(room)) return;
  if (room === PRESENCE) socket.presence = null;
  const members = rooms.get(room);
  if (!members) return;
  const nick = members.get(socket);
  members.delete(socket);
  if (!members.size) return rooms.delete(room);
  const notice = JSON.stringify({ type: 'peer_left', chatHash: room, nick, peers: members.size, online: online() });
  for (const other of members.keys()) send(other, notice);
}

function publish(socket, message, bytes) {
  const { chatHash: room, seq, payload } = message;
  if (!validRoom(room) || typeof seq !== 'number') return;
  if (typeof payload !== 'object' || payload === null || Array.isArray(payload)) return;
  const members = rooms.get(room);
  if (!members || !members.has(socket)) return; // only members publish
  if (room === PRESENCE) return publishPresence(socket, members, message, bytes);

  const text = JSON.stringify({ type: 'packet', chatHash: room, seq, payload, online: online() });
  for (const other of members.keys()) if (other !== socket) send(other, text);
  messages++;
  seenChats.add(room);

  const now = Date.now();
  let list = kept.get(room);
  if (!list) kept.set(room, (list = []));
  list.push({
    sender: socket.id,
    text: JSON.stringify({ type: 'packet', chatHash: room, seq, payload: { ...payload, replayed: true } }),
    at: now,
  });
  if (list.length > KEEP_PER_ROOM) list.shift();
  ledger.unshift({ chatHash: ledgerHash(room), seq, bytes, timestamp: now, at: now });
  if (ledger.length > LEDGER_SIZE) ledger.pop();
}

// Presence: each socket's latest announcement is held and passed on only when it
// changed; a connection request goes only to the sockets that announced its target.
function publishPresence(socket, members, message, bytes) {
  if (bytes > MAX_PRESENCE_BYTES) return;
  const { payload } = message;
  const text = JSON.stringify({ type: 'packet', chatHash: PRESENCE, seq: message.seq, payload, online: online() });
  if (payload.pType === 'presence') {
    const { ts, ...rest } = payload;
    const key = JSON.stringify(rest);
    const changed = socket.presence?.key !== key;
    socket.presence = { text, key, hint: typeof payload.avatarHint === 'string' ? payload.avatarHint : '' };
    if (!changed) return;
    for (const other of members.keys()) if (other !== socket) send(other, text);
  } else if (payload.pType === 'conn_request' && typeof payload.targetHash === 'string' && payload.targetHash) {
    for (const other of members.keys()) {
      if (other !== socket && other.presence?.hint === payload.targetHash) send(other, text);
    }
  }
}

// ----- HTTP: /health, /api/stats, /api/ledger (any prefix), cross-origin

function answer(res, status, body, extra = {}) {
  res.writeHead(status, { 'Content-Type': 'application/json', 'Access-Control-Allow-Origin': '*', ...extra });
  res.end(body === undefined ? undefined : JSON.stringify(body));
}

const server = createServer((req, res) => {
  const path = req.url.split(/[?#]/)[0];
  const route = ['/health', '/api/stats', '/api/ledger'].find((r) => path.endsWith(r));
  if (req.method === 'OPTIONS') {
    const headers = { 'Access-Control-Allow-Methods': 'GET, HEAD, OPTIONS', 'Access-Control-Max-Age': '86400' };
    if (req.headers['access-control-request-headers']) {
      headers['Access-Control-Allow-Headers'] = req.headers['access-control-request-headers'];
    }
    return answer(res, 204, undefined, headers);
  }
  if (!route) return answer(res, 404, { ok: false, error: 'not found' });
  if (req.method !== 'GET' && req.method !== 'HEAD') {
    return answer(res, 405, { ok: false, error: 'method not allowed' }, { Allow: 'GET, HEAD, OPTIONS' });
  }
  if (route === '/health') return answer(res, 200, { ok: true });
  if (route === '/api/stats') {
    return answer(res, 200, {
      ok: true,
      online: online(),
      messages,
      chats: seenChats.size,
      uptime_s: Math.floor((Date.now() - started) / 1000),
    });
  }
  expire(Date.now());
  const entries = ledger.map(({ chatHash, seq, bytes, timestamp }) => ({ chatHash, seq, bytes, timestamp }));
  return answer(res, 200, { ok: true, entries });
});

// ----- WebSockets

const wss = new WebSocketServer({ server, perMessageDeflate: false, maxPayload: MAX_MESSAGE_BYTES });

wss.on('connection', (socket) => {
  socket.id = nextSocketId++;
  socket.rooms = new Set();
  socket.presence = null;
  socket.alive = true;
  socket.on('pong', () => (socket.alive = true));
  socket.on('message', (data, isBinary) => {
    if (isBinary) return;
    let message;
    try {
      message = JSON.parse(data.toString());
    } catch {
      return;
    }
    if (typeof message !== 'object' || message === null) return;
    if (message.type === 'join') {
      const nick = message.nick ?? '';
      if (typeof nick !== 'string' || nick.length > MAX_NICK_LENGTH) return;
      join(socket, message.chatHash, nick);
    } else if (message.type === 'leave') {
      leave(socket, message.chatHash);
    } else if (message.type === 'packet') {
      publish(socket, message, data.length);
    }
  });
  socket.on('close', () => {
    for (const room of [...socket.rooms]) leave(socket, room);
  });
  socket.on('error', () => {});
});

// Keep-alive: a socket that did not answer the last ping is dropped.
const pinger = setInterval(() => {
  for (const socket of wss.clients) {
    if (!socket.alive) {
      socket.terminate();
      continue;
    }
    socket.alive = false;
    socket.ping();
  }
  expire(Date.now());
}, PING_MS);

function stop() {
  clearInterval(pinger);
  for (const socket of wss.clients) socket.close(1001);
  wss.close();
  server.close(() => process.exit(0));
  setTimeout(() => process.exit(0), 5000).unref();
}
process.on('SIGTERM', stop);
process.on('SIGINT', stop);

const { host, port } = parseArgs(process.argv.slice(2));
server.listen(port, host, () => {
  const address = server.address();
  console.log(`node-relay listening on ${host}:${address.port}`);
});
