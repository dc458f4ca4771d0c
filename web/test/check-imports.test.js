// The layering check itself: a copy of the page's sources passes, and each
// kind of fault put into a copy fails it, named.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { cpSync, mkdtempSync, rmSync, appendFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

const web = fileURLToPath(new URL('..', import.meta.url));
const check = (dir) => spawnSync(process.execPath, [join(web, 'check-imports.mjs'), dir], { encoding: 'utf8' });

test('the sources pass; a fault put into a copy fails it', async (t) => {
  const cases = [
    ['an upward import', 'core/records.js', "import { showToast } from '../ui/toast.js';\n",
      /core\/records\.js:\d+: core imports ui\/toast\.js of ui, a higher layer/],
    ['a circle', 'core/format.js', "import { addRecord } from './records.js';\n",
      /import circle: core\/format\.js → core\/records\.js → core\/format\.js\n/],
    ['the document below ui', 'relay/ledger.js', "export const title = () => document.title;\n",
      /relay\/ledger\.js:\d+: relay uses document/],
    ['one page borrowing from the other', 'feed/activity.js', "import { kdx } from '../test-seam.js';\n",
      /feed entry imports test-seam\.js of main entry; pages share only the lower layers/],
    ['a module that is not there', 'ui/toast.js', "import { gone } from './gone.js';\n", /ui\/toast\.js:\d+: imports \.\/gone\.js, which does not exist/],
  ];
  const clean = check(join(web, 'src'));
  assert.equal(clean.status, 0, clean.stderr);
  for (const [name, file, line, message] of cases) {
    await t.test(name, () => {
      const copy = mkdtempSync(join(tmpdir(), 'kdx-src-'));
      try {
        cpSync(join(web, 'src'), copy, { recursive: true });
        appendFileSync(join(copy, file), line);
        const run = check(copy);
        assert.equal(run.status, 1);
        assert.match(run.stderr, message);
      } finally {
        rmSync(copy, { recursive: true, force: true });
      }
    });
  }
});
