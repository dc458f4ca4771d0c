// Makes a fake "default web browser" the user's choice inside a test home:
// it records every address it is asked to open in a file.
import { mkdirSync, writeFileSync, chmodSync, existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

export function installFakeBrowser(home) {
  const log = join(home, 'opened-urls.txt');
  const bin = join(home, 'fake-browser');
  writeFileSync(bin, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`);
  chmodSync(bin, 0o755);
  const apps = join(home, '.local', 'share', 'applications');
  mkdirSync(apps, { recursive: true });
  writeFileSync(join(apps, 'fake-browser.desktop'), [
    '[Desktop Entry]', 'Type=Application', 'Name=Fake Browser', `Exec=${bin} %u`,
    'MimeType=x-scheme-handler/http;x-scheme-handler/https;text/html;', 'NoDisplay=true', '',
  ].join('\n'));
  const config = join(home, '.config');
  mkdirSync(config, { recursive: true });
  writeFileSync(join(config, 'mimeapps.list'), [
    '[Default Applications]', 'x-scheme-handler/http=fake-browser.desktop',
    'x-scheme-handler/https=fake-browser.desktop', '',
  ].join('\n'));
  return {
    opened: () => (existsSync(log) ? readFileSync(log, 'utf8').split('\n').filter(Boolean) : []),
  };
}
