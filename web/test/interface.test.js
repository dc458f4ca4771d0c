// Pure parts of the interface: the time stamp, the export's name and
// content, the pasted-packet test and the landing page's address checks.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { now } from '../src/core/format.js';
import { exportDocument, exportFileName } from '../src/ui/tools.js';
import { looksLikePacket } from '../src/ui/compose.js';
import { onionHost, webUrl } from '../src/ui/landing.js';

test('now(): 24-hour hours and minutes, two digits each', () => {
  for (const [h, m, want] of [[9, 5, '09:05'], [0, 0, '00:00'], [23, 59, '23:59'], [13, 7, '13:07']]) {
    assert.equal(now(new Date(2026, 2, 1, h, m, 42)), want);
  }
});

test('export file name: every UTF-16 unit outside [A-Za-z0-9_] becomes "-"', () => {
  const cases = [
    ['Oom & Tante', 'keldorix-Oom---Tante-1767225600000.json'],
    ['Stil-Wolf21', 'keldorix-Stil-Wolf21-1767225600000.json'],
    ['zoë_1', 'keldorix-zo-_1-1767225600000.json'],
    ['😀', 'keldorix----1767225600000.json'], // one character, two units
    ['../../etc', 'keldorix-------etc-1767225600000.json'],
  ];
  for (const [name, want] of cases) assert.equal(exportFileName(name, 1767225600000), want, name);
});

test('export document: sent texts never leave, received files leave no text key', () => {
  const conv = {
    name: 'Karin',
    msgs: [
      { dir: 'sent', data: { pkt: '{}', type: 'text', payload: 'mijn geheim' }, t: '10:00' },
      { dir: 'recv', data: { text: 'hoi', seq: 0 }, t: '10:01' },
      { dir: 'recv', data: { type: 'file', meta: { name: 'a.pdf', data: 'AAAA' } }, t: '10:02' },
      { dir: 'recv', data: { text: '', seq: 1 }, t: '10:03' },
      { dir: 'sys', data: { text: 'Auto-wis uitgeschakeld.' }, t: '10:04' },
    ],
  };
  const doc = exportDocument(conv, new Date(Date.UTC(2026, 2, 1, 14, 5, 9, 123)));
  assert.deepEqual(doc, {
    exported: '2026-03-01T14:05:09.123Z',
    name: 'Karin',
    msgs: [
      { dir: 'sent', t: '10:00', text: '[versleuteld]' },
      { dir: 'recv', t: '10:01', text: 'hoi' },
      { dir: 'recv', t: '10:02' },
      { dir: 'recv', t: '10:03', text: '' },
      { dir: 'sys', t: '10:04', text: 'Auto-wis uitgeschakeld.' },
    ],
  });
  assert.ok(!JSON.stringify(doc).includes('mijn geheim'));
});

test('pasted text that is a packet', () => {
  const cases = [
    ['{"v":1,"seq":0,"iv":"a","ct":"b"}', true],
    ['{"v":1,"seq":null,"iv":"a","ct":"b"}', false],
    ['{"v":1,"seq":3,"iv":"","ct":"b"}', false],
    ['{"v":1,"seq":3,"iv":"a"}', false],
    ['[{"v":1,"seq":3,"iv":"a","ct":"b"}]', false],
    ['{"ecdh":"04","nick":"x"}', false],
    ['null', false],
    ['{', false],
  ];
  for (const [text, want] of cases) assert.equal(looksLikePacket(text), want, text);
});

test('deployment addresses: only web addresses link, onion hosts are checked', () => {
  assert.equal(webUrl('https://example.org/x'), 'https://example.org/x');
  assert.equal(webUrl('http://example.org'), 'http://example.org/');
  for (const bad of ['javascript:alert(1)', 'data:text/html,x', 'relative/path', '']) assert.equal(webUrl(bad), '', bad);

  const host = 'abcdefghijklmnopqrstuvwxyz234567abcdefghijklmnopqrstuvwx.onion';
  for (const given of [host, `http://${host}/`, `  ${host.toUpperCase()}  `]) assert.equal(onionHost(given), host, given);
  for (const bad of ['', 'example.org', 'abc.onion', `${host}.evil.org`, `x"><b>.onion`]) assert.equal(onionHost(bad), '', bad);
});
