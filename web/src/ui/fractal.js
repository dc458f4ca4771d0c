// Hash-derived Mandelbrot avatars: the same bytes always give the same
// picture. Also paints the animated logo from fixed parameters.

// Centre (real, imaginary) and scale of twenty regions worth looking at.
export const MB_REGIONS = Object.freeze([
  [-0.7269, 0.1889, 0.022], [-0.5252, 0.5252, 0.016], [0.285, 0.01, 0.038], [-0.7453, 0.1127, 0.007],
  [-0.1256, 0.644, 0.012], [-1.7548, 0.0001, 0.009], [-0.8, 0.156, 0.028], [-0.4244, 0.3578, 0.011],
  [0.0, 0.618, 0.045], [-0.589, -0.425, 0.014], [-1.315, 0.074, 0.007], [-0.598, 0.663, 0.006],
  [0.4295, 0.1658, 0.019], [-0.778, 0.134, 0.009], [-0.234, -0.827, 0.013], [-1.4012, 0.0, 0.011],
  [-0.1011, 0.9532, 0.008], [0.369, 0.67, 0.015], [-0.865, 0.232, 0.01], [-0.689, -0.278, 0.017],
].map((r) => Object.freeze(r)));

export const MB_PAL = Object.freeze([
  [0, 212, 180], [0, 122, 255], [180, 0, 255], [255, 107, 53], [34, 197, 94],
  [255, 200, 0], [0, 180, 255], [200, 0, 120], [120, 200, 0], [0, 255, 200],
  [255, 60, 120], [60, 120, 255], [255, 160, 0], [0, 255, 100], [180, 60, 255],
].map((c) => Object.freeze(c)));

// The logo's fixed parameters.
export const LP = Object.freeze({
  cx: -0.7435, cy: 0.1314, zoom: 0.0045,
  pal: Object.freeze([0, 210, 180]), pal2: Object.freeze([20, 120, 255]),
  mix: 0.35, maxIt: 120, bright: 1.1,
});

// The page background, for points inside the set.
const INSIDE = [15, 23, 42];

// Bytes 0..11 of h become the drawing parameters; later bytes are unused.
export function fractalParams(h) {
  const [bx, by, sc] = MB_REGIONS[h[0] % 20];
  const dx = ((h[1] * 256 + h[2]) / 65535 - 0.5) * sc * 2.4;
  const dy = ((h[3] * 256 + h[4]) / 65535 - 0.5) * sc * 2.4;
  return {
    cx: bx + dx,
    cy: by + dy,
    zoom: sc * (0.35 + (h[5] / 255) * 0.65),
    pal: MB_PAL[h[6] % 15],
    maxIt: 32 + ((h[7] * 256 + h[8]) % 128),
    bright: 0.7 + (h[9] / 255) * 0.6,
    pal2: MB_PAL[h[10] % 15],
    mix: h[11] / 255,
  };
}

// A peer's avatar hint: the first 8 bytes of its identity hash in hex. The
// rest of the 32 bytes stay zero, so region, offsets, zoom and base colour
// match the peer's own avatar.
export function hintParams(hint) {
  const h = new Uint8Array(32);
  const s = typeof hint === 'string' ? hint.replace(/\s+/g, '') : '';
  for (let i = 0; i < 8 && 2 * i + 1 < s.length; i++) {
    const pair = s.slice(2 * i, 2 * i + 2);
    h[i] = /^[0-9a-fA-F]{2}$/.test(pair) ? parseInt(pair, 16) : 0;
  }
  return fractalParams(h);
}

// Fills the canvas at its own pixel size in one putImageData.
export function drawFractal(cv, p) {
  if (!cv || !p) return;
  const W = cv.width;
  const H = cv.height;
  if (!W || !H) return;
  const ctx = cv.getContext('2d');
  if (!ctx) return;
  const img = ctx.createImageData(W, H);
  const data = img.data;

  const a = H / W;
  const left = p.cx - p.zoom;
  const spanX = 2 * p.zoom;
  const low = p.cy - p.zoom * a;
  const spanY = 2 * p.zoom * a;
  const maxIt = p.maxIt;
  const bright = p.bright ?? 1;
  const pal2 = p.pal2 ?? p.pal;
  const mix = p.mix ?? 0;
  const cr = p.pal[0] * (1 - mix) + pal2[0] * mix;
  const cg = p.pal[1] * (1 - mix) + pal2[1] * mix;
  const cb = p.pal[2] * (1 - mix) + pal2[2] * mix;
  // Rounded here, halves up: the image buffer itself would round halves to even.
  const channel = (v) => Math.min(255, Math.round(v));

  let o = 0;
  for (let py = 0; py < H; py++) {
    const im = low + (py / H) * spanY;
    for (let px = 0; px < W; px++) {
      const re = left + (px / W) * spanX;
      let x = 0;
      let y = 0;
      let n = 0;
      while (x * x + y * y < 4 && n < maxIt) {
        const nx = x * x - y * y + re;
        y = 2 * x * y + im;
        x = nx;
        n++;
      }
      if (n >= maxIt) {
        data[o] = INSIDE[0];
        data[o + 1] = INSIDE[1];
        data[o + 2] = INSIDE[2];
      } else {
        const t = n / maxIt;
        data[o] = channel(cr * t * bright);
        data[o + 1] = channel(cg * t * (1 - 0.3 * t) * bright);
        data[o + 2] = channel(cb * t * (1 - 0.2 * t) * bright);
      }
      data[o + 3] = 255;
      o += 4;
    }
  }
  ctx.putImageData(img, 0, 0);
}
