// What the relay client has drawn, registered by the interface at start-up
// (this subsystem draws nothing itself). Drawing before the registration is
// a wiring mistake and throws.
const NEEDED = ['status', 'toast', 'configTip', 'presenceChanged', 'presenceCleared', 'incomingRequest'];

let view = null;

// status(state): 'on' | 'con' | 'err' | 'off'
// toast(text, sub, background)
// configTip(): no relay configured
// presenceChanged(): the online list changed (drawn when it suits the view)
// presenceCleared(): the online list emptied with the socket
// incomingRequest(nick, bundle, avatarHint, onDecline)
export function setRelayView(next) {
  const missing = NEEDED.filter((name) => typeof next?.[name] !== 'function');
  if (missing.length) throw new TypeError(`relay view without ${missing.join(', ')}`);
  view = next;
}

export function relayView() {
  if (!view) throw new Error('relay view not registered (registerRelayView at start-up)');
  return view;
}
