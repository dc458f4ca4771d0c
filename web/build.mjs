// Builds the two self-contained documents the host embeds: every script and
// style sheet inlined, Tailwind compiled down to the classes the markup uses.
//
//   node build.mjs --out <dir> [--relay-url URL] [--relay-onion URL]
//                  [--site-onion HOST] [--donate-url URL] [--repo-url URL] [--download-base URL]
//                  [--fast]
//
// The relay URLs are the page's built-in defaults for when it runs outside
// the host (inside it, the host answers get_relay_config). The others are the
// deployment's addresses that the landing page links to: the site's onion
// host, the donation page, the source repository, and the folder holding the
// release files (by default the repository's release of this version).
import { build, transform } from 'esbuild';
import { minify as terser } from 'terser';
import { compactMarkup } from './markup.mjs';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync, mkdtempSync, rmSync } from 'node:fs';
import { brotliCompressSync, constants as zlib } from 'node:zlib';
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
    // Skips terser's pass (seconds of CPU), for test builds made again and
    // again: it changes only the size, and the documents the host embeds have it.
    fast: { type: 'boolean', default: false },
  },
});
opts['download-base'] ??= `${opts['repo-url'].replace(/\/+$/, '')}/releases/download/v0.1.0`;

// The application page's size after Brotli (quality 11) stays within this
// budget; the build says where it stands and where the bytes go. 2,000
// bytes were added for message states and resending, requests that wait
// for an answer, a peer that left or started over, notifications and unread
// counts, the in-app settings and remembered verified keys.
const APP_BUDGET = 45775;
const documents = [
  { page: 'index.html', entry: 'src/main.js', css: 'src/styles/app.css', budget: APP_BUDGET },
  { page: 'relay-feed.html', entry: 'src/feed/main.js', css: 'src/styles/feed.css' },
];

const brotliSize = (text) => brotliCompressSync(Buffer.from(text), {
  params: { [zlib.BROTLI_PARAM_QUALITY]: 11, [zlib.BROTLI_PARAM_SIZE_HINT]: Buffer.byteLength(text) },
}).length;

// Each part alone after Brotli: the parts share a dictionary in the whole
// document, so they add up to more than the whole.
function reportSize(doc, html, parts) {
  const total = brotliSize(html);
  const each = Object.entries(parts).map(([name, text]) => `${name} ${brotliSize(text)}`);
  const markup = Object.values(parts).reduce((rest, text) => rest.replace(text, ''), html);
  each.push(`markup ${brotliSize(markup)}`);
  const budget = doc.budget ? `, budget ${doc.budget} (${total <= doc.budget ? 'within' : `${total - doc.budget} over`})` : '';
  console.log(`${doc.page}: ${Buffer.byteLength(html)} bytes, ${total} after Brotli q11${budget}; alone: ${each.join(', ')}`);
}

// Style sheets and scripts kept in scripts as a template marked /* css */
// or /* js */ are minified like the page's own.
const CODE_TEMPLATE = /\/\*\s*(css|js)\s*\*\/\s*`([^`$\\]*)`/g;
const minifyCssTemplates = {
  name: 'css-templates',
  setup(b) {
    b.onLoad({ filter: /[\\/]web[\\/]src[\\/].*\.js$/ }, async (args) => {
      let code = readFileSync(args.path, 'utf8');
      for (const [whole, loader, text] of [...code.matchAll(CODE_TEMPLATE)]) {
        const out = await transform(text, { loader, minify: true });
        code = code.replace(whole, () => JSON.stringify(out.code.trim()));
      }
      return { contents: code, loader: 'js' };
    });
  },
};

async function bundle(entry) {
  const result = await build({
    plugins: [minifyCssTemplates],
    entryPoints: [join(here, entry)],
    bundle: true,
    format: 'iife',
    platform: 'browser',
    target: ['es2022'],
    minify: true,
    legalComments: 'none',
    charset: 'utf8',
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
  if (opts.fast) return result.outputFiles[0].text;
  // A second pass by terser takes about 1.7 KB more off the page after Brotli
  // than esbuild's minifier alone. Hoisting function declarations and keeping
  // statements apart (Brotli finds more repeats in them than in comma
  // chains) take off another 135 bytes. Arrows for function expressions that
  // never use `this` or `arguments`, and short methods (nothing here calls
  // either with `new`) take off about 55 more. Not pure_getters: the ticker
  // reads offsetWidth only for its side effect (a reflow).
  const squeezed = await terser(result.outputFiles[0].text, {
    ecma: 2022,
    compress: {
      passes: 3, hoist_funs: true, sequences: false, unsafe_arrows: true, unsafe_methods: true,
    },
    mangle: true,
    format: { ascii_only: false, comments: false },
  });
  return squeezed.code;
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
    return withoutIdleResets(withHexColors(withoutColorMixVariants(readFileSync(out, 'utf8'))));
  } finally {
    rmSync(scratch, { recursive: true, force: true });
  }
}

// Tailwind writes each colour with an opacity twice: as a plain rgb()/hex
// value, and again inside @supports (color-mix(in lab…)). On the page's
// sRGB colours both give the same pixels, so the second copy is dropped.
function withoutColorMixVariants(css) {
  const opening = '@supports (color:color-mix(in lab, red, red))';
  let out = '';
  let from = 0;
  for (let at = css.indexOf(opening); at >= 0; at = css.indexOf(opening, from)) {
    out += css.slice(from, at);
    let depth = 0;
    let end = css.indexOf('{', at);
    for (; end < css.length; end++) {
      if (css[end] === '{') depth++;
      else if (css[end] === '}' && --depth === 0) break;
    }
    from = end + 1;
  }
  return out + css.slice(from);
}

// Tailwind writes a colour with an opacity as oklab(L% a b/alpha): six
// significant digits a channel, a good 30 bytes each that Brotli cannot
// share. Every colour of the palette is sRGB, so such a value goes back to its
// hex with the alpha as two more digits (#14b8a64d), which old browsers read
// too. A value that does not land on an sRGB colour stays as it is.
function withHexColors(css) {
  return css.replace(/oklab\(([\d.]+)% (\S+) ([^/\s]+)\/([\d.]+)\)/g, (whole, ...parts) => {
    const [L, a, b, alpha] = parts.map((v, i) => (v === 'none' ? 0 : Number(v) / (i ? 1 : 100)));
    const [l, m, s] = [[0.3963377774, 0.2158037573], [-0.1055613458, -0.0638541728], [-0.0894841775, -1.291485548]]
      .map(([ka, kb]) => (L + ka * a + kb * b) ** 3);
    const linear = [[4.0767416621, -3.3077115913, 0.2309699292], [-1.2684380046, 2.6097574011, -0.3413193965],
      [-0.0041960863, -0.7034186147, 1.707614701]].map(([kl, km, ks]) => kl * l + km * m + ks * s);
    const channels = linear.map((c) => 255 * (c <= 0.0031308 ? 12.92 * c : 1.055 * c ** (1 / 2.4) - 0.055));
    if (channels.some((c) => c < -0.5 || c > 255.5 || Math.abs(c - Math.round(c)) > 0.1)) return whole;
    return `#${[...channels, 255 * alpha].map((c) => Math.round(c).toString(16).padStart(2, '0')).join('')}`;
  });
}

