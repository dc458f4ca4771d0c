// Reads a real window's X properties (size, minimum size, title) the way a
// window manager sees them.
import { execFileSync } from 'node:child_process';

const run = (cmd, args) => execFileSync(cmd, args, { encoding: 'utf8' });

export async function findWindow(title, timeoutMs = 10000) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    try {
      const ids = run('xdotool', ['search', '--name', title]).trim().split('\n').filter(Boolean);
      for (const id of ids.reverse()) {
        if (windowTitle(id) === title) return id;
      }
    } catch {
      // xdotool exits 1 while nothing matches
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`no window titled ${title}`);
}

// Waits until the window is mapped and viewable: a close request sent to a
// window not yet shown is lost.
export async function waitMapped(id, timeoutMs = 30000) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    if (/Map State: IsViewable/.test(run('xwininfo', ['-id', id]))) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`window ${id} was never mapped`);
}

export function windowTitle(id) {
  const out = run('xprop', ['-id', id, '_NET_WM_NAME']);
  const m = out.match(/= "(.*)"$/m);
  return m ? JSON.parse(`"${m[1]}"`) : null;
}

export function windowGeometry(id) {
  const out = run('xdotool', ['getwindowgeometry', id]);
  const [, x, y] = out.match(/Position: (-?\d+),(-?\d+)/);
  const [, width, height] = out.match(/Geometry: (\d+)x(\d+)/);
  return { x: +x, y: +y, width: +width, height: +height };
}

export function minimumSize(id) {
  const out = run('xprop', ['-id', id, 'WM_NORMAL_HINTS']);
  const m = out.match(/minimum size: (\d+) by (\d+)/);
  return m ? { width: +m[1], height: +m[2] } : null;
}

export function screenSize() {
  const [w, h] = run('xdotool', ['getdisplaygeometry']).trim().split(/\s+/).map(Number);
  return { width: w, height: h };
}

// How many different pixel values the window shows now (xwd's dump): one
// for a blank window, many for a drawn page.
export function windowColours(id) {
  const dump = execFileSync('xwd', ['-id', id, '-silent'], { maxBuffer: 256 << 20 });
  const field = (i) => dump.readUInt32BE(i * 4);
  const [headerSize, height, bitsPerPixel, bytesPerLine, colours] =
    [field(0), field(5), field(11), field(12), field(19)];
  if (bitsPerPixel !== 32) throw new Error(`xwd gave ${bitsPerPixel} bits per pixel`);
  const start = headerSize + colours * 12;
  const seen = new Set();
  for (let at = start; at + 4 <= start + bytesPerLine * height && at + 4 <= dump.length; at += 4) {
    seen.add(dump.readUInt32LE(at) & 0xffffff);
  }
  return seen.size;
}
