// Starting a conversation over with a peer whose side started over (its app
// restarted or its page reloaded): both sides begin again at the first packet
// of the same chains. What had not gone is made again in the new chains and
// waits for the peer; the packets it sent from its new start, kept
// meanwhile, are read; and it is asked to connect again.
import { isLive, renewConversation } from '../core/conversations.js';
import { queueDecrypt, relayJoin, setPeer } from './rooms.js';
import { sendPayload, takeUnsent } from './outbox.js';
import { broadcastConnRequest } from './presence.js';

export async function startOver(conv) {
  await renewConversation(conv);
  if (!isLive(conv)) return;
  conv.peerName = undefined;
  setPeer(conv, 'ask');
  for (const record of takeUnsent(conv)) sendPayload(conv, record.data.payload, record.data.type, record).catch(() => {});
  for (const packet of conv.stash?.splice(0) ?? []) queueDecrypt(conv, packet);
  relayJoin(conv.chatId);
  broadcastConnRequest(conv.address);
}
