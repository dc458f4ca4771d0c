// Debian's Chromium driven by playwright-core. Tests run the headless shell:
// the same Blink and V8 without the full browser's compositor and window
// layer, at well under half the CPU per page. Benchmarks keep the full
// browser their recorded figures were measured with.
import { chromium } from './deps.mjs';

const HEADLESS_SHELL = '/usr/bin/chromium-headless-shell';
const FULL_BROWSER = '/usr/bin/chromium';

export function launchChromium({ full = false } = {}) {
  return chromium.launch({
    executablePath: process.env.KELDORIX_CHROMIUM || (full ? FULL_BROWSER : HEADLESS_SHELL),
    headless: true,
    args: [
      '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
    ],
  });
}
