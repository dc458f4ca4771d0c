// A short notice at the bottom of the window. Toasts are not queued: several
// may lie on top of each other, the newest uppermost.
import { el, fadeOut } from './dom.js';

const TOAST_MS = 3500;
const FADE_MS = 400;

export function showToast(message, background) {
  const toast = el('div', '', String(message ?? ''));
  // Read out by screen readers without taking the focus.
  toast.setAttribute('role', 'status');
  toast.setAttribute('aria-live', 'polite');
  toast.style.cssText =
    'position:fixed;bottom:20px;left:50%;transform:translateX(-50%);z-index:99999;' +
    `background:${background || '#1e293b'};border:1px solid #334155;color:#e2e8f0;font-size:14px;` +
    'font-family:Inter,sans-serif;padding:12px 20px;border-radius:12px;box-shadow:0 8px 32px rgba(0,0,0,.5);' +
    `white-space:nowrap;transition:opacity ${FADE_MS / 1000}s`;
  document.body.appendChild(toast);
  setTimeout(() => fadeOut(toast, FADE_MS), TOAST_MS);
  return toast;
}
