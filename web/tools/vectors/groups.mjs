// The vector files, one per group, in the order they are written.
import * as hkdfLabels from './groups/hkdf-labels.mjs';
import * as aead from './groups/aead.mjs';
import * as chain from './groups/chain.mjs';
import * as mlkem from './groups/mlkem.mjs';
import * as identity from './groups/identity.mjs';
import * as conversation from './groups/conversation.mjs';
import * as packets from './groups/packets.mjs';
import * as transcripts from './groups/transcripts.mjs';
import * as relayMessages from './groups/relay-messages.mjs';
import * as bridgeCommands from './groups/bridge-commands.mjs';

// Reproduced by the page's test and by the C++ test.
export const GROUPS = [hkdfLabels, aead, mlkem, chain, identity, conversation, packets, transcripts, relayMessages];

// Written like the others, reproduced by the C++ test only.
export const HOST_GROUPS = [bridgeCommands];

// Files the page's own test does not reproduce, and why.
export const SKIPPED_ON_THE_PAGE = {
  [bridgeCommands.file]: 'the host\'s bridge commands: the page calls none of them, and their refusal texts are the host\'s',
};
