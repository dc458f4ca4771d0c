// Where the relay is: derived once from the two settings after the
// configuration step, fixed for the page's lifetime.

// The relay's HTTP base from its WebSocket endpoint: the first "wss://"
// becomes "https://", then the first "ws://" becomes "http://"; any path stays.
export const httpBase = (endpoint) => endpoint.replace('wss://', 'https://').replace('ws://', 'http://');

export function deriveEndpoints({ relay = '', onion = '', pageHost = '' }) {
  const RELAY_ONION = onion || '';
  let RELAY_CLEAR = relay || '';
  if (!RELAY_CLEAR && (pageHost === 'localhost' || pageHost === '127.0.0.1')) {
    RELAY_CLEAR = 'ws://localhost:8080';
  }
  const USE_ONION = RELAY_ONION !== '' && pageHost.endsWith('.onion');
  const RELAY_WS = USE_ONION ? RELAY_ONION : RELAY_CLEAR;
  const IS_ONION = RELAY_WS.includes('.onion');
  const RELAY_API = IS_ONION || !RELAY_WS ? '' : httpBase(RELAY_WS);
  return Object.freeze({ RELAY_ONION, RELAY_CLEAR, USE_ONION, RELAY_WS, IS_ONION, RELAY_API });
}

// Before the configuration step has finished nothing may reach a relay.
export const NO_ENDPOINTS = deriveEndpoints({});
