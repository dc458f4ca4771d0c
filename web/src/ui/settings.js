// The profile's settings, in the sidebar's "⚙ Instellingen": the relay this
// app uses (a choice made here comes before the one the host or the build
// names) and desktop notifications, with or without the message's text.
// Kept in the local store with the identity.
import { $, setText } from './dom.js';
import { IDB } from '../core/store.js';
import { useRelay } from '../relay/client.js';

export const BAD_RELAY = 'Geen geldig ws:// of wss:// adres.';

// relay: '' for the host's or the build's; notify counts only where the
// platform has granted notifications.
export const prefs = { relay: '', notify: true, hide: false };
let configured = '';

// A relay address as the host takes one: ws:// or wss://, a host, an
// optional port, path and query; no user, spaces, quotes, backslashes or "#".
export function validRelay(text) {
  try {
    const url = new URL(text);
    return /^wss?:$/.test(url.protocol) && !!url.hostname && !url.username && !url.password && !/[\s"'\\#]/.test(text);
  } catch {
    return false;
  }
}

const granted = () => globalThis.Notification?.permission === 'granted';
const save = () => IDB?.saveSetting('prefs', { ...prefs });

function showPrefs() {
  const [field, notify, hide] = ['relay-url', 'set-notify', 'set-hide'].map($);
  if (!field) return;
  field.value = prefs.relay;
  notify.checked = prefs.notify && granted();
  hide.checked = prefs.hide;
}

// Reads the settings; answers the relay to use: the one chosen in the app,
// else `fallback` (the host's or the build's).
export async function loadSettings(fallback = '') {
  configured = fallback;
  Object.assign(prefs, await IDB?.loadSetting('prefs'));
  showPrefs();
  return prefs.relay || fallback;
}

// "Opslaan": an address that is valid is kept and used at once; an empty
// field goes back to the host's or the build's relay.
export function saveRelay() {
  const text = $('relay-url').value.trim();
  const ok = !text || validRelay(text);
  setText('relay-err', ok ? '✓ Opgeslagen' : BAD_RELAY);
  if (!ok) return;
  prefs.relay = text;
  save();
  useRelay(text || configured);
}

// Notifications are asked for from this click, where they are not granted yet.
export async function setNotify(box) {
  prefs.notify = box.checked && (granted() || (await globalThis.Notification?.requestPermission()) === 'granted');
  save();
  showPrefs();
}

export function setHide(box) {
  prefs.hide = box.checked;
  save();
}
