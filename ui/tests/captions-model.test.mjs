import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  SUBTITLE_PRESETS, repairPreset, applyPreset, progressText, captionRowText, captionCount, durationHint,
  generatedCaptions, importedCaptions, exportItems, srtFileName, sortedCaptions, englishOnly,
} from '../js/editor/panels/captions-model.js';

const fmt = (ms) => `t${ms}`;
let n = 0;
const uid = () => `id${++n}`;

test('presets: a style with an unknown preset gets the TikTok look; classic keeps position and width', () => {
  const config = { subtitles: { style: 'karaoke', size: 10, y: 0.3, width: 0.5 } };
  assert.equal(repairPreset(config), true);
  assert.deepEqual(config.subtitles, { ...SUBTITLE_PRESETS.tiktok });
  assert.equal(repairPreset(config), false);
  assert.equal(repairPreset({ subtitles: { style: 'toString' } }), true);
  const none = {};
  repairPreset(none);
  assert.equal(none.subtitles.style, 'tiktok');

  applyPreset(config.subtitles, 'classic');
  assert.equal(config.subtitles.background, '#000000b3');
  assert.equal(config.subtitles.y, 0.8);
  assert.equal(config.subtitles.width, 0.6);
  assert.equal(config.subtitles.highlight, '');
});

test('progress texts', () => {
  const cases = [
    [{ stage: 'download', pct: 36.6 }, 'Downloading model 37%'],
    [{ stage: 'transcribe', pct: 5 }, 'Transcribing 5%'],
    [{ stage: 'audio', pct: 0 }, 'Reading audio…'],
    [{ stage: 'model', pct: 0 }, 'Loading model…'],
    [{ stage: 'done', pct: 100 }, 'Done'],
    [{ stage: 'warming', pct: 3 }, 'warming'],
    [{ stage: 'constructor', pct: 0 }, 'constructor'],
  ];
  for (const [payload, text] of cases) assert.equal(progressText(payload), text);
  assert.equal(englishOnly('tiny.en'), true);
  assert.equal(englishOnly('large-v3-turbo-q5_0'), false);
});

test('list rows, headings and hints', () => {
  assert.equal(captionRowText({ text: '  Hello\n\tworld  ' }, 1500, fmt), 't1500  Hello world');
  assert.equal(captionRowText({ text: 'x'.repeat(50) }, null, fmt), `—  ${'x'.repeat(34)}`);
  assert.equal(captionRowText({ text: ' \n ' }, 0, fmt), 't0  (empty)');
  assert.equal(captionRowText({ text: '🙂'.repeat(40) }, 0, fmt), `t0  ${'🙂'.repeat(34)}`);
  assert.equal(captionCount(1), '1 caption');
  assert.equal(captionCount(75), '75 captions');
  assert.equal(durationHint({ sourceStartMs: 1000, sourceEndMs: 3460 }),
    '2.5 s. Drag the block on the Captions track to move it, its ends to trim.');
  assert.deepEqual(sortedCaptions([{ sourceStartMs: 5 }, { sourceStartMs: 1 }]).map((c) => c.sourceStartMs), [1, 5]);
});

test('answers of the transcription become captions with word starts', () => {
  const caps = generatedCaptions([{ text: 'So today', startMs: 0, endMs: 950, wordStarts: [0, 250] }, { text: 'x', startMs: 1, endMs: 2 }], uid);
  assert.equal(caps.length, 2);
  assert.deepEqual({ ...caps[0], id: 'ID' }, { id: 'ID', text: 'So today', sourceStartMs: 0, sourceEndMs: 950, wordStarts: [0, 250] });
  assert.deepEqual(caps[1].wordStarts, []);
  assert.notEqual(caps[0].id, caps[1].id);
});

// Two clips: output 0-10 s shows source 0-10 s, output 10-15 s source 20-25 s.
const clips = [{ sourceStartMs: 0, sourceEndMs: 10_000 }, { sourceStartMs: 20_000, sourceEndMs: 25_000 }];
function outToSrc(t) {
  let acc = 0;
  for (const [i, s] of clips.entries()) {
    const len = s.sourceEndMs - s.sourceStartMs;
    if (t < acc + len || i === clips.length - 1) return { src: Math.min(s.sourceEndMs, Math.max(s.sourceStartMs, s.sourceStartMs + t - acc)), idx: i };
    acc += len;
  }
  return { src: 0, idx: 0 };
}
function srcToOut(src) {
  let acc = 0;
  for (const s of clips) {
    if (src >= s.sourceStartMs && src <= s.sourceEndMs) return acc + src - s.sourceStartMs;
    acc += s.sourceEndMs - s.sourceStartMs;
  }
  return null;
}

test('imported cues are mapped onto the recording and last at least 200 ms', () => {
  const caps = importedCaptions([
    { start: 10_000, end: 10_100, text: 'short' },
    { start: 2000, end: 12_000, text: 'across the cut' },
    { start: 40_000, end: 41_000, text: 'after the end' },
  ], outToSrc, uid);
  assert.deepEqual(caps.map(({ sourceStartMs, sourceEndMs, text }) => [text, sourceStartMs, sourceEndMs]), [
    ['short', 20_000, 20_200],
    ['across the cut', 2000, 22_000],
    ['after the end', 25_000, 25_200],
  ]);
  assert.ok(caps.every((c) => !('wordStarts' in c)));
});

test('export keeps captions shown in the output, sorted, and names the file', () => {
  const items = exportItems([
    { sourceStartMs: 21_000, sourceEndMs: 22_000, text: 'second' },
    { sourceStartMs: 1000, sourceEndMs: 2000, text: 'first' },
    { sourceStartMs: 12_000, sourceEndMs: 13_000, text: 'cut away' },
    { sourceStartMs: 9000, sourceEndMs: 21_000, text: 'ends after a cut' },
    { sourceStartMs: 9000, sourceEndMs: 12_000, text: 'ends in a cut' },
    { sourceStartMs: 3000, sourceEndMs: 4000, text: ' \n' },
  ], srcToOut);
  assert.deepEqual(items, [
    { start: 1000, end: 2000, text: 'first' },
    { start: 9000, end: 11_000, text: 'ends after a cut' },
    { start: 11_000, end: 12_000, text: 'second' },
  ]);
  assert.deepEqual(exportItems(undefined, srcToOut), []);
  assert.equal(srtFileName('A/B: C'), 'A-B- C.srt');
  assert.equal(srtFileName(''), 'captions.srt');
  assert.equal(srtFileName('C:\\x'), 'C--x.srt');
});
