// The vector files, one per group, in the order they are written.
import * as hkdfLabels from './groups/hkdf-labels.mjs';
import * as aead from './groups/aead.mjs';
import * as chain from './groups/chain.mjs';
import * as identity from './groups/identity.mjs';

export const GROUPS = [hkdfLabels, aead, chain, identity];

// Files the page's own test does not reproduce, and why.
export const SKIPPED_ON_THE_PAGE = {};
