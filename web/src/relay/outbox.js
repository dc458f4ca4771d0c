// Sending a conversation's message or file: the packet made in core goes out
// in the conversation's room while the relay is on, and an own packet that
// went is filed in the ledger under its room's digest.
import { encPayload, ledgerHash } from '../core/packets.js';
import { relaySend } from './rooms.js';
import { addLedgerEntry, fetchStats } from './ledger.js';

// Answers what encPayload answers; rejects as it does.
export async function sendPayload(conv, payload, type = 'text') {
  const sent = await encPayload(conv, payload, type, (packet) => relaySend(conv, packet));
  if (sent.relayed) {
    addLedgerEntry({ h: await ledgerHash(conv.chatId), s: sent.packet.seq, b: sent.pkt.length, t: Date.now() }, conv.chatId);
    fetchStats();
  }
  return sent;
}
