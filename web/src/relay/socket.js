// The relay socket and its state: the endpoints, the socket, whether it is
// open and whether the user wants it. Every part of the relay client reads
// it here; connection.js alone opens, closes and so changes it.
import { NO_ENDPOINTS } from '../config/endpoints.js';

export const relayState = {
  endpoints: NO_ENDPOINTS,
  relayWS: null,
  relayOn: false,
  relayWant: false,
};

export const socketIsOpen = () =>
  !!relayState.relayWS && relayState.relayWS.readyState === WebSocket.OPEN;

// One frame out; throws when there is no socket to take it.
export function sendFrame(message) {
  relayState.relayWS.send(JSON.stringify(message));
}
