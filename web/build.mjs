// Builds the two self-contained documents the host embeds: every script and
// style sheet inlined, Tailwind compiled down to the classes the markup uses.
//
//   node build.mjs --out <dir> [--relay-url URL] [--relay-onion URL]
//                  [--site-onion HOST] [--donate-url URL] [--repo-url URL] [--download-base URL]
//
// The relay URLs are the page's built-in defaults for when it runs outside
// the host (inside it, the host answers get_relay_config). The others are the
// deployment's addresses that the landing page links to: the site's onion
// host, the donation page, the source repository, and the folder holding the
// release files (by default the repository's release of this version).
import { build } from 'esbuild';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';

const here = dirname(fileURLToPath(import.meta.url));
const { values: opts } = parseArgs({
  options: {
    out: { type: 'string', default: join(here, '..', 'build', 'web') },
    'relay-url': { type: 'string', default: 'ws://127.0.0.1:8080' },
    'relay-onion': { type: 'string', default: '' },
    'site-onion': { type: 'string', default: '' },
    'donate-url': { type: 'string', default: 'https://github.com/sponsors/keldorix' },
    'repo-url': { type: 'string', default: 'https://github.com/keldorix/keldorix' },
    'download-base': { type: 'string' },
  },
});
opts['download-base'] ??= `${opts['repo-url'].replace(/\/+$/, '')}/releases/download/v0.1.0`;

const documents = [
  { page: 'index.html', entry: 'src/main.js', css: 'src/styles/app.css' },
  { page: 'relay-feed.html', entry: 'src/feed/main.js', css: 'src/styles/feed.css' },
];

async function bundle(entry) {
  const result = await build({
    entryPoints: [join(here, entry)],
    bundle: true,
    format: 'iife',
    platform: 'browser',
    target: ['es2022'],
    minify: true,
    legalComments: 'none',
    write: false,
    define: {
      KELDORIX_DEFAULT_RELAY: JSON.stringify(opts['relay-url']),
      KELDORIX_DEFAULT_RELAY_ONION: JSON.stringify(opts['relay-onion']),
      KELDORIX_SITE_ONION: JSON.stringify(opts['site-onion']),
      KELDORIX_DONATE_URL: JSON.stringify(opts['donate-url']),
      KELDORIX_REPO_URL: JSON.stringify(opts['repo-url']),
      KELDORIX_DOWNLOAD_BASE: JSON.stringify(opts['download-base']),
    },
  });
  return result.outputFiles[0].text;
}

function tailwind(cssPath) {
  const scratch = mkdtempSync(join(tmpdir(), 'kdx-css-'));
  try {
    const out = join(scratch, 'out.css');
    const cli = join(here, 'node_modules', '@tailwindcss', 'cli', 'dist', 'index.mjs');
    execFileSync(process.execPath, [cli, '-i', join(here, cssPath), '-o', out, '--minify'], {
      cwd: here,
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    return readFileSync(out, 'utf8');
  } finally {
    rmSync(scratch, { recursive: true, force: true });
  }
}

// Text that would end the surrounding element early is escaped; esbuild
// already does this for scripts.
const inlineStyle = (css) => css.replace(/<\/style/gi, '<\\/style');

const relayConfig = await bundle('src/relay-config.js');
mkdirSync(opts.out, { recursive: true });
for (const doc of documents) {
  const template = readFileSync(join(here, 'pages', doc.page), 'utf8');
  const parts = {
    '<!--@styles-->': `<style>${inlineStyle(tailwind(doc.css))}</style>`,
    '<!--@relay-config-->': `<script>${relayConfig}</script>`,
    '<!--@main-->': `<script>${await bundle(doc.entry)}</script>`,
  };
  let html = template;
  for (const [marker, content] of Object.entries(parts)) {
    // A function replacement keeps "$" sequences in the content literal.
    html = html.replace(marker, () => content);
  }
  writeFileSync(join(opts.out, doc.page), html);
}
