// The activity graph: packets per minute over the last 12 minutes, oldest
// minute on the left.
export const GRAPH_MINUTES = 12;
const GRAPH_HEIGHT = 44;

export function countPerMinute(entries, now = Date.now()) {
  const counts = new Array(GRAPH_MINUTES).fill(0);
  for (const entry of entries) {
    const minute = Math.trunc((now - entry.timestamp) / 60000);
    if (now - entry.timestamp >= 0 && minute < GRAPH_MINUTES) counts[minute]++;
  }
  return counts;
}

// Bar heights left to right (minute 11 .. minute 0) and whether each is lit.
export function barShapes(counts) {
  const max = Math.max(1, ...counts);
  return counts
    .map((count) => ({
      height: Math.max(2, Math.round((count / max) * GRAPH_HEIGHT)),
      active: count > 0,
    }))
    .reverse();
}
