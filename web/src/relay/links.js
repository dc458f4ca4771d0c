// The relay client's calls into the messaging core and the screens, wired
// once at start-up so this subsystem does not import them directly.
const noop = () => {};

export const links = {
  conversations: () => [], // the live conversation list
  decryptPacket: async () => {}, // (conv, packet) → settles when handled
  enqueueRead: (conv, task) => Promise.resolve().then(task), // per-conversation read order
  sysMsg: noop, // (conv, text)
  showConnect: noop, // () → false when the connect screen refuses
  doConnect: noop, // () starts a connection from the connect screen's fields
};

export function linkRelayClient(partial) {
  Object.assign(links, partial);
}
