// Every HKDF label the protocol uses: HKDF-SHA-256 with 32 zero bytes of
// salt and the label's UTF-8 bytes as info.
import { engine } from '../page.mjs';
import { hexFor } from '../scripted-crypto.mjs';

const { b2h, h2b, hkdf } = engine;

export const file = 'hkdf_labels.json';

const LABELS = [
  ['keldorix-master-v1', 32, 32, 'master secret from the P-256 shared secret'],
  ['keldorix-chain-A-v2', 32, 32, 'chain A from the master secret'],
  ['keldorix-chain-B-v2', 32, 32, 'chain B from the master secret'],
  ['keldorix-chat-id-v2', 32, 32, 'chat-id key from the master secret'],
  ['keldorix-chat-id-v1', 32, 8, 'chat id (8 bytes) from the chat-id key'],
  ['chain', 32, 32, 'next chain key of a plain step'],
  ['kem-ratchet', 64, 32, 'next chain key of a KEM step (chain key ‖ KEM secret)'],
  ['msg', 32, 32, 'message key from a chain key'],
];

export async function run(type, inputs) {
  const okm = await hkdf(h2b(inputs.ikm), inputs.info, inputs.length);
  return { result: 'valid', outputs: { okm: b2h(okm) } };
}

export const spec = {
  algorithm: 'KELDORIX-HKDF-LABELS',
  header: [
    'HKDF-SHA-256 under each label of the protocol: salt 32 zero bytes, info the label as UTF-8, length in bytes.',
  ],
  notes: { Label: { bugType: 'FUNCTIONALITY', description: 'A label of the protocol, spelled exactly.' } },
  groups: [
    {
      type: 'HkdfLabel',
      note: 'inputs: ikm (hex), info (the label), length; outputs: okm (hex)',
      cases: LABELS.flatMap(([info, ikmBytes, length, what]) =>
        [1, 2].map((n) => ({
          comment: `${what} (${n})`,
          flags: ['Label'],
          inputs: { ikm: hexFor(`hkdf/${info}/${n}`, ikmBytes), info, length },
        }))),
    },
  ],
};
