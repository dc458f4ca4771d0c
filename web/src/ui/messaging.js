// Wires the messaging core to the screens and the relay client at start-up:
// the core modules reach the document and the socket only through these links.
import { addMsg, linkFiles, sysMsg } from './messages.js';
import { now } from './overlay.js';
import { updateAudit } from './safety.js';
import { initConnect } from './connect.js';
import { downloadFile, initDrop } from './files-ui.js';
import { convs } from '../core/conversations.js';
import { fmtSize } from '../core/files.js';
import { decryptPacket, enqueueRead, linkPackets } from '../core/packets.js';
import { linkRelayClient } from '../relay/links.js';
import { relaySend } from '../relay/rooms.js';
import { addLedgerEntry, fetchStats } from '../relay/ledger.js';

export function linkMessaging(doc = document) {
  linkPackets({ addMsg, sysMsg, updateAudit, relaySend, addLedgerEntry, fetchStats, now });
  linkFiles({ fmtSize, downloadFile });
  linkRelayClient({
    conversations: () => convs, decryptPacket, enqueueRead, sysMsg,
  });
  initConnect();
  initDrop(doc);
}
