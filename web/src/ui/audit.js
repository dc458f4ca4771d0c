// The audit bar of the shown conversation: key exchange, chain positions,
// authenticated packets, KEM steps, refused replays and the room. Every item
// follows the shown conversation, so the bar never shows the counts or room
// of another one.
import { setText, show } from './dom.js';
import { activeId } from '../core/conversations.js';

const roomLabel = (chatId) => `${String(chatId).slice(0, 8)}…`;

export function updateAudit(conv) {
  if (!conv || conv.id !== activeId) return;
  setText('au-kx', conv.kxType || '—');
  setText('au-rnd', `#${conv.sendSeq || 0}/${conv.recvSeq || 0}`);
  setText('au-tags', conv.tagsCnt || 0);
  setText('au-kem', conv.kemCnt || 0);
  show('au-kem-wrap', conv.kemCnt > 0);
  setText('au-rep', conv.repCnt || 0);
  show('au-rep-wrap', conv.repCnt > 0);
  setText('au-cid', conv.chatId ? roomLabel(conv.chatId) : '—');
  show('au-cid-wrap', !!conv.chatId);
}
