// Builds the documents with test settings (a relay on a test port) into a
// scratch folder, without the build's slow size pass (the host's tests load
// the documents as shipped).
import { execFileSync } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { repoRoot } from './paths.mjs';

// `extraArgs` pass further build settings (for example `--site-onion=...`).
export function buildPage({ relayUrl, relayOnion = '', extraArgs = [] }) {
  const out = mkdtempSync(join(tmpdir(), 'kdx-web-'));
  execFileSync(process.execPath, [join(repoRoot, 'web', 'build.mjs'), '--out', out,
    '--fast', `--relay-url=${relayUrl}`, `--relay-onion=${relayOnion}`, ...extraArgs], { stdio: ['ignore', 'ignore', 'inherit'] });
  return out;
}
