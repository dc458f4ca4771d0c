// The one place where functions that the markup calls are put on the window.
import { copyMyKey, dlPage, regenIdentity, toggleQR } from './identity-card.js';
import { toggleRelay } from '../relay/connection.js';
import {
  clearLedgerSearch, fetchLedger, filterLedger, loadMoreLedger, onLedgerScroll,
} from '../relay/ledger.js';

export function attachWindowApi(win) {
  Object.assign(win, { copyMyKey, toggleQR, regenIdentity, dlPage });
  Object.assign(win, {
    toggleRelay, fetchLedger, filterLedger, clearLedgerSearch, loadMoreLedger, onLedgerScroll,
  });
}
