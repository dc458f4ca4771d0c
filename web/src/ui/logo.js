// The animated logo: a slow drift through the logo's region of the set.
// The drift moves a pixel about every three seconds, so one frame a second
// looks the same as sixty (each frame repaints the window, which costs about
// as much as drawing the set); only canvases on screen are drawn, nothing
// runs while the page is hidden, and a still logo is drawn for people who
// ask for reduced motion.
import { LP, drawFractal } from './fractal.js';

export const LOGO_CANVASES = Object.freeze(['hero-cv', 'hero-main-cv', 'app-logo-cv', 'wl-cv']);
// Phase per millisecond: 0.0015 per frame at 60 frames a second.
export const PHASE_PER_MS = 0.0015 * 60 / 1000;
export const LOGO_FRAME_MS = 1000;

export function logoFrame(phase) {
  return {
    ...LP,
    cx: -0.7435 + Math.sin(0.5 * phase) * 0.0008,
    cy: 0.1314 + Math.cos(0.7 * phase) * 0.0006,
    zoom: 0.0045 * (1 + Math.sin(0.3 * phase) * 0.06),
  };
}

// On screen: laid out, inside the viewport, and not under an inert part
// (the landing page while the app covers it).
function onScreen(cv, win) {
  if (!cv || !cv.isConnected || cv.closest('[inert]')) return false;
  const r = cv.getBoundingClientRect();
  return r.width > 0 && r.height > 0 && r.bottom > 0 && r.right > 0 &&
    r.top < win.innerHeight && r.left < win.innerWidth;
}

// Frames drawn per canvas id since start-up: what the page spends on the logo.
export const logoDrawn = Object.fromEntries(LOGO_CANVASES.map((id) => [id, 0]));

// Returns `stop`, which ends the loop.
export function startLogo(win) {
  const doc = win.document;
  const t0 = win.performance.now();
  const drawn = logoDrawn;
  const still = win.matchMedia?.('(prefers-reduced-motion: reduce)');
  let timer = 0;
  let stopped = false;

  const paint = (phase, all) => {
    const p = logoFrame(phase);
    for (const id of LOGO_CANVASES) {
      const cv = doc.getElementById(id);
      if (!cv || !(all || onScreen(cv, win))) continue;
      drawFractal(cv, p);
      drawn[id]++;
    }
  };
  const schedule = () => {
    clearTimeout(timer);
    timer = 0;
    if (stopped || doc.hidden || still?.matches) return;
    timer = setTimeout(() => win.requestAnimationFrame(tick), LOGO_FRAME_MS);
  };
  const tick = () => {
    if (stopped || doc.hidden || still?.matches) return;
    paint((win.performance.now() - t0) * PHASE_PER_MS, false);
    schedule();
  };

  // Every canvas gets its first picture at once, so one shown later is
  // never blank; the still logo is that same first picture.
  paint(0, true);
  doc.addEventListener('visibilitychange', schedule);
  still?.addEventListener?.('change', () => (still.matches ? paint(0, true) : schedule()));
  schedule();
  return () => { stopped = true; clearTimeout(timer); };
}
