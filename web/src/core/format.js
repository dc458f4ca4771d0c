// How figures are written for people: sizes, clock times and counts, in the
// page, the ledger and the relay feed alike; and the text of an error.

export function fmtBytes(n) {
  if (n < 1024) return `${n}B`;
  if (n < 1048576) return `${(n / 1024).toFixed(1)}KB`;
  return `${(n / 1048576).toFixed(1)}MB`;
}

const two = (n) => String(n).padStart(2, '0');

// Local time of day, "HH:MM:SS".
export function fmtTime(ms) {
  const d = new Date(ms);
  return `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
}

// Local time of day, 24-hour "HH:MM": the time stamp of a message record.
export const now = (date = new Date()) =>
  date.toLocaleTimeString('nl-NL', { hour: '2-digit', minute: '2-digit', hour12: false });

// "12.345" style thousands for the Dutch locale.
export const fmtCount = (n) => Number(n).toLocaleString('nl-NL');

// The text a failure carries for the person: its message, or the thrown value.
export const messageOf = (error) => (error && typeof error.message === 'string' ? error.message : String(error));
