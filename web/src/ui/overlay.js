// The application overlay over the landing page: opening and closing it,
// the sidebar on narrow windows, the ledger column, the keyboard shortcuts,
// and the extension hint shown the first time it opens in a session.
import { $, el } from './dom.js';
import { showToast } from './toast.js';
import { sysMsg } from './messages.js';
import { activeConv } from '../core/conversations.js';
import { autoStartRelay, relayState } from '../relay/connection.js';
import { fetchLedger } from '../relay/ledger.js';

export const RELAY_START_MS = 300;
export const EXT_HINT_MS = 1200;
export const TIP_SHOW_MS = 8000;
const TIP_FADE_MS = 500;
const MSG_INP_MAX_PX = 128;
const EXT_FLAG = 'kdx-ext-checked';
export const SCREENSHOT_WARNING = '⚠️ Let op: screenshots zijn niet versleuteld!';

export const relayIsOn = () => relayState.relayOn;

// Local time of day, 24-hour "HH:MM".
export function now(date = new Date()) {
  return date.toLocaleTimeString('nl-NL', { hour: '2-digit', minute: '2-digit', hour12: false });
}

export function autoResize(el) {
  if (!el) return;
  el.style.height = 'auto';
  el.style.height = `${Math.min(el.scrollHeight, MSG_INP_MAX_PX)}px`;
}

// The landing page under the overlay is inert: Tab does not walk into it,
// screen readers leave it out, and it does not scroll behind the overlay.
function coverLanding(covered) {
  const landing = $('landing');
  if (landing) landing.inert = covered;
  document.documentElement.style.overflow = covered ? 'hidden' : '';
  document.body.style.overflow = covered ? 'hidden' : '';
}

export function openApp() {
  const app = $('app');
  const wasOpen = app?.style.display === 'flex';
  const fromLanding = !!$('landing')?.contains(document.activeElement);
  if (app) app.style.display = 'flex';
  coverLanding(true);
  // Keyboard users land in the app, not on the now inert button they used.
  if (app && !wasOpen && fromLanding) {
    [...app.querySelectorAll('button')].find((b) => b.offsetParent !== null)?.focus({ preventScroll: true });
  }
  // Nothing happens while the relay is already wanted, and a connection that
  // is opening or open is never doubled.
  autoStartRelay(RELAY_START_MS);
  scheduleExtensionHint();
}

// Only hides: the relay, conversations and timers go on as they were.
export function closeApp() {
  const app = $('app');
  if (app) app.style.display = 'none';
  coverLanding(false);
}

export function toggleLedger() {
  const col = $('ledger-col');
  if (!col) return;
  const show = col.style.display === 'none' || col.style.display === '';
  col.style.display = show ? 'flex' : 'none';
  const btn = $('ledger-btn');
  if (btn) {
    btn.style.borderColor = show ? 'rgba(20,184,166,.4)' : '';
    btn.setAttribute('aria-pressed', String(show));
  }
  if (show && relayIsOn()) fetchLedger();
}

export function openSidebar() {
  const panel = $('sidebar-panel');
  const shade = $('mob-ov');
  if (!panel || !shade) return;
  panel.style.transform = 'translateX(0)';
  panel.classList.add('open');
  shade.style.display = 'block';
  if (shade.offsetParent !== null) panel.querySelector('button')?.focus({ preventScroll: true });
}

export function closeSidebar() {
  const panel = $('sidebar-panel');
  const shade = $('mob-ov');
  if (!panel || !shade) return;
  panel.style.transform = '';
  panel.classList.remove('open');
  shade.style.display = 'none';
}

// ---- extension hint ---------------------------------------------------------

let hintChecked = false; // stands in for session storage where that is refused

function firstOpenThisSession() {
  try {
    if (sessionStorage.getItem(EXT_FLAG)) return false;
    sessionStorage.setItem(EXT_FLAG, '1');
    return true;
  } catch {
    if (hintChecked) return false;
    hintChecked = true;
    return true;
  }
}

