// A QR code for the identity card. It carries the address's QR form, one
// decimal number (see keysAsNumber), in numeric mode: 10 bits for every 3
// digits, so the whole bundle with its ML-KEM key fits in version 29.
// Error correction level M; any version from 1 to 40. Kept to what the card
// needs, so the page stays small.

// Level M, per version: error-correction codewords per block, and blocks.
const EC_PER_BLOCK = [0, 10, 16, 26, 18, 24, 16, 18, 22, 22, 26, 30, 22, 22, 24, 24, 28, 28, 26, 26, 26, 26, 28, 28, 28,
  28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28];
const BLOCKS = [0, 1, 1, 1, 2, 2, 4, 4, 4, 5, 5, 5, 8, 9, 9, 10, 10, 11, 13, 14, 16, 17, 17, 18, 20, 21, 23, 25, 26, 28, 29,
  31, 33, 35, 37, 38, 40, 43, 45, 47, 49];

// Codewords of a version: its modules less the fixed patterns, by eight.
function capacity(version) {
  let modules = (16 * version + 128) * version + 64;
  if (version > 1) {
    const n = Math.floor(version / 7) + 2;
    modules -= (25 * n - 10) * n - 55;
    if (version > 6) modules -= 36;
  }
  return modules >> 3;
}

// Centres of the alignment patterns along each axis.
function alignment(version) {
  if (version === 1) return [];
  const n = Math.floor(version / 7) + 2;
  const step = version === 32 ? 26 : Math.ceil((version * 4 + 4) / (n * 2 - 2)) * 2;
  const out = [6];
  for (let at = version * 4 + 10; out.length < n; at -= step) out.splice(1, 0, at);
  return out;
}

// Multiplication in GF(2^8) modulo x^8 + x^4 + x^3 + x^2 + 1.
function gfMul(x, y) {
  let z = 0;
  for (let i = 7; i >= 0; i--) {
    z = (z << 1) ^ ((z >>> 7) * 0x11d);
    z ^= ((y >>> i) & 1) * x;
  }
  return z;
}

function rsDivisor(degree) {
  const poly = new Array(degree).fill(0);
  poly[degree - 1] = 1;
  let root = 1;
  for (let i = 0; i < degree; i++) {
    for (let j = 0; j < degree; j++) {
      poly[j] = gfMul(poly[j], root) ^ (j + 1 < degree ? poly[j + 1] : 0);
    }
    root = gfMul(root, 2);
  }
  return poly;
}

function rsRemainder(data, divisor) {
  const rem = new Array(divisor.length).fill(0);
  for (const b of data) {
    const factor = b ^ rem.shift();
    rem.push(0);
    divisor.forEach((d, i) => { rem[i] ^= gfMul(d, factor); });
  }
  return rem;
}

// Appends `value` to `bits` as `n` bits, the highest first.
function putBits(bits, value, n) {
  for (let i = n - 1; i >= 0; i--) bits.push((value >>> i) & 1);
}

const countBits = (version) => (version < 10 ? 10 : version < 27 ? 12 : 14);

// Bits of the numeric segment: mode, digit count, then groups of three
// digits in 10 bits (a last group of two in 7, of one in 4).
function segmentBits(digits, version) {
  const bits = [];
  putBits(bits, 1, 4);
  putBits(bits, digits.length, countBits(version));
  for (let i = 0; i < digits.length; i += 3) {
    const group = digits.slice(i, i + 3);
    putBits(bits, Number(group), group.length * 3 + 1);
  }
  return bits;
}

// The data and error-correction codewords, interleaved block by block.
function codewords(bits, version) {
  const total = capacity(version);
  const ecLen = EC_PER_BLOCK[version];
  const blocks = BLOCKS[version];
  const dataLen = total - ecLen * blocks;
  putBits(bits, 0, Math.min(4, dataLen * 8 - bits.length));
  putBits(bits, 0, (8 - (bits.length % 8)) % 8);
  const data = [];
  for (let i = 0; i < bits.length; i += 8) data.push(parseInt(bits.slice(i, i + 8).join(''), 2));
  for (let pad = 0xec; data.length < dataLen; pad ^= 0xec ^ 0x11) data.push(pad);

  // The first blocks are one codeword shorter when the data does not divide evenly.
  const short = Math.floor(total / blocks) - ecLen;
  const longFrom = blocks - (total % blocks);
  const divisor = rsDivisor(ecLen);
  const parts = [];
  for (let b = 0, at = 0; b < blocks; b++) {
    const part = data.slice(at, (at += short + (b >= longFrom ? 1 : 0)));
    parts.push([part, rsRemainder(part, divisor)]);
  }
  const out = [];
  for (let i = 0; i <= short; i++) for (const [d] of parts) if (i < d.length) out.push(d[i]);
  for (let i = 0; i < ecLen; i++) for (const [, e] of parts) out.push(e[i]);
  return out;
}

const MASKS = [
  (x, y) => (x + y) % 2 === 0,
  (x, y) => y % 2 === 0,
  (x) => x % 3 === 0,
  (x, y) => (x + y) % 3 === 0,
  (x, y) => (Math.floor(x / 3) + Math.floor(y / 2)) % 2 === 0,
  (x, y) => ((x * y) % 2) + ((x * y) % 3) === 0,
  (x, y) => (((x * y) % 2) + ((x * y) % 3)) % 2 === 0,
  (x, y) => (((x + y) % 2) + ((x * y) % 3)) % 2 === 0,
];

