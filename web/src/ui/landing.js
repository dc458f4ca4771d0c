// The landing page's few moving parts: the deployment's links, the onion
// card that copies the site's onion address, the endless animations' rest,
// and the offline worker.
import { copyText } from './dom.js';
import { DONATE_URL, DOWNLOAD_BASE, REPO_URL, SITE_ONION } from '../config/build-defaults.js';

// Only web addresses become links; anything else leaves the link inert.
export function webUrl(text) {
  try {
    const u = new URL(String(text));
    return u.protocol === 'https:' || u.protocol === 'http:' ? u.href : '';
  } catch {
    return '';
  }
}

// The onion setting may be given as a bare host or as an address.
export function onionHost(setting) {
  const host = String(setting ?? '').trim().replace(/^[a-z]+:\/\//i, '').replace(/\/.*$/, '').toLowerCase();
  return /^[a-z2-7]{16,56}\.onion$/.test(host) ? host : '';
}

export function initLanding(doc = document, settings = {}) {
  const { repo = REPO_URL, donate = DONATE_URL, downloads = DOWNLOAD_BASE, onion = SITE_ONION } = settings;
  const urls = { repo: webUrl(repo), donate: webUrl(donate) };
  for (const a of doc.querySelectorAll('a[data-link]')) {
    const url = urls[a.dataset.link];
    if (url) a.href = url;
  }
  for (const p of doc.querySelectorAll('[data-text]')) {
    p.textContent = urls[p.dataset.text] || '';
  }
  const base = webUrl(downloads) && String(downloads).replace(/\/+$/, '');
  for (const a of doc.querySelectorAll('a[data-download]')) {
    if (base) a.href = `${base}/${encodeURIComponent(a.dataset.download)}`;
  }
  const host = onionHost(onion);
  const addr = doc.getElementById('onion-addr');
  if (addr) addr.textContent = host || 'Onion-adres volgt binnenkort';
  const caption = doc.getElementById('onion-caption');
  if (caption) caption.style.display = host ? '' : 'none';
  restWhenQuiet(doc.defaultView);
}

// The ticker, the glow and the pulsing dot repaint the window on every frame
// (a whole core without a GPU), even scrolled out of view. So they play while
// someone uses the page and sees them, and hold their frame when scrolled
// away, after a quiet minute or while the page is hidden; any input sets
// them going again at once.
export const QUIET_MS = 60000;
const INPUTS = ['pointermove', 'pointerdown', 'keydown', 'wheel', 'scroll', 'focusin', 'touchstart'];

export function restWhenQuiet(win) {
  const doc = win?.document;
  const landing = doc?.getElementById('landing');
  if (!landing) return;
  let lastInput = 0;
  let timer = 0;
  const settle = () => {
    const left = lastInput + QUIET_MS - Date.now();
    timer = left > 0 && !doc.hidden ? setTimeout(settle, left) : 0;
    landing.classList.toggle('at-rest', !timer);
  };
  const wake = () => {
    lastInput = Date.now();
    if (!timer) settle();
  };
  if (win.IntersectionObserver) {
    const view = new win.IntersectionObserver((seen) => {
      for (const e of seen) e.target.classList.toggle('off-view', !e.isIntersecting);
    });
    for (const el of landing.querySelectorAll('.chain-scroll, .hero-glow, .pulse-badge')) view.observe(el);
  }
  for (const type of INPUTS) win.addEventListener(type, wake, { capture: true, passive: true });
  doc.addEventListener('visibilitychange', () => {
    clearTimeout(timer);
    timer = 0;
    wake();
  });
  wake();
}

export function copyOnion() {
  const host = onionHost(SITE_ONION);
  if (host) copyText(`http://${host}/`);
}

// The worker keeps only its own script. Platforms refuse worker scripts
// from in-memory addresses, so the registration fails and nothing runs;
// offline use comes from the downloadable copy of the page instead.
const WORKER_SOURCE = /* js */ `const CACHE = 'kdx-v3';
self.addEventListener('install', (e) => {
  e.waitUntil(caches.open(CACHE).then((c) => c.add(self.location.href)).then(() => self.skipWaiting()));
});
self.addEventListener('activate', (e) => {
  e.waitUntil(caches.keys().then((keys) => Promise.all(keys.filter((k) => k !== CACHE).map((k) => caches.delete(k)))));
});
self.addEventListener('fetch', (e) => {
  e.respondWith(caches.match(e.request).then((hit) => hit || fetch(e.request)));
});
`;

export function registerOfflineWorker(nav = navigator) {
  try {
    if (!nav.serviceWorker || typeof nav.serviceWorker.register !== 'function') return Promise.resolve(false);
    const url = URL.createObjectURL(new Blob([WORKER_SOURCE], { type: 'application/javascript' }));
    return Promise.resolve(nav.serviceWorker.register(url))
      .then(() => true, () => false)
      .finally(() => URL.revokeObjectURL(url));
  } catch {
    return Promise.resolve(false);
  }
}
