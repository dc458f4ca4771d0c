// What the browser tests reach inside the page, in one place: the test build
// puts this object on the window as `kdx` (the page itself never does), so a
// module that moves changes this file, not every test.
import * as conversations from './core/conversations.js';
import { emit } from './core/events.js';
import { addNotice, addRecord, setState } from './core/records.js';
import { relayState } from './relay/socket.js';
import { ledgerAll } from './relay/ledger.js';
import { getMsgsShadow } from './ui/msg-box.js';
import { renderList } from './ui/conv-list.js';
import { showChat } from './ui/router.js';
import { closeApp, openApp, openSidebar } from './ui/overlay.js';
import { exportDocument, hidePaste } from './ui/tools.js';
import { updateAudit } from './ui/audit.js';
import { showToast } from './ui/toast.js';
import { logoDrawn } from './ui/logo.js';

let next = 1;

// A conversation record as the connect screen makes it, but with random
// chain keys and fixed safety numbers instead of a peer.
function makeConv({ name = 'Amice', key = true, connected = true, safetyNums, chatId, kxType } = {}) {
  const bytes = () => crypto.getRandomValues(new Uint8Array(32));
  const conv = conversations.newConv(1700000000000 + next++, name);
  Object.assign(conv, {
    chatId: chatId ?? '0123456789abcdef',
    sendChainKey: key ? bytes() : null,
    recvChainKey: key ? bytes() : null,
    safetyNums: safetyNums ?? ['01234', '56789', '00007', '99999', '12345', '67890', '00000', '31415'],
    connected,
    kxType: kxType ?? 'ECDH P-256 + ML-KEM-768',
    // A stand-in for the peer's P-256 key: its picture.
    peerKey: key ? bytes() : undefined,
  });
  conversations.convs.push(conv);
  emit('conversations');
  return conv.id;
}

export const kdx = Object.freeze({
  // conversations and their records
  makeConv,
  conv: conversations.getConv,
  convs: conversations.convs,
  activeConv: conversations.activeConv,
  get activeId() {
    return conversations.activeId;
  },
  addMsg: (conv, dir, data) => addRecord(conv, dir, data),
  setState,
  sysMsg: addNotice,
  // what is drawn
  shadow: getMsgsShadow,
  renderList,
  showChat,
  updateAudit,
  hidePaste,
  exportDocument,
  showToast,
  openApp,
  closeApp,
  openSidebar,
  logoDrawn,
  // the relay client
  relay: relayState,
  ledgerAll,
});
