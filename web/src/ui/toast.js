// A short notice at the bottom of the window. Toasts are not queued: several
// may lie on top of each other, the newest uppermost.
import { el, fadeOut } from './dom.js';

const TOAST_MS = 3500;
const FADE_MS = 400; // the .toast rule's transition

export function showToast(message, background) {
  const toast = el('div', 'toast', String(message ?? ''));
  // Read out by screen readers without taking the focus.
  toast.setAttribute('role', 'status');
  toast.setAttribute('aria-live', 'polite');
  if (background) toast.style.background = background;
  document.body.appendChild(toast);
  setTimeout(() => fadeOut(toast, FADE_MS), TOAST_MS);
  return toast;
}
