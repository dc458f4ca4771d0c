// What the user can do, in one table. Markup names an intent with
// `data-do="name"`; one listener per event type, on the document, finds the
// nearest element with `data-do` and runs that intent of its event type with
// the element (and the event). The keys below run the same intents. Nothing
// is put on the window.
import { $ } from './dom.js';
import { closeApp, closeSidebar, isSidebarOpen, openApp, openSidebar, toggleLedger } from './overlay.js';
import { cancelConnect, showChat, showWelcome } from './router.js';
import { doConnect, nickToName, showConnect } from './connect.js';
import { doDecrypt, doEncrypt, typed } from './compose.js';
import { handleFiles } from './files-ui.js';
import { cycleDestruct, exportConv, hidePaste, toggleAppMenu, togglePaste } from './tools.js';
import { answerSN, copySN, endConv, hideSN, removeConv, showSN } from './safety.js';
import { copyMyKey, dlPage, regenIdentity, toggleQR } from './identity-card.js';
import { drawnEntry, firstRequest, setRequestsAside } from './relay-view.js';
import { saveRelay, setHide, setNotify } from './settings.js';
import { clearLedgerSearch, filterLedger, loadMoreLedger, onLedgerScroll } from './ledger-view.js';
import { copyOnion } from './landing.js';
import { activeConv } from '../core/conversations.js';
import { addNotice } from '../core/records.js';
import { toggleRelay } from '../relay/connection.js';
import { fetchLedger } from '../relay/ledger.js';
import { answerRequest } from '../relay/presence.js';
import { startOver } from '../relay/restart.js';

export const SCREENSHOT_WARNING = '⚠️ Let op: screenshots zijn niet versleuteld!';

const idOf = (el) => Number(el.dataset.id);

export const INTENTS = Object.freeze({
  click: Object.freeze({
    openApp, closeApp, openSidebar, closeSidebar, toggleLedger, toggleAppMenu,
    showWelcome, showConnect: () => showConnect(), cancelConnect, doConnect,
    showChat: (el) => showChat(idOf(el)),
    removeConv: (el) => removeConv(idOf(el)),
    doEncrypt, doDecrypt, togglePaste, hidePaste,
    pickFile: () => $('file-inp')?.click(),
    cycleDestruct, exportConv, showSN, hideSN, copySN, endConv,
    copyMyKey, toggleQR, regenIdentity, dlPage, copyOnion,
    toggleRelay, fetchLedger, clearLedgerSearch, loadMoreLedger,
    // A row of the online list: the connect screen filled with its address
    // and the nick its key derives.
    quickConnect: (el) => {
      const entry = drawnEntry(el.dataset.id);
      if (entry) showConnect({ address: entry.bundle ?? '', name: entry.nick });
    },
    // The first waiting request: accepted (a conversation made with its
    // address), declined (the requester is told), or put aside.
    acceptRequest: () => {
      const request = firstRequest();
      if (request && showConnect({ address: request.bundle, name: request.nick })) {
        answerRequest(request.id, true);
        doConnect();
      }
    },
    declineRequest: () => answerRequest(firstRequest()?.id, false),
    laterRequest: () => setRequestsAside(true),
    showRequests: () => setRequestsAside(false),
    // The shown conversation started over, as its peer's side did.
    reconnect: () => activeConv() && startOver(activeConv()),
    snSame: () => answerSN(true),
    snDiffer: () => answerSN(false),
    saveRelay,
  }),
  input: Object.freeze({
    typed,
    nickToName,
    filterLedger: (el) => filterLedger(el.value),
  }),
  change: Object.freeze({
    sendFiles: handleFiles,
    setNotify,
    setHide,
  }),
  scroll: Object.freeze({
    ledgerScroll: onLedgerScroll,
  }),
});

function run(type, event) {
  const el = event.target?.closest?.('[data-do]');
  const intent = el && INTENTS[type][el.dataset.do];
  if (intent) intent(el, event);
}

// ---- keys ---------------------------------------------------------------------

const withModifier = (e) => e.ctrlKey || e.metaKey;

// Enter in these fields does what the button beside them does: plain Enter
// sends a message (Shift+Enter breaks the line), Ctrl/Cmd+Enter reads a
// pasted packet or connects.
const ENTER = {
  'msg-inp': ['doEncrypt', (e) => !e.shiftKey],
  'paste-ta': ['doDecrypt', withModifier],
  'peer-key': ['doConnect', withModifier],
  'relay-url': ['saveRelay', () => true],
};

const isScreenshotCombo = (e) =>
  e.metaKey && e.shiftKey && (['3', '4', '5'].includes(e.key) || ['Digit3', 'Digit4', 'Digit5'].includes(e.code));

// Nothing is blocked; the shown conversation (also under the connect
// screen) is told.
function warnScreenshot() {
  const conv = activeConv();
  if (conv) addNotice(conv, SCREENSHOT_WARNING);
}

function onKeyDown(e) {
  const [intent, when] = ENTER[e.target?.id] ?? [];
  if (intent && e.key === 'Enter' && !e.isComposing && when(e)) {
    e.preventDefault();
    INTENTS.click[intent]();
    return;
  }
  if (e.key === 'Escape' && isSidebarOpen()) closeSidebar();
  if (isScreenshotCombo(e)) warnScreenshot();
}

// Many systems hand PrintScreen to the page only on release.
function onKeyUp(e) {
  if (e.key === 'PrintScreen' || e.code === 'PrintScreen') warnScreenshot();
}

export function listen(doc = document) {
  for (const type of ['click', 'input', 'change']) doc.addEventListener(type, (e) => run(type, e));
  // Scrolling does not bubble: it is caught on its way down.
  doc.addEventListener('scroll', (e) => run('scroll', e), { capture: true, passive: true });
  doc.addEventListener('keydown', onKeyDown);
  doc.addEventListener('keyup', onKeyUp);
}
