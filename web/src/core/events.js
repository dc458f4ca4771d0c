// News going up the layers. Calls go down as imports; what a lower layer has
// to tell a higher one (core and relay to the screens) is emitted on one of
// the topics below, and whoever draws it listens. No topic outside this list
// exists: naming another one throws at once.
//
//   conversations  ()                  the list of conversations changed (one made or ended)
//   conversation   (conv)              a conversation's own state changed: counters,
//                                      key-exchange label, self-destruct setting
//   record         ({conv, record, gone}) a message record joined conv.msgs, or
//                                      (gone) its self-destruct timer took it out
//   state          ({conv, record})    a sent message's way out changed: waiting,
//                                      sent to the relay, or failed (record.data.state)
//   peer           (conv)              what the relay room says of the peer changed
//                                      (conv.peer: asked, here, gone, anew, declined)
//   relay          (state)             the relay connection: 'con' | 'on' | 'err' |
//                                      'off', or 'none' when no relay is configured
//   presence       (cleared)           the online list changed; true when it
//                                      emptied with the socket
//   requests       (list)              the connection requests waiting for an
//                                      answer changed, oldest first: {id, nick,
//                                      bundle, avatarHint}
//   ledger         (entry | null)      an own packet's entry was added, or (null)
//                                      the ledger was read again from the relay
//   stats          ({online, messages, chats}) the relay's counts
//   online         (n)                 sockets open at the relay, from its frames
export const TOPICS = Object.freeze([
  'conversations', 'conversation', 'record', 'state', 'peer', 'relay', 'presence', 'requests', 'ledger', 'stats',
  'online',
]);

const listeners = new Map(TOPICS.map((topic) => [topic, []]));

function listenersOf(topic) {
  const list = listeners.get(topic);
  if (!list) throw new TypeError(`no topic ${topic}`);
  return list;
}

export function on(topic, listener) {
  listenersOf(topic).push(listener);
}

// Synchronous, in the order the listeners were added (which is the drawing
// order). A listener that throws is reported and skipped: the emitter and
// the listeners after it go on.
export function emit(topic, data) {
  for (const listener of listenersOf(topic)) {
    try {
      listener(data);
    } catch (error) {
      if (typeof reportError === 'function') reportError(error);
      else console.error(error);
    }
  }
}
