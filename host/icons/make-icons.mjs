// Draws the product icon (dark rounded square, teal ring, teal dot: the same
// design as the page's favicon) and writes the PNG, ICO and ICNS forms.
// Run by hand when the artwork changes: node make-icons.mjs
import { deflateSync } from 'node:zlib';
import { writeFileSync } from 'node:fs';

const GROUND = [0x0f, 0x17, 0x2a];
const TEAL = [0x14, 0xb8, 0xa6];

// Coverage of one pixel in 32-unit icon space, by 4x4 supersampling.
function shade(px, py, scale) {
  let ground = 0, teal = 0;
  for (let sy = 0; sy < 4; sy++) {
    for (let sx = 0; sx < 4; sx++) {
      const x = (px + (sx + 0.5) / 4) / scale, y = (py + (sy + 0.5) / 4) / scale;
      const cx = Math.min(Math.max(x, 8), 24), cy = Math.min(Math.max(y, 8), 24);
      if (Math.hypot(x - cx, y - cy) > 8) continue; // outside the rounded square
      const r = Math.hypot(x - 16, y - 16);
      if (r <= 3 || Math.abs(r - 8) <= 1) teal++;
      else ground++;
    }
  }
  const alpha = (ground + teal) / 16;
  if (alpha === 0) return [0, 0, 0, 0];
  const mix = (i) => Math.round((GROUND[i] * ground + TEAL[i] * teal) / (ground + teal));
  return [mix(0), mix(1), mix(2), Math.round(alpha * 255)];
}

function crc32(buf) {
  let c, crc = 0xffffffff;
  for (const b of buf) {
    c = (crc ^ b) & 0xff;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    crc = (crc >>> 8) ^ c;
  }
  return (crc ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  out.write(type, 4, 'ascii');
  data.copy(out, 8);
  out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
  return out;
}

function png(size) {
  const raw = Buffer.alloc(size * (size * 4 + 1));
  for (let y = 0; y < size; y++) {
    raw[y * (size * 4 + 1)] = 0; // filter: none
    for (let x = 0; x < size; x++) {
      Buffer.from(shade(x, y, size / 32)).copy(raw, y * (size * 4 + 1) + 1 + x * 4);
    }
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(size, 0);
  header.writeUInt32BE(size, 4);
  header.set([8, 6, 0, 0, 0], 8); // 8-bit RGBA
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header), chunk('IDAT', deflateSync(raw, { level: 9 })), chunk('IEND', Buffer.alloc(0)),
  ]);
}

function ico(images) {
  const head = Buffer.alloc(6 + 16 * images.length);
  head.writeUInt16LE(1, 2);
  head.writeUInt16LE(images.length, 4);
  let offset = head.length;
  images.forEach(([size, data], i) => {
    const e = 6 + 16 * i;
    head[e] = size >= 256 ? 0 : size;
    head[e + 1] = size >= 256 ? 0 : size;
    head.writeUInt16LE(1, e + 4);
    head.writeUInt16LE(32, e + 6);
    head.writeUInt32LE(data.length, e + 8);
    head.writeUInt32LE(offset, e + 12);
    offset += data.length;
  });
  return Buffer.concat([head, ...images.map(([, d]) => d)]);
}

function icns(entries) {
  const parts = entries.map(([type, data]) => {
    const h = Buffer.alloc(8);
    h.write(type, 0, 'ascii');
    h.writeUInt32BE(data.length + 8, 4);
    return Buffer.concat([h, data]);
  });
  const h = Buffer.alloc(8);
  h.write('icns', 0, 'ascii');
  h.writeUInt32BE(8 + parts.reduce((n, p) => n + p.length, 0), 4);
  return Buffer.concat([h, ...parts]);
}

const p32 = png(32), p128 = png(128), p256 = png(256);
writeFileSync('32x32.png', p32);
writeFileSync('128x128.png', p128);
writeFileSync('128x128@2x.png', p256);
writeFileSync('icon.ico', ico([[32, p32], [128, p128], [256, p256]]));
writeFileSync('icon.icns', icns([['ic07', p128], ['ic08', p256]]));
