// Element by id; ids are the contract between markup and script.
export const $ = (id) => document.getElementById(id);

// A new element with its classes and, when given, its text (set as text,
// never parsed as markup).
export function el(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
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
