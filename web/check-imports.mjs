// Keeps the page's layers apart: fails when a module of web/src imports a
// higher layer, when imports go round in a circle, or when a lower layer
// reaches for what it must not (the document in config, core and relay; the
// socket in config and core).
//
//   node check-imports.mjs [src-dir]
//
// Layers, lowest first: config ← core ← relay ← ui ← the pages' entries
// (src/*.js for the app page, src/feed/ for the relay feed), which share the
// lower layers and nothing of each other.
import { readFileSync, readdirSync, statSync, existsSync } from 'node:fs';
import { dirname, join, relative, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(process.argv[2] ?? join(here, 'src'));

const LAYERS = ['config', 'core', 'relay', 'ui'];
const ENTRY = LAYERS.length;
// Globals a layer must not touch, by the lowest layer allowed to.
const GLOBALS = [
  { name: 'document', from: 'ui' },
  { name: 'WebSocket', from: 'relay' },
];

function modules(dir) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return modules(path);
    return name.endsWith('.js') ? [path] : [];
  });
}

const nameOf = (file) => relative(root, file).split(sep).join('/');

// The layer's rank, and which page's entry a top-level file belongs to.
function placeOf(file) {
  const parts = nameOf(file).split('/');
  const rank = parts.length > 1 ? LAYERS.indexOf(parts[0]) : -1;
  if (rank >= 0) return { rank, layer: parts[0] };
  const page = parts.length > 1 ? parts[0] : 'main';
  return { rank: ENTRY, layer: `${page} entry`, page };
}

// Comments out of the way (a "//" inside a string such as "ws://" stays).
const code = (text) => text.replace(/\/\*[\s\S]*?\*\//g, (c) => c.replace(/[^\n]/g, ' '))
  .replace(/(^|\s)\/\/.*$/gm, '$1');

const lineOf = (text, index) => text.slice(0, index).split('\n').length;

function importsOf(text) {
  const found = [];
  const patterns = [
    /^\s*(?:import|export)\s[^;]*?\sfrom\s*['"]([^'"]+)['"]/gm,
    /^\s*import\s*['"]([^'"]+)['"]/gm,
    /\bimport\(\s*['"]([^'"]+)['"]\s*\)/g,
  ];
  for (const pattern of patterns) {
    for (const m of text.matchAll(pattern)) found.push({ spec: m[1], line: lineOf(text, m.index + m[0].indexOf(m[1])) });
  }
  return found;
}

const problems = [];
const graph = new Map(); // file → files it imports
const files = modules(root);

for (const file of files) {
  const text = code(readFileSync(file, 'utf8'));
  const from = placeOf(file);
  const edges = [];
  for (const { spec, line } of importsOf(text)) {
    if (!spec.startsWith('.')) continue; // a package: outside the layers
    const target = resolve(dirname(file), spec.replace(/\?.*$/, ''));
    const where = `${nameOf(file)}:${line}`;
    if (!existsSync(target)) {
      problems.push(`${where}: imports ${spec}, which does not exist`);
      continue;
    }
    edges.push(target);
    const to = placeOf(target);
    if (to.rank > from.rank) {
      problems.push(`${where}: ${from.layer} imports ${nameOf(target)} of ${to.layer}, a higher layer`);
    } else if (to.page && to.page !== from.page) {
      problems.push(`${where}: ${from.layer} imports ${nameOf(target)} of ${to.layer}; pages share only the lower layers`);
    }
  }
  graph.set(file, edges);
  for (const { name, from: lowest } of GLOBALS) {
    if (from.rank >= LAYERS.indexOf(lowest)) continue;
    const use = new RegExp(`(?<![.\\w$])${name}\\b`).exec(text);
    if (use) problems.push(`${nameOf(file)}:${lineOf(text, use.index)}: ${from.layer} uses ${name}, which belongs to ${lowest} and above`);
  }
}

// Circles: strongly connected groups of more than one module, or a module
// importing itself (Tarjan's algorithm).
function circles() {
  let next = 0;
  const index = new Map();
  const low = new Map();
  const stack = [];
  const onStack = new Set();
  const found = [];
  const visit = (v) => {
    index.set(v, next);
    low.set(v, next);
    next += 1;
    stack.push(v);
    onStack.add(v);
    for (const w of graph.get(v) ?? []) {
      if (!index.has(w)) {
        visit(w);
        low.set(v, Math.min(low.get(v), low.get(w)));
      } else if (onStack.has(w)) {
        low.set(v, Math.min(low.get(v), index.get(w)));
      }
    }
    if (low.get(v) !== index.get(v)) return;
    const group = [];
    let w;
    do {
      w = stack.pop();
      onStack.delete(w);
      group.push(w);
    } while (w !== v);
    if (group.length > 1 || graph.get(v).includes(v)) found.push(group);
  };
  for (const v of graph.keys()) if (!index.has(v)) visit(v);
  return found;
}

// The shortest circle through the group's first module (by name), as a path.
function circleIn(group) {
  const members = new Set(group);
  const start = [...group].sort((a, b) => nameOf(a).localeCompare(nameOf(b)))[0];
  const before = new Map([[start, null]]);
  const queue = [start];
  while (queue.length) {
    const v = queue.shift();
    for (const w of graph.get(v)) {
      if (w === start) {
        const path = [start];
        for (let at = v; at !== start; at = before.get(at)) path.splice(1, 0, at);
        return [...path, start].map(nameOf);
      }
      if (members.has(w) && !before.has(w)) {
        before.set(w, v);
        queue.push(w);
      }
    }
  }
  return [nameOf(start)];
}

for (const group of circles()) {
  const circle = circleIn(group);
  const more = group.length - (circle.length - 1);
  problems.push(`import circle: ${circle.join(' → ')}${more > 0 ? ` (${more} more modules in the same tangle)` : ''}`);
}

if (problems.length) {
  console.error(`${nameOf(root) || root}: ${problems.length} layering problem(s)\n  ${problems.join('\n  ')}`);
  process.exit(1);
}
console.log(`${files.length} modules in ${relative(process.cwd(), root) || '.'}: imports go one way (config ← core ← relay ← ui ← entries), no circle`);
