// A chain from one starting key over positions 0–24: the key of each
// position, its message key, and KEM secrets entering at 8 and 16.
import { engine } from '../page.mjs';
import { hexFor } from '../scripted-crypto.mjs';

const { b2h, h2b, ratchet } = engine;

export const file = 'chain.json';

export async function run(type, inputs) {
  let ck = h2b(inputs.chainKey);
  const steps = [];
  for (let seq = 0; seq < inputs.positions; seq++) {
    const kemHex = inputs.kemSecrets[String(seq)];
    const chainKey = b2h(ck);
    const { nextCK, msgKey } = await ratchet(ck, kemHex ? h2b(kemHex) : undefined);
    steps.push({ seq, chainKey, messageKey: b2h(msgKey), kem: !!kemHex });
    ck = nextCK;
  }
  return { result: 'valid', outputs: { steps, after: b2h(ck) } };
}

const kem = (label) => ({ 8: hexFor(`${label}/8`, 32), 16: hexFor(`${label}/16`, 32) });

export const spec = {
  algorithm: 'KELDORIX-CHAIN',
  header: [
    'The chain step: message key = HKDF(ck, "msg"); next key = HKDF(ck, "chain"), or HKDF(ck ‖ s, "kem-ratchet") when the packet at that position carries a KEM step with secret s.',
    'steps[n].chainKey is the key of position n (the packet with seq n); "after" is the key of the position past the last.',
  ],
  notes: {
    KemStep: { bugType: 'FUNCTIONALITY', description: 'KEM secrets enter the step past positions 8 and 16; the message keys of 8 and 16 do not depend on them.' },
  },
  groups: [
    {
      type: 'Chain',
      note: 'inputs: chainKey (hex), kemSecrets (position → hex), positions; outputs: steps[], after',
      cases: [
        { comment: 'plain chain, positions 0–24', inputs: { chainKey: hexFor('chain/plain', 32), kemSecrets: {}, positions: 25 } },
        { comment: 'KEM secrets at 8 and 16', flags: ['KemStep'], inputs: { chainKey: hexFor('chain/kem', 32), kemSecrets: kem('chain/kem'), positions: 25 } },
        { comment: 'same start as the plain chain, KEM secrets at 8 and 16: equal up to position 8, apart from 9', flags: ['KemStep'], inputs: { chainKey: hexFor('chain/plain', 32), kemSecrets: kem('chain/plain-kem'), positions: 25 } },
      ],
    },
  ],
};
