// The relay's HTTP base from its WebSocket endpoint: the first "wss://"
// becomes "https://", then the first "ws://" becomes "http://"; any path stays.
export function httpBase(endpoint) {
  return endpoint.replace('wss://', 'https://').replace('ws://', 'http://');
}
