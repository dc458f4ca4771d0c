// Project Wycheproof's vectors against the page's own engine, run inside a
// browser page in one batch; the Chromium and the WebKitGTK tests share it.
// Per file: what the page is handed for each case, or why it is not (a form
// the page does not take, named below), which runner of
// wycheproof-runners.js runs it in the page, and the output a valid case
// must give. Then the verdict: every valid case gives its output, every
// invalid one is refused or gives another, or the case was not handed over
// for a reason named here.
import { createECDH } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { repoRoot } from './paths.mjs';

const require = createRequire(new URL('../../web/package.json', import.meta.url));
const { build } = require('esbuild');

export const VECTORS = join(repoRoot, 'vectors', 'wycheproof');

// Why a case is not handed to the page: forms it does not take.
export const NOT_TAKEN = Object.freeze({
  aesKey: 'AES-128/192: the page seals with AES-256 only',
  aesIv: 'an IV of other than 12 bytes: the page makes and reads 12-byte IVs only',
  hkdfSalt: 'a salt other than none or 32 zero bytes: the page\'s HKDF has a fixed salt',
  hkdfInfo: 'info that is not UTF-8 text: the page\'s HKDF labels are text',
  compressed: 'a compressed point: the page takes the uncompressed form only',
  spki: 'a DER key other than a named P-256 key with an uncompressed point: the page takes raw keys',
  jwkCurve: 'a JWK of another curve: the page takes P-256 keys only',
});

const SPKI_P256 = '3059301306072a8648ce3d020106082a8648ce3d030107034200';
const b64url = (text) => Buffer.from(text, 'base64url').toString('hex');
const isCompressed = (hex) => hex.length === 66 && /^0[23]/.test(hex);

// Our side of an ECDH case as a JWK (the public point worked out in node).
function privateJwk(dHex) {
  const d = Buffer.from(dHex.padStart(64, '0').slice(-64), 'hex');
  const ecdh = createECDH('prime256v1');
  ecdh.setPrivateKey(d);
  const pub = ecdh.getPublicKey();
  const enc = (b) => Buffer.from(b).toString('base64url');
  return { kty: 'EC', crv: 'P-256', d: enc(d), x: enc(pub.subarray(1, 33)), y: enc(pub.subarray(33)), ext: true };
}

function utf8Text(hex) {
  try {
    return new TextDecoder('utf-8', { fatal: true, ignoreBOM: true }).decode(Buffer.from(hex, 'hex'));
  } catch {
    return null;
  }
}

const ecdhCase = (t, raw, refused) => (refused
  ? { tcId: t.tcId, refused }
  : { tcId: t.tcId, jwk: privateJwk(t.private), raw });

