// Small helpers for drawing. Element ids are the contract between markup
// and script; every text is set as text, never parsed as markup.
export const $ = (id) => document.getElementById(id);

const nodeOf = (target) => (typeof target === 'string' ? $(target) : target);

// A new element with its classes and, when given, its text.
export function el(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

// A button that acts through script alone: it never submits a form.
export function button(className, text) {
  const node = el('button', className, text);
  node.type = 'button';
  return node;
}

// Puts `text` on the clipboard where there is one; a refusal is ignored.
export function copyText(text) {
  try {
    navigator.clipboard.writeText(text).catch(() => {});
  } catch {
    // no clipboard: nothing to do
  }
}

// Shows `text` on `node`, and `back` again after `ms` when given; each call
// ends the wait of the one before.
const flashTimers = new WeakMap();
export function flashText(node, text, back, ms) {
  node.textContent = text;
  clearTimeout(flashTimers.get(node));
  if (ms) flashTimers.set(node, setTimeout(() => { node.textContent = back; }, ms));
}

// Marks an element as carrying out intent `name` (ui/intents.js) when used;
// `id` says on what.
export function intent(node, name, id) {
  node.dataset.do = name;
  if (id !== undefined) node.dataset.id = id;
  return node;
}

// Writes a text (an element or its id) only where it differs from what shows.
export function setText(target, text) {
  const node = nodeOf(target);
  const value = String(text);
  if (node && node.textContent !== value) node.textContent = value;
}

// Shows an element (or its id) with `display`, or hides it.
export function show(target, visible, display = '') {
  const node = nodeOf(target);
  if (node) node.style.display = visible ? display : 'none';
}

// Fades a node to transparent (over its own transition) and removes it
// `ms` later.
export function fadeOut(node, ms) {
  node.style.opacity = '0';
  setTimeout(() => node.remove(), ms);
}

// Saves `href` as a file named `name` through a hidden link, which is
// returned for the caller to remove.
export function clickDownload(href, name) {
  const a = el('a');
  a.href = href;
  a.download = name;
  a.style.display = 'none';
  document.body.appendChild(a);
  a.click();
  return a;
}

// Saves `text` as a file; the object URL lives long enough for the download
// to start.
export function saveText(text, type, name) {
  const url = URL.createObjectURL(new Blob([text], { type }));
  clickDownload(url, name).remove();
  setTimeout(() => URL.revokeObjectURL(url), 5000);
}
