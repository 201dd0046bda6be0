import { test } from 'node:test';
import assert from 'node:assert/strict';
import { masterGain, autoGain, fadePoints, scheduleFade } from '../js/sound/audiolevel.js';
import { FakeBuffer, FakeParam } from './fake-audio.mjs';

const RATE = 48000;
const W = 2400; // 50 ms at 48 kHz

/** A mono buffer of 50 ms windows, each a square wave of the given RMS. */
function windows(levels, rate = RATE) {
  const w = Math.round(rate * 0.05);
  const x = new Float32Array(levels.length * w);
  levels.forEach((a, k) => {
    for (let i = 0; i < w; i++) x[k * w + i] = i % 2 ? -a : a;
  });
  return x;
}

test('masterGain: 0.5 is neutral, 1 doubles, 0 and below silence, missing means 0.5', () => {
  for (const [v, g] of [[0.5, 1], [1, 2], [0, 0], [-0.3, 0], [undefined, 1], [null, 1], [0.25, 0.5]]) {
    assert.equal(masterGain(v), g, `masterGain(${v})`);
  }
});

test('autoGain brings the loudest fifth to speech level within its limits', () => {
  const quiet = windows([0.001, 0.001, 0.001, 0.001, 0.001, 0.001, 0.001, 0.001, 0.01, 0.01]);
  quiet[5] = 0.05; // a peak in a quiet window
  const spiky = windows([0.001, 0.001, 0.001, 0.001, 0.001, 0.001, 0.001, 0.001, 0.01, 0.01]);
  spiky[7] = -0.45;
  const cases = [
    ['quiet speech: 0.1 / 0.01, under the peak limit 0.9 / 0.05', [quiet], 10],
    ['the peak limits the gain', [spiky], 2],
    ['never above 60', [windows([0.0001, 0.0001, 0.0001, 0.0001, 0.0001])], 60],
    ['never below 1', [windows([0.5, 0.5, 0.5, 0.5, 0.5])], 1],
    ['silence', [new Float32Array(W * 4)], 1],
    ['shorter than one window', [new Float32Array(W - 1).fill(0.01)], 1],
    ['channels are averaged', [windows([0.02, 0.02, 0.02, 0.02, 0.02]), new Float32Array(W * 5)], 10],
  ];
  for (const [what, chans, want] of cases) {
    const g = autoGain(new FakeBuffer(chans, RATE));
    assert.ok(Math.abs(g - want) < 1e-4 * want, `${what}: ${g} != ${want}`);
  }
});

test('autoGain measures whole windows of the rounded 50 ms length', () => {
  // At 22050 Hz a window is 1103 samples; a loud tail shorter than a window
  // takes no part in the measurement.
  const x = new Float32Array(1103 * 5 + 1102);
  for (let i = 0; i < 1103 * 5; i++) x[i] = i % 2 ? -0.01 : 0.01;
  x.fill(0.9, 1103 * 5);
  assert.ok(Math.abs(autoGain(new FakeBuffer([x], 22050)) - 10) < 1e-3);
});

const env = (clip, t) => {
  const fi = Math.max(0, clip.fadeInMs || 0);
  const fo = Math.max(0, clip.fadeOutMs || 0);
  const a = fi > 0 ? Math.min(1, (t - clip.startMs) / fi) : 1;
  const b = fo > 0 ? Math.min(1, (clip.endMs - t) / fo) : 1;
  return Math.max(0, Math.min(a, b));
};

