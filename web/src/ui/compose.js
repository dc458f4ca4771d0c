// Sending what is typed in `msg-inp`, and reading a packet pasted into the
// paste overlay.
import { $ } from './dom.js';
import { hidePaste } from './tools.js';
import { activeConv } from '../core/conversations.js';
import { decryptPacket, encPayload, enqueueRead } from '../core/packets.js';

export const NOT_A_PACKET = 'Ongeldig pakket — plak de volledige inhoud.';

const messageOf = (error) => (error && typeof error.message === 'string' ? error.message : String(error));

export function doEncrypt() {
  const conv = activeConv();
  if (!conv?.sendChainKey) return undefined;
  const inp = $('msg-inp');
  const text = (inp?.value ?? '').trim();
  if (!text) return undefined;
  inp.value = '';
  inp.style.height = 'auto';
  // A failure has already been posted in the conversation.
  return encPayload(conv, text, 'text').catch(() => {});
}

// Reads in the conversation's one read order, shared with the relay.
export async function doDecrypt() {
  const conv = activeConv();
  if (!conv?.sendChainKey) return;
  const text = ($('paste-ta')?.value ?? '').trim();
  const err = $('paste-err');
  if (err) err.textContent = '';
  let packet;
  try {
    packet = JSON.parse(text);
  } catch {
    if (err) err.textContent = NOT_A_PACKET;
    return;
  }
  try {
    await enqueueRead(conv, () => decryptPacket(conv, packet));
    hidePaste();
  } catch (error) {
    if (err) err.textContent = messageOf(error);
  }
}
