// A file travels whole, as the plaintext of one packet: a small JSON object
// with its name, media type, size and content in base64. What is here needs
// no document; reading, sending and saving live with the screens (ui/files-ui.js).

export const MAX_FILE_BYTES = 10 * 1024 * 1024;
// Files taken from one selection or drop; the rest are ignored.
export const MAX_FILES = 5;

export const READ_FAILED = 'Bestand lezen mislukt';
export const MISSING_DATA = '⚠️ Bestandsdata ontbreekt — ontvang het bestand opnieuw.';
export const DEFAULT_MIME = 'application/octet-stream';

export const tooBigText = (name) => `⛔ ${name} is te groot (max 10 MB)`;

// Members in this order: name, mime, size, data.
export const filePayload = (file, data) => ({
  name: file.name,
  mime: file.type || DEFAULT_MIME,
  size: file.size,
  data,
});

export function base64Part(dataUrl) {
  const comma = dataUrl.indexOf(',');
  return comma < 0 ? dataUrl : dataUrl.slice(comma + 1);
}

// Reading fills the first 80 % of the bar.
export const readPercent = (loaded, total) => Math.min(80, Math.round((loaded / total) * 80));

export const firstFiles = (list) => Array.from(list ?? []).slice(0, MAX_FILES);

// The media type comes from the peer and goes into a data URL: anything but
// a plain type/subtype (a comma would start the content early, a semicolon
// add parameters) is saved as bytes.
const MIME = /^[A-Za-z0-9][A-Za-z0-9!#$&^_.+-]*\/[A-Za-z0-9][A-Za-z0-9!#$&^_.+-]*$/;

export function downloadParts(meta) {
  const mime = typeof meta?.mime === 'string' && MIME.test(meta.mime) ? meta.mime : DEFAULT_MIME;
  const name = typeof meta?.name === 'string' && meta.name ? meta.name : 'bestand';
  return { href: `data:${mime};base64,${meta.data}`, name };
}
