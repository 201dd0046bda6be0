// The export dialog's arithmetic and texts: size estimates (plain, GIF,
// compressed and capped), file names, the paths of a compressed export,
// progress texts and failure texts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  EXP_START, COMPRESS, sizeText, hasSound, plainBytes, compressing, presetRateArgs, compressedEstimate, audioKbps,
  exportFileName, defaultSavePath, compressedPath, rawPath, progressView, compressProgressView, failureText, savedSummary,
} from '../js/editor/exportmodel.js';

// The native estimate_bitrate, unrounded.
const estimate = ({ width, height, fps, quality, hevc }) => {
  const q = Math.min(1, Math.max(0, quality / 100));
  return Math.min(1e8, Math.max(250000, width * height * fps * (0.015 + 0.2 * q * q) * (hevc ? 0.62 : 1)));
};

const wide = (media = { hasMicrophone: true }, musicClips = []) => ({
  config: { output: { aspectRatio: '16:9' } }, media: { width: 1920, height: 1080, ...media }, scene: { musicClips },
});

test('a minute of 1080p60 at quality 55 with sound: the estimates of the plain, GIF and compressed exports', () => {
  const p = wide();
  const exp = { ...EXP_START };
  assert.equal(plainBytes(p, exp, 60), 71650560);
  assert.equal(`≈ ${sizeText(plainBytes(p, exp, 60))}`, '≈ 71.7 MB');
  assert.equal(`≈ ${sizeText(plainBytes(p, { ...exp, format: 'gif' }, 60))}`, '≈ 42.0 MB'); // 960 × 540 frames

  const show = (cpreset) => {
    const e = { ...exp, compress: true, cpreset };
    const c = compressedEstimate(p, e, 60, estimate(presetRateArgs(e, 1920, 1080)));
    return `≈ ${sizeText(c.bytes)}  (${c.smaller}% smaller)`;
  };
  assert.equal(show('balanced'), '≈ 70.2 MB  (2% smaller)'); // capped at 98 % of the export's rate
  assert.equal(show('tiny'), '≈ 9.21 MB  (87% smaller)');
  assert.deepEqual(presetRateArgs({ ...exp, cpreset: 'tiny' }, 1920, 1080), { width: 1280, height: 720, fps: 60, quality: 30, hevc: true });
  assert.deepEqual(presetRateArgs({ ...exp, cpreset: 'tiny' }, 1280, 720), { width: 1280, height: 720, fps: 60, quality: 30, hevc: true });
  // Without sound no audio rate counts; a preset rate above the export's own is capped.
  const silent = wide({});
  assert.equal(hasSound(silent), false);
  assert.equal(plainBytes(silent, exp, 60), 70450560);
  assert.equal(compressedEstimate(p, { ...exp, compress: true }, 60, 1e9).smaller, 2);
  assert.equal(hasSound(wide({}, [{ file: 'music-1.mp3' }])), true);
  assert.deepEqual([audioKbps('aac160'), audioKbps('aac96'), audioKbps('keep')], [160, 96, 128]);
  assert.equal(COMPRESS.small.codec, 'hevc');
});

test('sizes read in MB with two decimals below 10 MB and one from there on', () => {
  assert.deepEqual([9999999, 10000000, 123456789, 0].map(sizeText), ['10.00 MB', '10.0 MB', '123.5 MB', '0.00 MB']);
});

test('file names and the paths of a compressed export', () => {
  assert.equal(exportFileName('a/b:c', 'mp4'), 'a-b-c.mp4');
  assert.equal(exportFileName('', 'gif'), 'Kestrelvane.gif');
  assert.equal(exportFileName('back\\slash', 'mp4'), 'back-slash.mp4');
  assert.equal(defaultSavePath('/home/u/Videos', 'Demo', 'mp4'), '/home/u/Videos/Demo.mp4');
  assert.equal(defaultSavePath(null, 'Demo', 'mp4'), 'Demo.mp4');
  assert.equal(compressedPath('/v/Demo.mp4'), '/v/Demo compressed.mp4');
  assert.equal(compressedPath('/v.d/Demo'), '/v.d/Demo compressed.mp4');
  const mp4 = { ...EXP_START, compress: true };
  assert.equal(rawPath('/v/Demo.mp4', mp4, 1700000000000), '/v/Demo.kv-tmp-1700000000000.mp4');
  assert.equal(rawPath('/v/Demo.mp4', { ...mp4, keep: true }, 1), '/v/Demo.mp4');
  assert.equal(rawPath('/v/Demo.gif', { ...mp4, format: 'gif' }, 1), '/v/Demo.gif'); // a GIF is never compressed
  assert.equal(compressing({ ...mp4, format: 'gif' }), false);
  assert.equal(rawPath('/v/Demo.mp4', EXP_START, 1), '/v/Demo.mp4');
});

test('progress and failure texts', () => {
  assert.deepEqual(progressView(0.5, 'Rendering frame 3 of 6', false), { width: 50, text: 'Rendering frame 3 of 6' });
  assert.deepEqual(progressView(1, 'Done', true), { width: 55, text: 'Step 1 of 2 · Done' });
  assert.deepEqual(compressProgressView(0.5), { width: 78, text: 'Step 2 of 2 · Compressing… 50%' });
  assert.equal(failureText(new Error('Error: frame 404'), false), 'Export failed: Error: frame 404');
  assert.equal(failureText('No space left on device (os error 28)', false), 'Export failed: No space left on device (os error 28)');
  assert.equal(failureText(new Error('cancelled'), true), 'Cancelled');
});

test('the summary names the sound that was left out', () => {
  assert.equal(savedSummary([], 'Files'), 'Saved! Revealing in Files…');
  assert.equal(savedSummary([], 'Files', '9.00 MB → 2.00 MB'), 'Saved! 9.00 MB → 2.00 MB · revealing in Files…');
  const missing = [
    { what: 'the microphone', error: 'no audio decoded' },
    { what: 'the music “Song”', error: 'No such file or directory (os error 2)' },
  ];
  assert.equal(savedSummary(missing.slice(0, 1), 'Files'), 'Saved without the microphone: no audio decoded. Revealing in Files…');
  assert.equal(savedSummary(missing, 'Files', '9.00 MB → 2.00 MB'),
    'Saved without the microphone: no audio decoded; without the music “Song”: No such file or directory (os error 2). 9.00 MB → 2.00 MB · revealing in Files…');
});
