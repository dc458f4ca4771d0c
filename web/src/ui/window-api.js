// The one place where functions that the markup calls are put on the window.
import { copyMyKey, dlPage, regenIdentity, toggleQR } from './identity-card.js';
import { toggleRelay } from '../relay/connection.js';
import {
  clearLedgerSearch, fetchLedger, filterLedger, loadMoreLedger, onLedgerScroll,
} from '../relay/ledger.js';
import { autoResize, closeApp, closeSidebar, openApp, openSidebar, toggleLedger } from './overlay.js';
import { cancelConnect, showConnect, showWelcome } from './screens.js';
import {
  closeAppMenu, cycleDestruct, exportConv, hidePaste, toggleAppMenu, togglePaste,
} from './tools.js';
import { copySN, endConv, hideSN, showSN } from './safety.js';
import { copyOnion } from './landing.js';
import { doConnect } from './connect.js';
import { doDecrypt, doEncrypt } from './compose.js';
import { handleFiles } from './files-ui.js';

export function attachWindowApi(win) {
  Object.assign(win, { copyMyKey, toggleQR, regenIdentity, dlPage });
  Object.assign(win, {
    toggleRelay, fetchLedger, filterLedger, clearLedgerSearch, loadMoreLedger, onLedgerScroll,
  });
  Object.assign(win, {
    openApp, closeApp, toggleLedger, openSidebar, closeSidebar, autoResize,
    showWelcome, showConnect, cancelConnect,
    cycleDestruct, exportConv, togglePaste, hidePaste, toggleAppMenu, closeAppMenu,
    showSN, hideSN, copySN, endConv, copyOnion,
  });
  Object.assign(win, { doConnect, doEncrypt, doDecrypt, handleFiles });
}
