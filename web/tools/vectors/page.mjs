// The page's modules, imported only after the scripted crypto is in place
// (the engine takes `globalThis.crypto` when it loads).
import { installScriptedCrypto, withScriptedRandom } from './scripted-crypto.mjs';

installScriptedCrypto();

export const engine = await import('../../src/core/engine.js');
export const identity = await import('../../src/core/identity.js');
export const conversations = await import('../../src/core/conversations.js');
export const packets = await import('../../src/core/packets.js');
export const p256 = await import('../../src/core/p256.js');
export const store = await import('../../src/core/store.js');
// The rooms module names this page with random bytes when it loads.
export const rooms = (await withScriptedRandom(undefined, 'page load', () => import('../../src/relay/rooms.js'))).value;
export const socket = await import('../../src/relay/socket.js');
export const presence = await import('../../src/relay/presence.js');
export const outbox = await import('../../src/relay/outbox.js');