function bch(value, poly, polyBits) {
  let rem = value;
  for (let i = 0; i < polyBits; i++) rem = (rem << 1) ^ ((rem >>> (polyBits - 1)) * poly);
  return (value << polyBits) | rem;
}

function build(version, words, mask) {
  const size = version * 4 + 17;
  const dark = Array.from({ length: size }, () => new Array(size).fill(false));
  const fixed = Array.from({ length: size }, () => new Array(size).fill(false));
  const set = (x, y, on) => {
    dark[y][x] = on;
    fixed[y][x] = true;
  };
  for (let i = 0; i < size; i++) {
    set(6, i, i % 2 === 0);
    set(i, 6, i % 2 === 0);
  }
  for (const [cx, cy] of [[3, 3], [size - 4, 3], [3, size - 4]]) {
    for (let dy = -4; dy <= 4; dy++) {
      for (let dx = -4; dx <= 4; dx++) {
        const x = cx + dx;
        const y = cy + dy;
        const d = Math.max(Math.abs(dx), Math.abs(dy));
        if (x >= 0 && y >= 0 && x < size && y < size) set(x, y, d !== 2 && d !== 4);
      }
    }
  }
  const align = alignment(version);
  const last = align.length - 1;
  align.forEach((ay, i) => align.forEach((ax, j) => {
    if ((i === 0 && j === 0) || (i === 0 && j === last) || (i === last && j === 0)) return;
    for (let dy = -2; dy <= 2; dy++) {
      for (let dx = -2; dx <= 2; dx++) set(ax + dx, ay + dy, Math.max(Math.abs(dx), Math.abs(dy)) !== 1);
    }
  }));

  // Format bits: level M is 00.
  const format = bch(mask, 0x537, 10) ^ 0x5412;
  const fbit = (i) => ((format >>> i) & 1) === 1;
  for (let i = 0; i <= 5; i++) set(8, i, fbit(i));
  set(8, 7, fbit(6));
  set(8, 8, fbit(7));
  set(7, 8, fbit(8));
  for (let i = 9; i < 15; i++) set(14 - i, 8, fbit(i));
  for (let i = 0; i < 8; i++) set(size - 1 - i, 8, fbit(i));
  for (let i = 8; i < 15; i++) set(8, size - 15 + i, fbit(i));
  set(8, size - 8, true);
  if (version >= 7) {
    const vbits = bch(version, 0x1f25, 12);
    for (let i = 0; i < 18; i++) {
      const on = ((vbits >>> i) & 1) === 1;
      const a = size - 11 + (i % 3);
      const b = Math.floor(i / 3);
      set(a, b, on);
      set(b, a, on);
    }
  }

  const apply = MASKS[mask];
  let bit = 0;
  for (let right = size - 1; right >= 1; right -= 2) {
    if (right === 6) right = 5;
    for (let v = 0; v < size; v++) {
      for (let j = 0; j < 2; j++) {
        const x = right - j;
        const y = ((right + 1) & 2) === 0 ? size - 1 - v : v;
        if (fixed[y][x]) continue;
        const on = bit < words.length * 8 && ((words[bit >>> 3] >>> (7 - (bit & 7))) & 1) === 1;
        bit++;
        dark[y][x] = on !== apply(x, y);
      }
    }
  }
  return dark;
}

// The usual penalty: long runs, finder-like stretches, 2 × 2 blocks and an
// uneven share of dark modules each make a mask worse.
function penalty(dark) {
  const n = dark.length;
  let score = 0;
  let count = 0;
  for (let i = 0; i < n; i++) {
    for (const line of [dark[i], dark.map((row) => row[i])]) {
      const s = line.map(Number).join('');
      for (const run of s.match(/0{5,}|1{5,}/g) ?? []) score += run.length - 2;
      score += 40 * (s.match(/(?=00001011101|10111010000)/g)?.length ?? 0);
    }
    for (let j = 0; j < n; j++) {
      const d = dark[i][j];
      count += d;
      if (i && j && d === dark[i - 1][j] && d === dark[i][j - 1] && d === dark[i - 1][j - 1]) score += 3;
    }
  }
  return score + 10 * Math.floor(Math.abs((count * 100) / (n * n) - 50) / 5);
}

// The modules of the code for a text of decimal digits, dark as true, row
// by row; throws when it is no such text or does not fit.
export function qrModules(digits) {
  if (!/^\d+$/.test(digits)) throw new Error('a QR code of digits only');
  let version = 1;
  const fits = (v) => segmentBits(digits, v).length <= (capacity(v) - EC_PER_BLOCK[v] * BLOCKS[v]) * 8;
  while (version < 40 && !fits(version)) version++;
  if (!fits(version)) throw new Error('too long for a QR code');
  const words = codewords(segmentBits(digits, version), version);
  let best = null;
  let bestScore = Infinity;
  for (let mask = 0; mask < 8; mask++) {
    const dark = build(version, words, mask);
    const score = penalty(dark);
    if (score < bestScore) {
      best = dark;
      bestScore = score;
    }
  }
  return best;
}
