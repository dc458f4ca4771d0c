// The two guards that run once when the page's script loads.
import {
  hkdf, sha256, ratchet, aesEnc, aesDec, safetyNums, pad32, unpad32, chatIdFrom,
} from './engine.js';

// Framed, the page sends the top window to its own address; when the browser
// refuses that, it shows nothing at all. Answers true when the page is framed,
// so start-up goes no further.
export function frameGuard(win) {
  let framed;
  try {
    framed = win.top !== win.self;
  } catch {
    framed = true;
  }
  if (!framed) return false;
  try {
    win.top.location.href = win.location.href;
  } catch {
    if (win.document.body) win.document.body.replaceChildren();
  }
  return true;
}

// The engine operations that must stay ours. The ML-KEM wrappers are left out
// because their implementation may arrive later.
export const FIXED_OPERATIONS = Object.freeze({
  hkdf, sha256, ratchet, aesEnc, aesDec, safetyNums, pad32, unpad32, chatIdFrom,
});

// Published on the window as constants: no later script can assign, redefine
// or delete them, nor hang properties on the functions themselves.
export function fixEngine(win) {
  for (const [name, fn] of Object.entries(FIXED_OPERATIONS)) {
    Object.defineProperty(win, name, {
      value: Object.freeze(fn),
      writable: false,
      configurable: false,
      enumerable: true,
    });
  }
}
