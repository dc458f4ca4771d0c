// What a client says in the presence room: the join, its announcement and a
// connection request, as the page's own code sends them (its clock fixed at
// inputs.now); which announcements a client takes, and as whom; and the
// joins of a conversation's room under the page's name, '?' and '!'.
import { engine, identity, presence, rooms, socket } from '../page.mjs';
import { hexFor, withScriptedRandom } from '../scripted-crypto.mjs';
import { buildParty, freshPage } from '../parties.mjs';

export const file = 'relay_messages.json';

// Runs `send` with the page's identity made from the inputs, its socket open
// and its clock at `now`; answers the frames it sent. A connection request's
// retries are timers: only the first send is taken.
async function framesOf(inputs, send) {
  freshPage();
  const random = `${inputs.scalar}${inputs.seed}${'00'.repeat(12)}`;
  await withScriptedRandom(random, 'relay-messages', () => identity.buildIdentity());
  const frames = [];
  socket.relayState.relayOn = true;
  socket.relayState.relayWS = { readyState: globalThis.WebSocket?.OPEN ?? 1, send: (text) => frames.push(text) };
  if (typeof globalThis.WebSocket === 'undefined') globalThis.WebSocket = { OPEN: 1 };
  const realNow = Date.now;
  const realTimeout = globalThis.setTimeout;
  const timers = [];
  Date.now = () => inputs.now;
  globalThis.setTimeout = (fn, ms) => timers.push({ fn, ms });
  try {
    send();
    const first = timers.find((t) => t.ms === 0);
    if (first) await first.fn();
  } finally {
    Date.now = realNow;
    globalThis.setTimeout = realTimeout;
    identity.forgetIdentity();
    socket.relayState.relayWS = null;
    socket.relayState.relayOn = false;
  }
  return frames;
}

// The frames the page sends for `steps` on one room: 'join' (its own
// conversation's room), 'preJoin' (a request seen, not yet answered),
// 'decline' (that request declined).
function roomFrames({ room, steps }) {
  const frames = [];
  if (typeof globalThis.WebSocket === 'undefined') globalThis.WebSocket = { OPEN: 1 };
  socket.relayState.relayOn = true;
  socket.relayState.relayWS = { readyState: globalThis.WebSocket.OPEN, send: (text) => frames.push(text) };
  const act = { join: rooms.relayJoin, preJoin: rooms.preJoinRoom, decline: (r) => rooms.releasePreJoin(r, true) };
  try {
    for (const step of steps) act[step](room);
  } finally {
    socket.relayState.relayWS = null;
    socket.relayState.relayOn = false;
    rooms.releaseAllPreJoins();
  }
  return frames;
}

export async function run(type, inputs) {
  if (type === 'RoomJoin') {
    freshPage();
    return { result: 'valid', outputs: { pageName: rooms.PAGE_NAME, frames: roomFrames(inputs) } };
  }
  if (type === 'Announcement') {
    const [join, announcement] = await framesOf(inputs, () => presence.broadcastPresence());
    return { result: 'valid', outputs: { join, announcement } };
  }
  if (type === 'ConnectionRequest') {
    const [request] = await framesOf(inputs, () => presence.broadcastConnRequest(inputs.peerBundle));
    return { result: 'valid', outputs: { request } };
  }
  if (type === 'Sender') {
    freshPage();
    presence.presenceMap.clear();
    await presence.handlePresence(inputs.payload);
    const entry = [...presence.presenceMap.values()][0];
    presence.presenceMap.clear();
    if (!entry) return { result: 'invalid', error: 'ignored' };
    return { result: 'valid', outputs: { id: entry.id, nick: entry.nick, avatarHint: entry.avatarHint } };
  }
  throw new Error(`unknown test type ${type}`);
}

const ME = { scalar: hexFor('relay/scalar/me', 32), seed: hexFor('relay/seed/me', 64) };
const PEER = await buildParty(hexFor('relay/scalar/peer', 32), hexFor('relay/seed/peer', 64));
const PEER_HINT = identity.avatarHint(PEER.myIdentityHash);
const NOW = 1765886400000;
const announce = (over = {}) => ({
  pType: 'presence', nick: 'Stil_Vos10', bundle: PEER.myBundle, avatarHint: PEER_HINT, ts: NOW, ...over,
});
const ROOM = 'af9c68614d2b025c';
const OFF_CURVE = JSON.stringify({ ...JSON.parse(PEER.myBundle), ecdh: `${JSON.parse(PEER.myBundle).ecdh.slice(0, 128)}00` });

export const spec = {
  algorithm: 'KELDORIX-RELAY-MESSAGES',
  header: [
    'Presence-room messages as the page sends them, its clock at inputs.now: the join of "__presence__", the announcement, and the first send of a connection request (the same payload goes again after 2 s and 5 s).',
    'RoomJoin tests: the frames the page sends on a conversation\'s room for inputs.steps ("join": its own conversation, "preJoin": a request seen and not yet answered, "decline": that request declined). Its own rooms it joins under its page name (outputs.pageName: 8 hex digits drawn once per page load, here from the script); a pre-join under "?"; a declined request it joins once more under "!" and leaves.',
    'Sender tests: an announcement\'s payload and whether a client takes it (valid: the entry it keeps, named by the nick the key derives) or ignores it (invalid, error "ignored": no text is shown).',
  ],
  notes: {
    Ignored: { bugType: 'MODIFIED_PARAMETER', description: 'The announcement does not prove its key: it is ignored.' },
  },
  groups: [
    {
      type: 'Announcement',
      note: 'inputs: scalar, seed, now; outputs: join, announcement (exact texts)',
      cases: [{ comment: 'announcement of an identity with ML-KEM', inputs: { ...ME, now: NOW } }],
    },
    {
      type: 'ConnectionRequest',
      note: 'inputs: scalar, seed, peerBundle, now; outputs: request (exact text)',
      cases: [{ comment: 'request to connect back', inputs: { ...ME, peerBundle: PEER.myBundle, now: NOW } }],
    },
    {
      type: 'Sender',
      note: 'inputs: payload; outputs: id (hex of the identity hash), nick (derived), avatarHint',
      cases: [
        { comment: 'a valid announcement under a nick that is not the key\'s', inputs: { payload: announce() } },
        { comment: 'avatar hint of another key', flags: ['Ignored'], inputs: { payload: announce({ avatarHint: '00'.repeat(8) }) } },
        { comment: 'bundle key off the curve', flags: ['Ignored'], inputs: { payload: announce({ bundle: OFF_CURVE }) } },
        { comment: 'nick with a character outside the nick rules', flags: ['Ignored'], inputs: { payload: announce({ nick: 'a<b' }) } },
        { comment: 'bundle missing', flags: ['Ignored'], inputs: { payload: announce({ bundle: undefined }) } },
      ],
    },
    {
      type: 'RoomJoin',
      note: 'inputs: room, steps; outputs: pageName, frames (exact texts)',
      cases: [
        { comment: 'an own conversation\'s room: joined under the page name', inputs: { room: ROOM, steps: ['join'] } },
        { comment: 'a request seen: its room pre-joined under "?"', inputs: { room: ROOM, steps: ['preJoin'] } },
        { comment: 'a request declined: "!" then leave', inputs: { room: ROOM, steps: ['preJoin', 'decline'] } },
        { comment: 'a request accepted: the pre-join left, the room joined under the page name', inputs: { room: ROOM, steps: ['preJoin', 'join'] } },
      ],
    },
  ],
};
