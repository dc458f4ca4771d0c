// A 10 MB file packet in Chromium: time and peak memory to encrypt it
// (encPayload: payload JSON, padding, AES-256-GCM, hex, packet JSON) and to
// read it (JSON.parse of the packet text, then decryptPacket: hex, AES-GCM,
// padding, UTF-8, payload JSON). Sender and receiver are separate pages with
// fixed identities, so the receiver's chain matches the sender's.
//
//   node bench/page/file-packet.bench.mjs [--runs N] [--mb M]
//
// Peak memory is the renderer process's peak resident size (VmHWM, reset
// through /proc/<pid>/clear_refs before each step) less its size before the
// step: it counts ArrayBuffers and strings alike. Linux only.
import { readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { parseArgs } from 'node:util';
import { launchChromium } from '../../e2e/lib/chromium.mjs';
import { bundle, serveBlank } from '../../e2e/chromium/page-modules.mjs';

const { values } = parseArgs({ options: { runs: { type: 'string', default: '5' }, mb: { type: 'string', default: '10' } } });
const runs = Number(values.runs);
const bytes = Number(values.mb) * 1024 * 1024;

const script = await bundle(`
  import { h2b } from './core/engine.js';
  import { openStore } from './core/store.js';
  import { connectConversation, endAllConversations } from './core/conversations.js';
  import { decryptPacket, encPayload, linkPackets } from './core/packets.js';
  import { filePayload } from './core/files.js';

  const P256 = { name: 'ECDH', namedCurve: 'P-256' };
  let conv = null;
  let payload = null;
  let packet = null;
  linkPackets({ addMsg: (c, dir, data) => c.msgs.push({ dir, data }) });

  window.kdxBench = {
    // A fresh conversation from fixed keys: position 0 on both sides.
    async connect(jwk, myPubHex, peerPubHex) {
      openStore(undefined);
      endAllConversations();
      const privateKey = await crypto.subtle.importKey('jwk', jwk, P256, false, ['deriveBits']);
      const publicKey = await crypto.subtle.importKey('raw', h2b(myPubHex), P256, true, []);
      ({ conv } = await connectConversation(peerPubHex, '', { myKP: { privateKey, publicKey }, myMLK: null }));
    },
    // The payload as processFile makes it: the file read as a data URL.
    async makePayload(n) {
      const data = new Uint8Array(n);
      for (let i = 0; i < n; i += 65536) crypto.getRandomValues(data.subarray(i, Math.min(n, i + 65536)));
      const file = new File([data], 'bench.bin', { type: 'application/octet-stream' });
      const url = await new Promise((ok) => { const r = new FileReader(); r.onload = () => ok(r.result); r.readAsDataURL(file); });
      payload = filePayload(file, url.slice(url.indexOf(',') + 1));
    },
    async encrypt() {
      const t0 = performance.now();
      const { pkt } = await encPayload(conv, payload, 'file');
      const ms = performance.now() - t0;
      window.lastPacket = pkt;
      return { ms, chars: pkt.length };
    },
    parse(text) {
      const t0 = performance.now();
      packet = JSON.parse(text);
      return performance.now() - t0;
    },
    async decrypt() {
      const t0 = performance.now();
      const shown = await decryptPacket(conv, packet);
      const ms = performance.now() - t0;
      const rec = conv.msgs.at(-1);
      return { ms, shown, size: rec?.data?.meta?.size };
    },
  };
`);

// Renderer processes of Chromium (found by their command line).
function renderers() {
  const pids = [];
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      if (readFileSync(`/proc/${d}/cmdline`, 'utf8').includes('--type=renderer')) pids.push(d);
    } catch { /* gone */ }
  }
  return pids;
}
const kb = (pid, field) => Number(readFileSync(`/proc/${pid}/status`, 'utf8').match(new RegExp(`${field}:\\s+(\\d+)`))[1]);

// Runs `step` and answers its result with the largest growth of any renderer's peak.
async function measured(step) {
  const pids = renderers();
  const before = {};
  for (const pid of pids) {
    writeFileSync(`/proc/${pid}/clear_refs`, '5');
    before[pid] = kb(pid, 'VmRSS');
  }
  const result = await step();
  let peak = 0;
  for (const pid of pids) {
    try { peak = Math.max(peak, kb(pid, 'VmHWM') - before[pid]); } catch { /* gone */ }
  }
  return { result, peakMB: peak / 1024 };
}

async function keyPair() {
  const kp = await crypto.subtle.generateKey({ name: 'ECDH', namedCurve: 'P-256' }, true, ['deriveBits']);
  const jwk = await crypto.subtle.exportKey('jwk', kp.privateKey);
  const pub = Buffer.from(await crypto.subtle.exportKey('raw', kp.publicKey)).toString('hex');
  return { jwk, pub };
}

const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];

const server = await serveBlank();
const browser = await launchChromium({ full: true });
try {
  const open = async () => {
    const page = await (await browser.newContext()).newPage();
    await page.goto(`${server.url}blank.html`);
    await page.addScriptTag({ content: script });
    return page;
  };
  const sender = await open();
  const receiver = await open();
  const rows = { encrypt: [], parse: [], decrypt: [], encMem: [], decMem: [] };
  let chars = 0;
  for (let run = 0; run < runs; run++) {
    const a = await keyPair();
    const b = await keyPair();
    await sender.evaluate(([j, m, p]) => window.kdxBench.connect(j, m, p), [a.jwk, a.pub, b.pub]);
    await receiver.evaluate(([j, m, p]) => window.kdxBench.connect(j, m, p), [b.jwk, b.pub, a.pub]);
    await sender.evaluate((n) => window.kdxBench.makePayload(n), bytes);
    const enc = await measured(() => sender.evaluate(() => window.kdxBench.encrypt()));
    chars = enc.result.chars;
    const text = await sender.evaluate(() => window.lastPacket);
    rows.parse.push(await receiver.evaluate((t) => window.kdxBench.parse(t), text));
    const dec = await measured(() => receiver.evaluate(() => window.kdxBench.decrypt()));
    if (!dec.result.shown || dec.result.size !== bytes) throw new Error(`the packet did not read back: ${JSON.stringify(dec.result)}`);
    rows.encrypt.push(enc.result.ms);
    rows.encMem.push(enc.peakMB);
    rows.decrypt.push(dec.result.ms);
    rows.decMem.push(dec.peakMB);
  }
  console.log(`Chromium ${browser.version()}, a ${values.mb} MB file (packet text ${chars.toLocaleString('en')} characters), ${runs} runs, medians`);
  console.log('| step | time ms | peak memory growth MB |\n|---|---:|---:|');
  console.log(`| encPayload (file) | ${median(rows.encrypt).toFixed(0)} | ${median(rows.encMem).toFixed(0)} |`);
  console.log(`| JSON.parse of the packet text | ${median(rows.parse).toFixed(0)} | |`);
  console.log(`| decryptPacket (file) | ${median(rows.decrypt).toFixed(0)} | ${median(rows.decMem).toFixed(0)} |`);
} finally {
  await browser.close();
  await server.close();
}
