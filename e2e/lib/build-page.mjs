// Builds the documents with test settings (a relay on a test port) into a
// scratch folder, without the build's slow size pass (the host's tests load
// the documents as shipped).
//
// With `shared`, for settings that are the same in every run (no relay on a
// test port), test files share one build: it is kept under the build folder,
// named by the settings and the page's sources, and each caller gets a copy
// of its own to write into.
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { cpSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, renameSync, rmSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { buildDir, repoRoot } from './paths.mjs';
import { scratchDir } from './scratch.mjs';

const web = join(repoRoot, 'web');
const SOURCES = ['src', 'pages', 'build.mjs', 'markup.mjs', 'package-lock.json'];

function digestOf(settings) {
  const hash = createHash('sha256').update(JSON.stringify(settings));
  const add = (path) => {
    if (statSync(path).isDirectory()) for (const name of readdirSync(path).sort()) add(join(path, name));
    else hash.update(`\0${path}\0`).update(readFileSync(path));
  };
  for (const name of SOURCES) add(join(web, name));
  return hash.digest('hex').slice(0, 32);
}

function build(out, args) {
  execFileSync(process.execPath, [join(web, 'build.mjs'), '--out', out, ...args],
    { stdio: ['ignore', 'ignore', 'inherit'] });
}

// `extraArgs` pass further build settings (for example `--site-onion=...`).
export function buildPage({ relayUrl, relayOnion = '', extraArgs = [], shared = false }) {
  const args = ['--fast', `--relay-url=${relayUrl}`, `--relay-onion=${relayOnion}`, ...extraArgs];
  const out = scratchDir('web');
  if (!shared) {
    build(out, args);
    return out;
  }
  const cache = join(buildDir, 'test-pages');
  const kept = join(cache, digestOf(args));
  if (!existsSync(kept)) {
    mkdirSync(cache, { recursive: true });
    const fresh = mkdtempSync(join(cache, 'building-'));
    build(fresh, args);
    // Another test file may have built the same at the same time; either will do.
    try {
      renameSync(fresh, kept);
    } catch {
      rmSync(fresh, { recursive: true, force: true });
    }
  }
  cpSync(kept, out, { recursive: true });
  return out;
}