// file → runner, what each case hands over, and the output a valid case gives.
export const FILES = [
  {
    file: 'aes_gcm_test.json',
    runner: 'aesGcm',
    prepare: (t) => {
      if (t.key.length !== 64) return { tcId: t.tcId, refused: NOT_TAKEN.aesKey };
      if (t.iv.length !== 24) return { tcId: t.tcId, refused: NOT_TAKEN.aesIv };
      return { tcId: t.tcId, key: t.key, iv: t.iv, ct: t.ct, tag: t.tag, aad: t.aad };
    },
    expected: (t) => t.msg,
  },
  {
    file: 'hkdf_sha256_test.json',
    runner: 'hkdf',
    prepare: (t) => {
      if (!/^(|(00){32})$/.test(t.salt)) return { tcId: t.tcId, refused: NOT_TAKEN.hkdfSalt };
      const info = utf8Text(t.info);
      if (info === null) return { tcId: t.tcId, refused: NOT_TAKEN.hkdfInfo };
      return { tcId: t.tcId, ikm: t.ikm, info, size: t.size };
    },
    expected: (t) => t.okm,
  },
  {
    file: 'ecdh_secp256r1_ecpoint_test.json',
    runner: 'ecdh',
    prepare: (t) => ecdhCase(t, t.public, isCompressed(t.public) && NOT_TAKEN.compressed),
    expected: (t) => t.shared,
  },
  {
    file: 'ecdh_secp256r1_test.json',
    runner: 'ecdh',
    prepare: (t) => {
      const standard = t.public.length === SPKI_P256.length + 130 && t.public.startsWith(SPKI_P256);
      return ecdhCase(t, t.public.slice(SPKI_P256.length), !standard && NOT_TAKEN.spki);
    },
    expected: (t) => t.shared,
  },
  {
    file: 'ecdh_secp256r1_webcrypto_test.json',
    runner: 'ecdh',
    prepare: (t) => {
      const { crv, x, y } = t.public;
      const raw = `04${b64url(x ?? '')}${b64url(y ?? '')}`;
      return ecdhCase({ ...t, private: b64url(t.private.d) }, raw, crv !== 'P-256' && NOT_TAKEN.jwkCurve);
    },
    expected: (t) => t.shared,
  },
  {
    file: 'mlkem_768_keygen_seed_test.json',
    runner: 'mlkemKeygen',
    prepare: (t) => ({ tcId: t.tcId, seed: t.seed }),
    expected: (t) => t.ek + t.dk,
  },
  {
    file: 'mlkem_768_encaps_test.json',
    runner: 'mlkemEncaps',
    prepare: (t) => ({ tcId: t.tcId, ek: t.ek, m: t.m }),
    expected: (t) => t.c + t.K,
  },
  {
    file: 'mlkem_768_semi_expanded_decaps_test.json',
    runner: 'mlkemDecaps',
    prepare: (t) => ({ tcId: t.tcId, dk: t.dk, c: t.c }),
    expected: (t) => t.K,
  },
  {
    file: 'mlkem_768_test.json',
    runner: 'mlkemSeedDecaps',
    prepare: (t) => ({ tcId: t.tcId, seed: t.seed, c: t.c }),
    expected: (t) => (t.ek ?? '') + t.K,
  },
];

const testsOf = (file) => JSON.parse(readFileSync(join(VECTORS, file), 'utf8')).testGroups.flatMap((g) => g.tests);

// What the page is handed: [{ file, runner, cases }].
export function loadBatch() {
  return FILES.map(({ file, runner, prepare }) => ({ file, runner, cases: testsOf(file).map((t) => prepare(t)) }));
}

// The runners with the page's engine, as one script that defines
// window.kdxWycheproof(batch) → answers.
export async function runnerScript() {
  const result = await build({
    entryPoints: [fileURLToPath(new URL('./wycheproof-runners.js', import.meta.url))],
    bundle: true, format: 'iife', platform: 'browser', target: ['es2022'], write: false,
  });
  return result.outputFiles[0].text;
}

// The verdict on the answers: per file, how many passed (valid cases with
// their output, invalid ones refused or answered otherwise, acceptable
// ones either way), which were not handed over and why, and every failure.
export function judge(answers) {
  const report = { files: {}, failures: [] };
  for (const { file, expected } of FILES) {
    const tests = new Map(testsOf(file).map((t) => [t.tcId, t]));
    const counts = { passed: 0, refusedByPage: 0, notTaken: {} };
    const got = answers[file] ?? [];
    if (got.length !== tests.size) report.failures.push({ file, problem: `${got.length} answers for ${tests.size} cases` });
    for (const a of got) {
      const t = tests.get(a.tcId);
      const fail = (problem) => report.failures.push({ file, tcId: a.tcId, result: t.result, flags: t.flags, problem });
      if (a.refused) {
        if (!Object.values(NOT_TAKEN).includes(a.refused)) fail(`not handed over for an unnamed reason: ${a.refused}`);
        else counts.notTaken[a.refused] = (counts.notTaken[a.refused] ?? 0) + 1;
      } else if (a.fault) {
        fail(a.fault);
      } else if (t.result === 'valid') {
        if (a.output === expected(t)) counts.passed += 1;
        else fail(a.error ? `refused by the page: ${a.error}` : 'another output');
      } else if (t.result === 'invalid') {
        // Refused, or (where the case names an output) another one.
        const want = expected(t);
        if (a.error !== undefined || (want && a.output !== want)) {
          counts.passed += 1;
          if (a.error !== undefined) counts.refusedByPage += 1;
        } else {
          fail(want ? 'accepted with the output of a valid case' : 'accepted where it must be refused');
        }
      } else {
        counts.passed += 1;
      }
    }
    report.files[file] = counts;
  }
  return report;
}
