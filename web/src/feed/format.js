// Formatting of the feed's figures (sizes, clock times, ages, uptime).
export function fmtBytes(n) {
  if (n < 1024) return `${n}B`;
  if (n < 1048576) return `${(n / 1024).toFixed(1)}KB`;
  return `${(n / 1048576).toFixed(1)}MB`;
}

const two = (n) => String(n).padStart(2, '0');

export function fmtTime(ms) {
  const d = new Date(ms);
  return `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
}

export function fmtAge(ms, now = Date.now()) {
  const s = Math.trunc((now - ms) / 1000);
  if (s < 60) return `${s}s`;
  if (s < 3600) return `${Math.trunc(s / 60)}m`;
  return `${Math.trunc(s / 3600)}u`;
}

export function fmtUptime(s) {
  if (s < 3600) return `${Math.trunc(s / 60)}m`;
  return `${Math.trunc(s / 3600)}u ${Math.trunc((s % 3600) / 60)}m`;
}

// "12.345" style thousands for the Dutch locale.
export const fmtCount = (n) => Number(n).toLocaleString('nl-NL');
