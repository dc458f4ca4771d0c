// A static server for build/web on a free loopback port, so Chromium loads
// the documents from http://localhost:<port>/ (a secure context).
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { join, normalize } from 'node:path';
import { webDir } from './paths.mjs';

export async function serveDirectory(root = webDir) {
  const server = createServer(async (req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname));
    const file = path === '/' ? 'index.html' : path.replace(/^\/+/, '');
    try {
      const body = await readFile(join(root, file));
      const type = file.endsWith('.html') ? 'text/html; charset=utf-8' : 'application/octet-stream';
      res.writeHead(200, { 'content-type': type });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  const { port } = server.address();
  return { url: `http://localhost:${port}/`, port, close: () => new Promise((ok) => server.close(ok)) };
}
