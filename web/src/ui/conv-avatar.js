// A conversation's avatar, in the list and the chat header: the peer's own
// picture, drawn from the identity hash of its key (SHA-256 of its raw P-256
// key), so one contact always shows the same one. A box is redrawn only when
// it shows another key, and a picture once drawn is kept by its key.
import { el } from './dom.js';
import { drawFractal, fractalParams } from './fractal.js';
import { b2h, sha256 } from '../core/engine.js';

const AV_PX = 40;
const AV_CACHE_MAX = 16;
const avatarCache = new Map(); // key hex -> drawn canvas
const shownKey = new WeakMap(); // box -> key (or name) it shows

const canvas = () => {
  const cv = el('canvas');
  cv.width = AV_PX;
  cv.height = AV_PX;
  return cv;
};

async function avatarFor(key) {
  const hex = b2h(key);
  let cv = avatarCache.get(hex);
  if (!cv) {
    cv = canvas();
    drawFractal(cv, fractalParams(await sha256(key)));
    if (avatarCache.size >= AV_CACHE_MAX) avatarCache.delete(avatarCache.keys().next().value);
    avatarCache.set(hex, cv);
  }
  return cv;
}

// Without the peer's key: the first letter of the name.
export function fillAvatar(box, conv) {
  const key = conv.peerKey;
  if (!(key instanceof Uint8Array) || !key.length) {
    const letter = String(conv.name ?? '').charAt(0).toUpperCase();
    if (shownKey.get(box) === letter) return;
    shownKey.set(box, letter);
    box.replaceChildren();
    box.textContent = letter;
    return;
  }
  if (shownKey.get(box) === key) return;
  shownKey.set(box, key);
  let cv = box.firstElementChild;
  if (cv?.localName !== 'canvas') {
    cv = canvas();
    box.replaceChildren(cv);
  }
  avatarFor(key).then((src) => {
    // Another key may have been asked for meanwhile.
    if (shownKey.get(box) !== key) return;
    const ctx = cv.getContext('2d');
    ctx?.clearRect(0, 0, AV_PX, AV_PX);
    ctx?.drawImage(src, 0, 0);
  }, () => {});
}
