import { test } from 'node:test';
import assert from 'node:assert/strict';
import { speechSegments, toOutputRanges, scheduleDuck } from '../js/sound/ducking.js';
import { FakeBuffer, FakeParam } from './fake-audio.mjs';

const RATE = 8000; // 400-sample windows

/** A buffer of 50 ms windows, each a square wave of the given RMS (channel 0). */
function mic(levels, second = null) {
  const w = RATE * 0.05;
  const x = new Float32Array(levels.length * w);
  levels.forEach((a, k) => {
    for (let i = 0; i < w; i++) x[k * w + i] = i % 2 ? -a : a;
  });
  return new FakeBuffer(second ? [x, second] : [x], RATE);
}

/** `n` windows at `floor`, with `loud` at the listed window indexes. */
function room(n, floor, loud, at) {
  const levels = new Array(n).fill(floor);
  for (const k of at) levels[k] = loud;
  return levels;
}

test('speechSegments finds speech by level and bridges short pauses', () => {
  const cases = [
    ['a 100 ms burst lasts 350 ms', room(60, 0, 0.2, [10, 11]), 1, [[500, 850]]],
    ['a single loud window lasts 300 ms', room(60, 0, 0.2, [10]), 1, [[500, 800]]],
    ['300 ms of quiet is bridged', room(60, 0, 0.2, [10, 17]), 1, [[500, 1150]]],
    ['350 ms of quiet splits', room(60, 0, 0.2, [10, 18]), 1, [[500, 800], [900, 1200]]],
    ['a noise floor of 0.01 puts the threshold at 0.03', room(60, 0.01, 0.029, [5]).map((v, k) => (k === 30 ? 0.031 : v)), 1, [[1500, 1800]]],
    ['a silent room keeps the threshold at 0.02', room(60, 0, 0.019, [5]).map((v, k) => (k === 30 ? 0.021 : v)), 1, [[1500, 1800]]],
    ['the gain scales the levels', room(60, 0, 0.015, [20]), 2, [[1000, 1300]]],
    ['speech at the very end still ends 300 ms after its last window', room(20, 0, 0.2, [19]), 1, [[950, 1250]]],
  ];
  for (const [what, levels, gain, want] of cases) {
    assert.deepEqual(speechSegments(mic(levels), gain), want, what);
  }
  assert.deepEqual(speechSegments(null), []);
  assert.deepEqual(speechSegments(new FakeBuffer([new Float32Array(0)], RATE)), []);
  // Only channel 0 counts.
  assert.deepEqual(speechSegments(mic(room(40, 0, 0, []), new Float32Array(16000).fill(0.5))), []);
});

test('toOutputRanges maps microphone time through cuts, speeds and freezes', () => {
  const sl = (sourceStartMs, sourceEndMs, timeScale = 1, freeze = false) => ({ sourceStartMs, sourceEndMs, timeScale, freeze });
  const cases = [
    ['one plain clip', [[1000, 2000]], 0, [sl(0, 10000)], [[1000, 2000]]],
    ['the offset moves microphone time to source time', [[1000, 2000]], 500, [sl(0, 10000)], [[500, 1500]]],
    ['speech in a cut part is gone', [[1500, 2500]], 0, [sl(0, 1000), sl(3000, 5000)], []],
    ['speech across a cut merges on the output', [[500, 3500]], 0, [sl(0, 1000), sl(3000, 5000)], [[500, 1500]]],
    ['a clip at speed 2 halves the range', [[1000, 2000]], 0, [sl(0, 4000, 2)], [[500, 1000]]],
    ['a freeze carries no speech but takes output time', [[500, 1500]], 0,
      [sl(0, 1000), sl(1000, 1002, 0.001, true), sl(1000, 2000)], [[500, 1000], [3000, 3500]]],
    ['ranges under 120 ms apart merge', [[0, 100], [219, 300]], 0, [sl(0, 1000)], [[0, 300]]],
    ['ranges 120 ms apart stay apart', [[0, 100], [220, 300]], 0, [sl(0, 1000)], [[0, 100], [220, 300]]],
    ['output order, whatever the clip order', [[100, 200], [800, 900]], 0, [sl(700, 1000), sl(0, 300)], [[100, 200], [400, 500]]],
  ];
  for (const [what, stretches, offset, slices, want] of cases) {
    assert.deepEqual(toOutputRanges(stretches, offset, slices), want, what);
  }
});

/** Schedules a duck on a fresh parameter and answers the gain at output time t. */
function duck(ranges, level, fromOut, rate = 1) {
  const p = new FakeParam(1);
  p.setValueAtTime(0.5, 0); // left over from an earlier start
  const t0 = 7;
  const timeOf = (ms) => t0 + (ms - fromOut) / 1000 / rate;
  assert.equal(scheduleDuck(p, ranges, level, fromOut, timeOf), true);
  return (t) => p.valueAt(timeOf(t));
}

test('scheduleDuck holds the duck level inside every speech range', () => {
  const cases = [
    ['ranges far apart', [[1000, 2000], [4000, 5000]]],
    ['a 200 ms pause', [[1000, 2000], [2200, 3000]]],
    ['a 500 ms pause', [[1000, 2000], [2500, 3000]]],
    ['three close ranges', [[1000, 1300], [1500, 1700], [1900, 2600]]],
    ['unsorted', [[2200, 3000], [1000, 2000]]],
  ];
  for (const [what, ranges] of cases) {
    for (const from of [0, 1500, 2100]) {
      for (const rate of [1, 2]) {
        const at = duck(ranges, 0.3, from, rate);
        for (const [a, b] of ranges) {
          for (let t = Math.max(a, from); t <= b; t += 10) {
            assert.ok(at(t) <= 0.3 + 1e-9, `${what}, from ${from} ×${rate}: ${at(t)} at ${t}`);
          }
        }
      }
    }
  }
});

test('scheduleDuck ramps down before speech and back up after it', () => {
  const at = duck([[1000, 2000], [4000, 5000]], 0.3, 0);
  const cases = [[0, 1], [850, 1], [925, 0.65], [1000, 0.3], [2225, 0.65], [2450, 1], [3000, 1], [3850, 1], [5450, 1], [9000, 1]];
  for (const [t, want] of cases) assert.ok(Math.abs(at(t) - want) < 1e-9, `at ${t}: ${at(t)} != ${want}`);
});

test('scheduleDuck starts ducked inside or just before speech, and clamps the level', () => {
  const cases = [
    ['inside a range', [[1000, 2000]], 0.3, 1500, 0.3],
    ['within 150 ms before a range', [[1000, 2000]], 0.3, 900, 0.3],
    ['well before a range', [[1000, 2000]], 0.3, 800, 1],
    ['after every range', [[1000, 2000]], 0.3, 2500, 1],
    ['no speech', [], 0.3, 0, 1],
    ['a level of 0.01 is raised to 0.02', [[0, 2000]], 0.01, 500, 0.02],
    ['a level above 1 is capped at 1', [[0, 2000]], 4, 500, 1],
  ];
  for (const [what, ranges, level, from, want] of cases) {
    assert.ok(Math.abs(duck(ranges, level, from)(from) - want) < 1e-9, what);
  }
});
