// Desktop notifications of received messages, while their conversation is
// not on screen or the window is not in front: one per conversation (its
// tag), without its text when the settings say so; a click opens it.
import { prefs } from './settings.js';
import { showChat } from './router.js';
import { activeId } from '../core/conversations.js';

export const HIDDEN_TEXT = 'Nieuw bericht';

export function notifyRecord({ conv, record, gone }) {
  if (gone || record.dir !== 'recv' || !prefs.notify || (conv.id === activeId && document.hasFocus())) return;
  const d = record.data;
  const body = prefs.hide ? HIDDEN_TEXT : d.type === 'file' ? `📎 ${d.meta?.name ?? 'bestand'}` : d.text;
  try {
    if (Notification.permission !== 'granted') return;
    const note = new Notification(conv.name, { body, tag: `kdx-${conv.id}` });
    note.onclick = () => {
      window.focus();
      showChat(conv.id);
    };
  } catch {
    // no notifications here
  }
}