function scheduleExtensionHint() {
  if (!firstOpenThisSession()) return;
  setTimeout(extensionHint, EXT_HINT_MS);
}

// Traces that some extensions leave in the pages they reach.
export function extensionTouched(doc = document, win = window) {
  const root = doc.documentElement;
  return root.hasAttribute('data-extension') || root.hasAttribute('data-grammarly') ||
    !!doc.querySelector('[data-extension-id]') || typeof win.__parcel_require__ !== 'undefined';
}

// Inside the desktop host there are no extensions and no incognito mode.
const inHost = () => !!window.__KELDORIX__;

function extensionHint() {
  if (inHost()) return;
  if (extensionTouched()) {
    showToast('⚠️ Browser-extensie gedetecteerd — gebruik incognito voor maximale veiligheid.', null, '#7c2d12');
  } else if (!navigator.webdriver) {
    showIncognitoTip();
  }
}

export function showIncognitoTip() {
  const box = el('div');
  box.id = 'incognito-hint';
  box.setAttribute('role', 'note');
  box.style.cssText =
    'position:fixed;bottom:16px;right:16px;max-width:260px;z-index:9999;background:#0f172a;' +
    'border:1px solid #1e293b;border-radius:12px;padding:10px 14px;font-size:11px;color:#94a3b8;' +
    `line-height:1.5;transition:opacity ${TIP_FADE_MS / 1000}s`;
  const close = el('button');
  close.type = 'button';
  close.textContent = '✕';
  close.setAttribute('aria-label', 'Tip sluiten');
  close.style.cssText = 'float:right;color:#94a3b8;cursor:pointer;margin-left:8px';
  close.addEventListener('click', () => box.remove());
  const bold = el('b', '', 'Tip voor maximale veiligheid:');
  bold.style.color = '#cbd5e1';
  box.append(close, '🔒 ', bold, el('br'),
    'Gebruik incognito-modus en schakel extensies uit. Browser-extensies kunnen DOM-toegang hebben vóór encryptie.');
  document.body.appendChild(box);
  setTimeout(() => {
    box.style.opacity = '0';
    setTimeout(() => box.remove(), TIP_FADE_MS);
  }, TIP_SHOW_MS);
  return box;
}

// ---- keyboard -------------------------------------------------------------

// The keys call the same handlers as the buttons beside them in the markup,
// which come from the messaging modules through the window.
const callPage = (name) => {
  const fn = window[name];
  if (typeof fn === 'function') fn();
};

const isScreenshotCombo = (e) =>
  e.metaKey && e.shiftKey && (['3', '4', '5'].includes(e.key) || ['Digit3', 'Digit4', 'Digit5'].includes(e.code));

function warnScreenshot() {
  const conv = activeConv();
  if (conv) sysMsg(conv, SCREENSHOT_WARNING);
}

function onKeyDown(e) {
  const id = e.target?.id;
  if (e.key === 'Enter' && !e.isComposing) {
    if (id === 'msg-inp' && !e.shiftKey) {
      e.preventDefault();
      callPage('doEncrypt');
      return;
    }
    if ((e.ctrlKey || e.metaKey) && id === 'paste-ta') {
      e.preventDefault();
      callPage('doDecrypt');
      return;
    }
    if ((e.ctrlKey || e.metaKey) && id === 'peer-key') {
      e.preventDefault();
      callPage('doConnect');
      return;
    }
  }
  if (e.key === 'Escape' && $('mob-ov')?.style.display === 'block') closeSidebar();
  if (isScreenshotCombo(e)) warnScreenshot();
}

// Many systems hand PrintScreen to the page only on release.
function onKeyUp(e) {
  if (e.key === 'PrintScreen' || e.code === 'PrintScreen') warnScreenshot();
}

export function initKeys(doc = document) {
  doc.addEventListener('keydown', onKeyDown);
  doc.addEventListener('keyup', onKeyUp);
}
