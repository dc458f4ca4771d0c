// The vector files the page reproduces, one per group, in the order they
// are written. Runs in Node and in a browser.
import * as hkdfLabels from './groups/hkdf-labels.mjs';
import * as aead from './groups/aead.mjs';
import * as chain from './groups/chain.mjs';
import * as mlkem from './groups/mlkem.mjs';
import * as identity from './groups/identity.mjs';
import * as conversation from './groups/conversation.mjs';
import * as packets from './groups/packets.mjs';
import * as transcripts from './groups/transcripts.mjs';
import * as relayMessages from './groups/relay-messages.mjs';

// Reproduced by the page's test and by the C++ test.
export const GROUPS = [hkdfLabels, aead, mlkem, chain, identity, conversation, packets, transcripts, relayMessages];

// Files the page's own test does not reproduce, and why (written by
// host-groups.mjs, reproduced by the C++ test only).
export const SKIPPED_ON_THE_PAGE = {
  'bridge_commands.json': 'the host\'s bridge commands: the page calls none of them, and their refusal texts are the host\'s',
};
