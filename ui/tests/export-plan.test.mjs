// The arithmetic of an export: bit rates, frame addresses and widths, frame
// timing and key frames, motion-blur sub-frames, codec order, write chunking,
// GIF timing, and the audio packets' index room and timing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  qualityBitrate, srcFrameUrl, wantWidth, frameTiming, frameTimeMs, motionOf, blurOffsets, codecCandidates,
  writeRanges, gifResolution, GIF_FPS, GIF_DELAY_MS, gifDelayMs, audioChunkBound,
} from '../js/export/exportplan.js';

test('qualityBitrate follows the quality law, floor and ceiling included', () => {
  const cases = [
    [1920, 1080, 60, 55, false, 9393408],
    [1920, 1080, 60, 55, true, 5823913],
    [640, 360, 30, 0, false, 250000],
    [3840, 2160, 60, 100, false, 100000000],
    [1920, 1080, 30, 150, false, qualityBitrate(1920, 1080, 30, 100, false)],
    [1920, 1080, 30, -20, false, 933120],
    [2, 2, 1, 50, true, 250000],
  ];
  for (const [W, H, fps, q, hevc, want] of cases) assert.equal(qualityBitrate(W, H, fps, q, hevc), want, `${W}x${H}@${fps} q${q}`);
});

test('source frame addresses carry the time with three decimals, the folder encoded and the width only when set', () => {
  const dir = '/home/a b/Take #2 + 50% — ü.kestrelvane';
  assert.equal(srcFrameUrl('kv://localhost', dir, 'screen', 1500, 92, 0),
    `kv://localhost/src/screen?t=1500.000&d=${encodeURIComponent(dir)}&q=92`);
  assert.equal(srcFrameUrl('kv://localhost', '/p', 'camera', -250.5, 88, 1280), 'kv://localhost/src/camera?t=0.000&d=%2Fp&q=88&w=1280');
  assert.equal(srcFrameUrl('kv://localhost', '/p', 'screen', 33.33333, 92, 0), 'kv://localhost/src/screen?t=33.333&d=%2Fp&q=92');
  const q = new URL(srcFrameUrl('kv://localhost', dir, 'screen', 1, 92, 0)).searchParams;
  assert.equal(q.get('d'), dir);
});

test('each frame asks for the width it can show, or the full width near it', () => {
  const track = { count: 4, zoom: [1, 1, 2.5, 1] };
  // 1280 px of screen in the frame, whole width of a 1920 px recording.
  assert.equal(wantWidth(track, 0, 1280, 1, 1920), 1344); // ceil(1344 / 16) × 16
  assert.equal(wantWidth(track, 1, 1280, 1, 1920), 0); // next frame zooms 2.5×: 3360 ≥ 90 %
  assert.equal(wantWidth(track, 3, 1280, 1, 1920), 0); // previous frame zooms
  assert.equal(wantWidth({ count: 1, zoom: [1] }, 0, 1280, 0.5, 3840), 2688); // a half-width crop
  // 1728 is exactly 90 % of 1920: full width.
  assert.equal(wantWidth({ count: 1, zoom: [1] }, 0, 1645.7, 1, 1920), 0);
  assert.equal(wantWidth({ count: 1, zoom: [1] }, 0, 1630, 1, 1920), 1712);
});

test('frames are timed in whole microseconds with a key frame asked for every two seconds', () => {
  const keys = (fps, n) => Array.from({ length: n }, (_, i) => i).filter((i) => frameTiming(i, fps).keyFrame);
  assert.deepEqual(keys(60, 361), [0, 120, 240, 360]);
  assert.deepEqual(keys(30, 181), [0, 60, 120, 180]);
  assert.deepEqual([0, 1, 2, 3].map((i) => frameTiming(i, 30).timestampUs), [0, 33333, 66667, 100000]);
  assert.equal(frameTiming(7, 60).durationUs, 16667);
  assert.equal(frameTimeMs(45, 30), 1500);
});

test('motion blur paints 4 or 6 sub-frames spread over the strength, or one plain paint', () => {
  const near = (a, b) => a.every((v, i) => Math.abs(v - b[i]) < 1e-4);
  assert.ok(near(blurOffsets(0.05, 0.8), [-0.4, -0.1333, 0.1333, 0.4]));
  assert.equal(blurOffsets(0.1, 0.8).length, 6);
  assert.equal(blurOffsets(3, 0.8).length, 6);
  assert.deepEqual(blurOffsets(0.01, 0.8), []);
  assert.deepEqual(blurOffsets(0.5, 0), []);
  assert.deepEqual(blurOffsets(NaN, 0.8), []);
  const cam = (zoom, cx, cy) => ({ zoom, cx, cy });
  assert.ok(Math.abs(motionOf(cam(1, 0.5, 0.5), cam(1.5, 0.6, 0.45)) - (2 + 1.2 + 0.6)) < 1e-9);
});

test('HEVC tries its three strings, then H.264; H.264 tries only its own', () => {
  const hevc = codecCandidates('hevc');
  assert.deepEqual(hevc.map((c) => c.codec), ['hvc1.1.6.L153.B0', 'hvc1.1.6.L123.B0', 'hvc1.1.6.L93.B0',
    'avc1.640034', 'avc1.64002A', 'avc1.640028', 'avc1.4d0028', 'avc1.42001f']);
  assert.deepEqual(hevc.map((c) => c.kind), ['hevc', 'hevc', 'hevc', 'avc', 'avc', 'avc', 'avc', 'avc']);
  assert.deepEqual(codecCandidates('avc').map((c) => c.kind), Array(5).fill('avc'));
});

test('a file is written in chunks of at most 4 MiB', () => {
  const MiB = 1024 * 1024;
  assert.deepEqual(writeRanges(10 * MiB), [[0, 4 * MiB], [4 * MiB, 8 * MiB], [8 * MiB, 10 * MiB]]);
  assert.deepEqual(writeRanges(4 * MiB), [[0, 4 * MiB]]);
  assert.deepEqual(writeRanges(0), []);
});

test('a GIF runs at 15 frames per second, 67 ms apart, never above 540 on its short side', () => {
  assert.equal(GIF_FPS, 15);
  assert.equal(GIF_DELAY_MS, 67);
  for (const res of [720, 1080, 1440, 2160]) assert.equal(gifResolution(res), 540);
  assert.equal(gifResolution(360), 360);
});

test('GIF delays are whole hundredths that keep the frames on the 15 fps clock', () => {
  assert.deepEqual([0, 1, 2, 3, 4, 5].map((i) => gifDelayMs(i)), [70, 60, 70, 70, 60, 70]);
  // Frame i always ends within 5 ms of i + 1 fifteenths of a second, however long the GIF.
  let end = 0;
  for (let i = 0; i < 9000; i++) {
    end += gifDelayMs(i);
    assert.ok(Math.abs(end - ((i + 1) * 1000) / 15) <= 5, `frame ${i} ends at ${end}`);
  }
});

test('the MP4 index reserves room for every audio packet', () => {
  for (const frames of [1, 48000, 144000, 48000 * 3600]) {
    const packets = Math.ceil(frames / 1024) + 2; // the encoder's delay adds a packet or two
    assert.ok(audioChunkBound(frames) >= packets, `${frames}`);
  }
});