// Tailwind's reset also evens out elements and input types the application
// page never has (no code blocks, media, menus, date or number fields…); those
// rules go. The build stops if the page comes to use one of them.
const IDLE_ELEMENTS = ['hr', 'abbr', 'sub', 'sup', 'code', 'kbd', 'samp', 'pre', 'progress', 'select', 'optgroup',
  'img', 'svg', 'video', 'audio', 'iframe', 'embed', 'menu', 'h4', 'h5', 'h6'];
const IDLE_INPUT_TYPES = ['date', 'time', 'datetime-local', 'month', 'week', 'number', 'search'];
const IDLE_RESETS = new Set([
  ...IDLE_ELEMENTS, 'abbr:where([title])',
  ':where(select:is([multiple],[size])) optgroup', ':where(select:is([multiple],[size])) optgroup option',
  '::-webkit-search-decoration', '::-webkit-date-and-time-value', '::-webkit-datetime-edit',
  '::-webkit-datetime-edit-fields-wrapper', '::-webkit-calendar-picker-indicator',
  '::-webkit-inner-spin-button', '::-webkit-outer-spin-button',
  ...['year', 'month', 'day', 'hour', 'minute', 'second', 'millisecond', 'meridiem'].map((f) => `::-webkit-datetime-edit-${f}-field`),
]);

// A selector list split at its own commas, not those inside :is(…) and the like.
function splitSelectors(list) {
  const parts = [];
  let depth = 0;
  let from = 0;
  for (let i = 0; i < list.length; i++) {
    if (list[i] === '(') depth++;
    else if (list[i] === ')') depth--;
    else if (list[i] === ',' && depth === 0) {
      parts.push(list.slice(from, i));
      from = i + 1;
    }
  }
  return [...parts, list.slice(from)];
}

function withoutIdleResets(css) {
  return css.replace(/(?<=^|[{}])([^{}@]+)\{([^{}]*)\}/g, (whole, selectors, body) => {
    const kept = splitSelectors(selectors).filter((s) => !IDLE_RESETS.has(s));
    return kept.length ? `${kept.join(',')}{${body}}` : '';
  });
}

const usesIdle = new RegExp(`<(${IDLE_ELEMENTS.join('|')})[\\s>/]|\\((['"\`])(${IDLE_ELEMENTS.join('|')})\\2`
  + `|type\\s*=\\s*['"]?(${IDLE_INPUT_TYPES.join('|')})\\b`);

// Text that would end the surrounding element early is escaped; esbuild
// already does this for scripts.
const inlineStyle = (css) => css.replace(/<\/style/gi, '<\\/style');

const relayConfig = await bundle('src/config/relay-config.js');
mkdirSync(opts.out, { recursive: true });
for (const doc of documents) {
  const template = compactMarkup(readFileSync(join(here, 'pages', doc.page), 'utf8'));
  const styles = inlineStyle(tailwind(doc.css));
  const main = await bundle(doc.entry);
  const parts = {
    '<!--@styles-->': `<style>${styles}</style>`,
    '<!--@relay-config-->': `<script>${relayConfig}</script>`,
    '<!--@main-->': `<script>${main}</script>`,
  };
  let html = template;
  for (const [marker, content] of Object.entries(parts)) {
    // A function replacement keeps "$" sequences in the content literal.
    html = html.replace(marker, () => content);
  }
  const idle = html.match(usesIdle);
  if (idle) throw new Error(`${doc.page} uses ${idle[0]}, whose reset the style sheet leaves out (IDLE_ELEMENTS)`);
  writeFileSync(join(opts.out, doc.page), html);
  reportSize(doc, html, { styles, 'relay-config': relayConfig, script: main });
}
