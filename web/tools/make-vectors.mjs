#!/usr/bin/env node
// Writes the protocol's test vectors (vectors/protocol/*.json) from the
// page's own code, with scripted randomness: a second run writes the same
// bytes. With --check, writes nothing and fails when a committed file
// differs from a fresh generation.
//
//   node web/tools/make-vectors.mjs            regenerate
//   node web/tools/make-vectors.mjs --check    compare only
import { readFile, writeFile, mkdir } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
import path from 'node:path';
import { GROUPS } from './vectors/groups.mjs';
import { HOST_GROUPS } from './vectors/host-groups.mjs';
import { buildFile, fileText } from './vectors/vector-file.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const args = process.argv.slice(2);
const check = args.includes('--check');
const outIndex = args.indexOf('--out');
const outDir = outIndex >= 0 ? path.resolve(args[outIndex + 1]) : path.join(root, 'vectors/protocol');

async function generate(group) {
  return fileText(await buildFile({
    ...group.spec,
    groups: group.spec.groups.map((g) => ({
      ...g,
      make: async (spec, tcId) => {
        const outcome = await group.run(g.type, spec.inputs, `${group.file}/${tcId}`);
        return { inputs: spec.inputs, ...outcome };
      },
    })),
  }));
}

let stale = 0;
if (!check) await mkdir(outDir, { recursive: true });
for (const group of [...GROUPS, ...HOST_GROUPS]) {
  const text = await generate(group);
  const target = path.join(outDir, group.file);
  if (check) {
    const committed = await readFile(target, 'utf8').catch(() => null);
    if (committed !== text) {
      stale += 1;
      console.error(`${path.relative(root, target)} differs from a fresh generation`);
    }
  } else {
    await writeFile(target, text);
    console.log(`wrote ${path.relative(root, target)}`);
  }
}
if (check) {
  if (stale) {
    console.error('regenerate with: node web/tools/make-vectors.mjs');
    process.exit(1);
  }
  console.log(`${GROUPS.length + HOST_GROUPS.length} vector files equal a fresh generation`);
}
