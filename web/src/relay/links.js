// The relay client's calls into the messaging core, wired once at start-up
// (linkRelayClient) so this subsystem does not import it directly. A call
// before the wiring is a mistake and throws.
const NAMES = [
  'conversations', // () → the live conversation list
  'decryptPacket', // (conv, packet) → settles when handled
  'enqueueRead', // (conv, task) → per-conversation read order
  'sysMsg', // (conv, text)
];

const unwired = (name) => () => {
  throw new Error(`relay client: ${name} called before linkRelayClient`);
};

export const links = Object.fromEntries(NAMES.map((name) => [name, unwired(name)]));

export function linkRelayClient(partial) {
  for (const [name, fn] of Object.entries(partial)) {
    if (!NAMES.includes(name) || typeof fn !== 'function') throw new TypeError(`relay client: no link ${name}`);
    links[name] = fn;
  }
}
