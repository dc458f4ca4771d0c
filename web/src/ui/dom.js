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
