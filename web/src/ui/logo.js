// The animated logo: a slow drift through the logo's region of the set,
// drawn on every display frame onto whichever logo canvases exist.
import { LP, drawFractal } from './fractal.js';

export const LOGO_CANVASES = Object.freeze(['hero-cv', 'hero-main-cv', 'app-logo-cv', 'wl-cv']);

export function logoFrame(phase) {
  return {
    ...LP,
    cx: -0.7435 + Math.sin(0.5 * phase) * 0.0008,
    cy: 0.1314 + Math.cos(0.7 * phase) * 0.0006,
    zoom: 0.0045 * (1 + Math.sin(0.3 * phase) * 0.06),
  };
}

// Canvases are looked up each frame, so ones added to the page later are
// picked up too. Runs for the life of the page.
export function startLogo(win) {
  const doc = win.document;
  let phase = 0;
  const frame = () => {
    phase += 0.0015;
    const p = logoFrame(phase);
    for (const id of LOGO_CANVASES) drawFractal(doc.getElementById(id), p);
    win.requestAnimationFrame(frame);
  };
  frame();
}
