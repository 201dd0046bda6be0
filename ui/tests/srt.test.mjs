import { test } from 'node:test';
import assert from 'node:assert/strict';
import { parseSubtitles, writeSrt } from '../js/editor/srt.js';

test('parseSubtitles reads SRT and WebVTT cues', () => {
  const cases = [
    ['srt', '1\n00:00:01,000 --> 00:00:02,500\nHello\n\n2\n00:00:03,000 --> 00:00:04,000\nTwo\nlines\n',
      [{ start: 1000, end: 2500, text: 'Hello' }, { start: 3000, end: 4000, text: 'Two\nlines' }]],
    ['crlf and byte-order mark', '\uFEFF1\r\n00:00:01,000 --> 00:00:02,000\r\nHi\r\n\r\n2\r\n00:00:02,000 --> 00:00:03,000\r\nThere\r\n',
      [{ start: 1000, end: 2000, text: 'Hi' }, { start: 2000, end: 3000, text: 'There' }]],
    ['webvtt with header, note, cue id and settings',
      'WEBVTT\n\nNOTE made by hand\n\nintro\n00:00:01.5 --> 00:00:02.25 align:start position:10%\n<v Ann>Hello <b>there</b></v>\n',
      [{ start: 1500, end: 2250, text: 'Hello there' }]],
    ['fractions are right-padded', '00:00:00,5 --> 00:00:00,25\nx', [{ start: 500, end: 250, text: 'x' }]],
    ['in-cue timestamps are tags', '00:00:00.000 --> 00:00:02.000\n<00:00:00.500>one <00:00:01.000>two',
      [{ start: 0, end: 2000, text: 'one two' }]],
    ['minutes and seconds may pass 59', '00:75:99,000 --> 01:00:00,000\nlong',
      [{ start: (75 * 60 + 99) * 1000, end: 3_600_000, text: 'long' }]],
    ['hour-long times and three-digit hours', '99:59:59,999 --> 100:00:00,000\nend',
      [{ start: 359_999_999, end: 0, text: 'end' }]],
    ['extra blank lines between cues', '\n\n\n00:00:01,000 --> 00:00:02,000\nA\n\n\n\n00:00:03,000 --> 00:00:04,000\nB\n\n\n',
      [{ start: 1000, end: 2000, text: 'A' }, { start: 3000, end: 4000, text: 'B' }]],
    ['skipped: no hours, only tags, no text, no arrow, one time',
      '00:01.000 --> 00:02.000\nshort form\n\n00:00:01,000 --> 00:00:02,000\n<i></i>\n\n00:00:03,000 --> 00:00:04,000\n\n' +
      'just text\n\n00:00:05,000 --> soon\nhalf', []],
    ['empty and odd input', '', []],
  ];
  for (const [what, text, want] of cases) assert.deepEqual(parseSubtitles(text), want, what);
  for (const odd of [null, undefined, 42]) assert.deepEqual(parseSubtitles(odd), []);
});

test('writeSrt writes numbered blocks with comma times', () => {
  assert.equal(writeSrt([{ start: 0, end: 1500.4, text: 'Hi' }]), '1\n00:00:00,000 --> 00:00:01,500\nHi\n');
  assert.equal(
    writeSrt([{ start: 3_600_000, end: 360_000_000, text: 'a\nb' }, { start: -20, end: 1000.5, text: 'c' }]),
    '1\n01:00:00,000 --> 100:00:00,000\na\nb\n\n2\n00:00:00,000 --> 00:00:01,001\nc\n');
  assert.equal(writeSrt([]), '');
});

test('SRT written and read back gives the same cues', () => {
  const items = [
    { start: 0, end: 999, text: 'First' },
    { start: 61_001, end: 3_723_456, text: 'Two\nlines' },
    { start: 36_000_000, end: 36_001_000, text: 'Späte Grüße ✓' },
  ];
  assert.deepEqual(parseSubtitles(writeSrt(items)), items);
});