test('fadePoints follow the smaller of the two ramps, with the peak where they cross', () => {
  const cases = [
    [{ startMs: 0, endMs: 10000, fadeInMs: 1000, fadeOutMs: 2000 }, 0, [[0, 0], [1000, 1], [8000, 1], [10000, 0]]],
    [{ startMs: 0, endMs: 10000, fadeInMs: 1000, fadeOutMs: 2000 }, 500, [[500, 0.5], [1000, 1], [8000, 1], [10000, 0]]],
    [{ startMs: 0, endMs: 10000, fadeInMs: 1000, fadeOutMs: 2000 }, 9000, [[9000, 0.5], [10000, 0]]],
    [{ startMs: 2000, endMs: 3000, fadeInMs: 1000, fadeOutMs: 1000 }, 0, [[2000, 0], [2500, 0.5], [3000, 0]]],
    [{ startMs: 0, endMs: 1000, fadeInMs: 3000, fadeOutMs: 0 }, 0, [[0, 0], [1000, 1 / 3]]],
    [{ startMs: 0, endMs: 1000, fadeInMs: 0, fadeOutMs: 0 }, 200, [[200, 1], [1000, 1]]],
    [{ startMs: 0, endMs: 1000, fadeInMs: -50, fadeOutMs: 400 }, 0, [[0, 1], [600, 1], [1000, 0]]],
  ];
  for (const [clip, from, want] of cases) {
    const got = fadePoints(clip, from);
    assert.equal(got.length, want.length, JSON.stringify({ clip, from, got }));
    got.forEach(([t, v], i) => {
      assert.ok(Math.abs(t - want[i][0]) < 1e-9 && Math.abs(v - want[i][1]) < 1e-9, JSON.stringify({ clip, from, got }));
    });
  }
});

test('scheduleFade automates the envelope exactly, from any start, at any preview speed', () => {
  const clips = [
    { startMs: 1000, endMs: 9000, fadeInMs: 1500, fadeOutMs: 2500 },
    { startMs: 1000, endMs: 2000, fadeInMs: 5000, fadeOutMs: 5000 },
    { startMs: 0, endMs: 1200, fadeInMs: 1000, fadeOutMs: 400 },
    { startMs: 500, endMs: 4000, fadeInMs: 0, fadeOutMs: 3000 },
  ];
  for (const clip of clips) {
    for (const from of [0, clip.startMs + 100, (clip.startMs + clip.endMs) / 2, clip.endMs - 50]) {
      for (const g of [1, 2, 0.25]) {
        const t0 = 3;
        const timeOf = (ms) => t0 + (ms - from) / 1000 / g;
        const p = new FakeParam(1);
        p.setValueAtTime(0.7, 0); // left over from an earlier start
        scheduleFade(p, clip, from, timeOf);
        for (let t = Math.max(from, clip.startMs); t <= clip.endMs; t += 25) {
          const got = p.valueAt(timeOf(t));
          assert.ok(Math.abs(got - env(clip, t)) < 1e-6, `${JSON.stringify(clip)} from ${from} ×${g} at ${t}: ${got}`);
        }
      }
    }
  }
});

test('window levels fed in pieces give the same gain and speech as the whole buffer', async () => {
  const { WindowLevels, gainOfLevels, bufferLevels } = await import('../js/sound/audiolevel.js');
  const { speechSegments, speechOfLevels } = await import('../js/sound/ducking.js');
  let seed = 7;
  const rnd = () => ((seed = (Math.imul(seed, 1103515245) + 12345) >>> 0) / 4294967296);
  // Speech-like bursts over a noise floor, in one and in two channels, at an odd rate.
  for (const [chans, rate] of [[1, 48000], [2, 44100], [3, 22050]]) {
    const n = Math.round(rate * 4.3);
    const data = Array.from({ length: chans }, (_, c) => Float32Array.from({ length: n },
      (_, i) => (rnd() - 0.5) * (Math.floor(i / (rate * 0.4)) % 3 === 1 ? 0.6 : 0.01) * (c + 1) / chans));
    const buffer = new FakeBuffer(data, rate);
    const pieces = new WindowLevels(rate, chans);
    for (let at = 0; at < n;) {
      const len = Math.min(n - at, 1 + Math.floor(rnd() * 9000));
      pieces.feed(data.map((d) => d.subarray(at, at + len)), len);
      at += len;
    }
    const whole = bufferLevels(buffer);
    assert.deepEqual(pieces.folded, whole.folded);
    assert.equal(pieces.peak, whole.peak);
    assert.equal(gainOfLevels(pieces), autoGain(buffer));
    const g = gainOfLevels(pieces);
    assert.deepEqual(speechOfLevels(pieces.first, g), speechSegments(buffer, g));
    assert.ok(speechSegments(buffer, g).length > 0);
  }
});
