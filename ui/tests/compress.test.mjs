// The compressor page's presets, estimate and texts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  PRESETS, sizeText, durationText, sourceInfo, readOptions, presetValues, estimateArgs, estimateView, compressedName,
  doneText, failText,
} from '../js/export/compressmodel.js';

const source = { width: 1920, height: 1080, fps: 60, durationS: 125.4, videoKbps: 4000, hasAudio: true, fileSize: 70000000, path: '/v/Talk.final.mov' };

test('presets: seven in order, "Super HQ 1080p60" keeping the source frame rate', () => {
  assert.deepEqual(PRESETS.map((p) => p.name), ['Fast 1080p30', 'HQ 1080p30', 'Super HQ 1080p60', 'Fast 720p30',
    'Very Fast 480p30', 'Tiny share (HEVC)', 'Archive (same size)']);
  assert.deepEqual(presetValues(PRESETS[2]), { codec: 'hevc', height: '1080', fps: '', audio: 'keep', quality: '85' });
  assert.deepEqual(presetValues(PRESETS[6]), { codec: 'hevc', height: '', fps: '', audio: 'keep', quality: '70' });
  assert.deepEqual(readOptions({ codec: 'h264', height: '', fps: '24', audio: 'aac96', quality: '42', web: true }),
    { codec: 'h264', quality: 42, height: null, fps: 24, audio: 'aac96', optimizeForWeb: true });
});

test('the estimate scales to the chosen height, keeps the lower frame rate and caps at the source rate', () => {
  const opts = (o) => ({ codec: 'h264', quality: 55, height: 720, fps: 30, audio: 'aac128', optimizeForWeb: false, ...o });
  assert.deepEqual(estimateArgs(source, opts()), { width: 1280, height: 720, fps: 30, quality: 55, hevc: false });
  assert.deepEqual(estimateArgs(source, opts({ height: 2160, fps: null, codec: 'hevc' })), { width: 1920, height: 1080, fps: 60, quality: 55, hevc: true });
  assert.deepEqual(estimateArgs({ ...source, fps: 0 }, opts({ fps: 60 })), { width: 1280, height: 720, fps: 30, quality: 55, hevc: false });
  // 2 Mbit/s + 128 kbit/s over 125.4 s.
  assert.deepEqual(estimateView(source, opts(), 2000000), { size: '33.4 MB (52% smaller)', rate: '2.00 Mbps' });
  // Above the source's own rate: capped at 98 % of it; kept sound counts 192 kbit/s.
  assert.deepEqual(estimateView(source, opts({ audio: 'keep' }), 9e6), { size: '64.5 MB (8% smaller)', rate: '3.92 Mbps' });
  assert.equal(estimateView({ ...source, hasAudio: false }, opts(), 2000000).size, '31.4 MB (55% smaller)');
  assert.equal(estimateView(source, opts({ audio: 'none' }), 2000000).size, '31.4 MB (55% smaller)');
  assert.equal(estimateView({ ...source, fileSize: 0 }, opts(), 2000000).size, '33.4 MB');
  assert.equal(estimateView({ ...source, fileSize: 1000 }, opts(), 2000000).size, '33.4 MB (0% smaller)');
});

test('texts: sizes, durations, the source line, names and statuses', () => {
  assert.deepEqual([999999999, 1000000000, 12345678, 1234567].map(sizeText), ['1000.0 MB', '1.00 GB', '12.3 MB', '1.23 MB']);
  assert.deepEqual([0, 59.4, 59.5, 125.4, 3600].map(durationText), ['0:00', '0:59', '1:00', '2:05', '60:00']);
  assert.equal(sourceInfo(source), '1920×1080 · 60 fps · 2:05 · 70.0 MB · 4000 kbps · audio');
  assert.equal(sourceInfo({ ...source, hasAudio: false, fps: 29.97, videoKbps: 1234.6 }), '1920×1080 · 30 fps · 2:05 · 70.0 MB · 1235 kbps');
  assert.equal(compressedName('/v/Talk.final.mov'), 'Talk.final (compressed).mp4');
  assert.equal(compressedName('C:\\v\\clip'), 'clip (compressed).mp4');
  assert.equal(doneText(12.4, 70000000, 21000000), 'Done in 12s — 70.0 MB → 21.0 MB (70% smaller)');
  assert.equal(doneText(3, 1000000, 1500000), 'Done in 3s — 1.00 MB → 1.50 MB (-50% smaller)');
  assert.equal(doneText(3, 0, 1500000), 'Done in 3s — 0.00 MB → 1.50 MB (0% smaller)');
  assert.equal(failText('cancelled'), 'Cancelled');
  assert.equal(failText('Compression is not available on Linux yet'), 'Failed: Compression is not available on Linux yet');
});
