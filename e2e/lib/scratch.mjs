// Scratch folders (built pages, host profiles, files to send) that live as
// long as the test process: each run would otherwise leave its folders in
// the temporary directory.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const made = [];

process.on('exit', () => {
  for (const dir of made) rmSync(dir, { recursive: true, force: true });
});

export function scratchDir(name) {
  const dir = mkdtempSync(join(tmpdir(), `kdx-${name}-`));
  made.push(dir);
  return dir;
}
