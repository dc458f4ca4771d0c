// The peers' keys the user has checked with the safety numbers, remembered in
// the local store with the name the conversation had then: a key verified
// once stays verified, and a conversation under a verified name with another
// key is a key that changed. A change is told on 'conversation'.
import { b2h } from './engine.js';
import { IDB } from './store.js';
import { emit } from './events.js';
import { convs } from './conversations.js';

const verified = new Map(); // key hex → name

// Conversations made before the store answered are told again.
export async function loadVerified() {
  for (const [key, name] of (await IDB?.loadSetting('verified')) ?? []) verified.set(key, name);
  for (const conv of convs) emit('conversation', conv);
}

const keyOf = (conv) => (conv.peerKey ? b2h(conv.peerKey) : '');

export const isVerified = (conv) => verified.has(keyOf(conv));

export function setVerified(conv, yes) {
  const key = keyOf(conv);
  if (!key) return;
  if (yes) verified.set(key, conv.name);
  else verified.delete(key);
  IDB?.saveSetting('verified', [...verified]);
  emit('conversation', conv);
}

// Another key was verified under this conversation's name.
export const keyChanged = (conv) => !isVerified(conv) && [...verified.values()].includes(conv.name);
