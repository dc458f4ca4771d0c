// File payload helpers: size text, payload shape, progress and the download link.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  base64Part, downloadParts, filePayload, firstFiles, readPercent, tooBigText,
} from '../src/core/files.js';
import { fmtBytes } from '../src/core/format.js';

test('size text', () => {
  const cases = [[0, '0B'], [1023, '1023B'], [1024, '1.0KB'], [1536, '1.5KB'], [1048575, '1024.0KB'],
    [1048576, '1.0MB'], [10485760, '10.0MB']];
  for (const [n, want] of cases) assert.equal(fmtBytes(n), want, String(n));
});

test('the payload of a file', () => {
  assert.deepEqual(Object.keys(filePayload({ name: 'a', type: 'text/plain', size: 1 }, 'YQ==')), ['name', 'mime', 'size', 'data']);
  assert.equal(filePayload({ name: 'x.kdx', type: '', size: 0 }, '').mime, 'application/octet-stream');
  assert.equal(base64Part('data:text/plain;base64,YWJj'), 'YWJj');
  assert.equal(base64Part('data:,'), '');
  assert.equal(base64Part('YWJj'), 'YWJj');
  assert.equal(tooBigText('groot.iso'), '⛔ groot.iso is te groot (max 10 MB)');
  assert.deepEqual(firstFiles(['a', 'b', 'c', 'd', 'e', 'f']), ['a', 'b', 'c', 'd', 'e']);
});

test('reading fills the bar up to 80 %', () => {
  const cases = [[0, 100, 0], [50, 100, 40], [1, 3, 27], [100, 100, 80], [150, 100, 80]];
  for (const [loaded, total, want] of cases) assert.equal(readPercent(loaded, total), want);
});

test('the download link of a received file', () => {
  const cases = [
    [{ name: 'foto.png', mime: 'image/png', data: 'AA==' }, 'data:image/png;base64,AA==', 'foto.png'],
    [{ mime: 'application/pdf', data: 'AA==' }, 'data:application/pdf;base64,AA==', 'bestand'],
    [{ name: 'x', data: 'AA==' }, 'data:application/octet-stream;base64,AA==', 'x'],
    // A media type that would change the link's meaning is not used.
    [{ name: 'x', mime: 'text/html,<b>hi</b>', data: 'AA==' }, 'data:application/octet-stream;base64,AA==', 'x'],
    [{ name: 'x', mime: 'text/plain;charset=x', data: 'AA==' }, 'data:application/octet-stream;base64,AA==', 'x'],
    [{ name: 7, mime: 7, data: 'AA==' }, 'data:application/octet-stream;base64,AA==', 'bestand'],
  ];
  for (const [meta, href, name] of cases) assert.deepEqual(downloadParts(meta), { href, name });
});
