// The profile's settings, in the sidebar's "⚙ Instellingen": the relay this
// app uses (a choice made here comes before the one the host or the build
// names) and desktop notifications, with or without the message's text.
// Kept in the local store with the identity.
import { $, setText } from './dom.js';
import { IDB } from '../core/store.js';
import { useRelay } from '../relay/client.js';

export const BAD_RELAY = 'Geen geldig ws:// of wss:// adres.';

// What the notifications may do; `notify` counts only where the platform
// has granted them.
export const prefs = { notify: true, hide: false };
let configured = '';

// A relay address as the host takes one: ws:// or wss://, a host, an
// optional port, path and query; no spaces, quotes, backslashes or "#".
export function validRelay(text) {
  if (!/^wss?:\/\/[^\s/?#"'\\]+([/?][^\s#"'\\]*)?$/.test(text)) return false;
  try {
    const url = new URL(text);
    return !!url.hostname && !url.username && !url.password;
  } catch {
    return false;
  }
}

const granted = () => typeof Notification !== 'undefined' && Notification.permission === 'granted';

function showPrefs(relay) {
  const field = $('relay-url');
  if (field && relay !== undefined) field.value = relay;
  const notify = $('set-notify');
  if (notify) notify.checked = prefs.notify && granted();
  const hide = $('set-hide');
  if (hide) hide.checked = prefs.hide;
}

// Reads the settings; answers the relay to use: the one chosen in the app,
// else `fallback` (the host's or the build's).
export async function loadSettings(fallback = '') {
  configured = fallback;
  const [relay, notify, hide] = await Promise.all(['relay', 'notify', 'hide'].map((k) => IDB?.loadSetting(k)));
  Object.assign(prefs, { notify: notify ?? true, hide: !!hide });
  showPrefs(relay ?? '');
  return relay || fallback;
}

// "Opslaan": an address that is valid is kept and used at once; an empty
// field goes back to the host's or the build's relay.
export function saveRelay() {
  const text = ($('relay-url')?.value ?? '').trim();
  const ok = !text || validRelay(text);
  setText('relay-err', ok ? '' : BAD_RELAY);
  if (!ok) return false;
  IDB?.saveSetting('relay', text);
  useRelay(text || configured);
  setText('relay-err', '✓ Opgeslagen');
  return true;
}

// Notifications are asked for from this click, where they are not granted yet.
export async function setNotify(box) {
  prefs.notify = box.checked;
  if (box.checked && !granted() && typeof Notification !== 'undefined') {
    prefs.notify = (await Notification.requestPermission()) === 'granted';
  }
  IDB?.saveSetting('notify', prefs.notify);
  showPrefs();
}

export function setHide(box) {
  prefs.hide = box.checked;
  IDB?.saveSetting('hide', prefs.hide);
}
