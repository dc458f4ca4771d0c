// Where the build put what the tests drive; KELDORIX_BUILD_DIR overrides.
import { existsSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { join, resolve } from 'node:path';

export const repoRoot = resolve(fileURLToPath(new URL('../..', import.meta.url)));
export const buildDir = resolve(process.env.KELDORIX_BUILD_DIR || join(repoRoot, 'build'));
export const webDir = join(buildDir, 'web');
export const hostBinary = join(buildDir, 'host', 'keldorix');
export const relayBinary = join(buildDir, 'relay', 'keldorix-relay');

export function requireBuilt(path) {
  if (!existsSync(path)) throw new Error(`${path} is missing: build the project first`);
  return path;
}
export const closeWindowTool = join(buildDir, 'e2e', 'x11-close-window');
