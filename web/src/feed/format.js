// The feed's own figures: ages and the relay's uptime.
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
