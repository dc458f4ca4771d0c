// The one place where functions that the markup calls are put on the window.
import { copyMyKey, dlPage, regenIdentity, toggleQR } from './identity-card.js';

export function attachWindowApi(win) {
  Object.assign(win, { copyMyKey, toggleQR, regenIdentity, dlPage });
}
