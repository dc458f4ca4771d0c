// Sending what is typed in `msg-inp`, and reading a packet pasted into the
// paste overlay (or into the message field, from where it moves there).
import { $, setText } from './dom.js';
import { hidePaste, openPaste } from './tools.js';
import { activeConv } from '../core/conversations.js';
import { decryptPacket, enqueueRead } from '../core/packets.js';
import { messageOf } from '../core/format.js';
import { sendPayload } from '../relay/outbox.js';

export const NOT_A_PACKET = 'Ongeldig pakket — plak de volledige inhoud.';
const MSG_INP_MAX_PX = 128;

export function doEncrypt() {
  const conv = activeConv();
  if (!conv?.sendChainKey) return undefined;
  const inp = $('msg-inp');
  const text = (inp?.value ?? '').trim();
  if (!text) return undefined;
  inp.value = '';
  inp.style.height = 'auto';
  // A failure has already been posted in the conversation.
  return sendPayload(conv, text, 'text').catch(() => {});
}

// Reads in the conversation's one read order, shared with the relay.
export async function doDecrypt() {
  const conv = activeConv();
  if (!conv?.sendChainKey) return;
  const text = ($('paste-ta')?.value ?? '').trim();
  setText('paste-err', '');
  let packet;
  try {
    packet = JSON.parse(text);
  } catch {
    setText('paste-err', NOT_A_PACKET);
    return;
  }
  try {
    await enqueueRead(conv, () => decryptPacket(conv, packet));
    hidePaste();
  } catch (error) {
    setText('paste-err', messageOf(error));
  }
}

export function autoResize(field) {
  field.style.height = 'auto';
  field.style.height = `${Math.min(field.scrollHeight, MSG_INP_MAX_PX)}px`;
}

export function looksLikePacket(text) {
  if (!text.startsWith('{')) return false;
  let p;
  try {
    p = JSON.parse(text);
  } catch {
    return false;
  }
  return !!p && typeof p === 'object' && !!p.v && !!p.iv && !!p.ct && p.seq !== undefined && p.seq !== null;
}

// What is typed grows the field; a packet pasted into it moves to the paste
// overlay and is read there. Any other text stays where it is.
export function typed(field, event) {
  autoResize(field);
  const text = field.value.trim();
  if (event?.inputType !== 'insertFromPaste' || !looksLikePacket(text)) return;
  field.value = '';
  field.style.height = 'auto';
  openPaste(text);
  doDecrypt();
}
