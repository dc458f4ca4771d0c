// The two per-conversation orders that keep each chain consistent: the sends
// of a conversation run one after another, and so do its reads, from the
// relay and from the paste overlay alike.
const readQueues = new Map();
const sendQueues = new Map();
const noop = () => {};

// Runs `task` after every task queued before it for this conversation,
// whatever their outcome; answers the task's own outcome. An entry exists
// only while work is pending.
function enqueue(queues, conv, task) {
  const before = queues.get(conv) ?? Promise.resolve();
  const run = before.then(() => task());
  const settled = run.then(noop, noop);
  queues.set(conv, settled);
  settled.then(() => {
    if (queues.get(conv) === settled) queues.delete(conv);
  });
  return run;
}

export const enqueueRead = (conv, task) => enqueue(readQueues, conv, task);
export const enqueueSend = (conv, task) => enqueue(sendQueues, conv, task);
