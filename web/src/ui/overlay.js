// The application overlay over the landing page: opening and closing it,
// the sidebar on narrow windows, the ledger column, and the extension hint
// shown the first time it opens in a session. Whether each is open is kept
// here, never read back from the page.
import { $, button, el, fadeOut, show } from './dom.js';
import { showToast } from './toast.js';
import { autoStartRelay } from '../relay/connection.js';
import { relayState } from '../relay/socket.js';
import { fetchLedger } from '../relay/ledger.js';

export const RELAY_START_MS = 300;
export const EXT_HINT_MS = 1200;
export const TIP_SHOW_MS = 8000;
const TIP_FADE_MS = 500;
const EXT_FLAG = 'kdx-ext-checked';

let appOpen = false;
let sidebarOpen = false;
let ledgerShown = false;

export const isAppOpen = () => appOpen;
export const isSidebarOpen = () => sidebarOpen;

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
  const wasOpen = appOpen;
  const fromLanding = !!$('landing')?.contains(document.activeElement);
  appOpen = true;
  show(app, true, 'flex');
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
  appOpen = false;
  show('app', false);
  coverLanding(false);
}

export function toggleLedger() {
  const col = $('ledger-col');
  if (!col) return;
  ledgerShown = !ledgerShown;
  show(col, ledgerShown, 'flex');
  const btn = $('ledger-btn');
  if (btn) {
    btn.style.borderColor = ledgerShown ? '#14b8a666' : '';
    btn.setAttribute('aria-pressed', String(ledgerShown));
  }
  if (ledgerShown && relayState.relayOn) fetchLedger();
}

function slideSidebar(open) {
  const panel = $('sidebar-panel');
  const shade = $('mob-ov');
  if (!panel || !shade) return null;
  sidebarOpen = open;
  panel.style.transform = open ? 'translateX(0)' : '';
  panel.classList.toggle('open', open);
  show(shade, open, 'block');
  return panel;
}

// On wide windows the shade stays hidden by its classes, and the focus
// stays where it was.
export function openSidebar() {
  const panel = slideSidebar(true);
  if (panel && $('mob-ov').offsetParent !== null) panel.querySelector('button')?.focus({ preventScroll: true });
}

export const closeSidebar = () => slideSidebar(false);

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
    showToast('⚠️ Browser-extensie gedetecteerd — gebruik incognito voor maximale veiligheid.', '#7c2d12');
  } else if (!navigator.webdriver) {
    showIncognitoTip();
  }
}

export function showIncognitoTip() {
  const box = el('div');
  box.id = 'incognito-hint';
  box.setAttribute('role', 'note');
  const close = button('', '✕');
  close.setAttribute('aria-label', 'Tip sluiten');
  close.addEventListener('click', () => box.remove());
  const bold = el('b', '', 'Tip voor maximale veiligheid:');
  box.append(close, '🔒 ', bold, el('br'),
    'Gebruik incognito-modus en schakel extensies uit. Browser-extensies kunnen DOM-toegang hebben vóór encryptie.');
  document.body.appendChild(box);
  setTimeout(() => fadeOut(box, TIP_FADE_MS), TIP_SHOW_MS);
  return box;
}
