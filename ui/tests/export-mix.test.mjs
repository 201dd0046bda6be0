// What the export's sound mix plays: recorded sound clip by clip (offsets,
// speeds, freezes, a microphone that started late or early) and music clips
// with their windows and fades.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  recordedPlan, musicPlan, mixFrames, audioSettings, MIX_RATE, timeToFrame, placeVoice, mixChunks, RENDER_QUANTUM, ParamEvents,
} from '../js/export/exportmix.js';
import { scheduleFade } from '../js/sound/audiolevel.js';
import { FakeParam } from './fake-audio.mjs';

const slice = (sourceStartMs, sourceEndMs, timeScale = 1, volume = 1) => ({ sourceStartMs, sourceEndMs, timeScale, volume });
const device = { key: 'device', gain: 1, offsetS: 0, level: 1 };
const round = (plan) => plan.map((p) => Object.fromEntries(Object.entries(p).map(([k, v]) => [k, typeof v === 'number' ? Math.round(v * 1e6) / 1e6 : v])));

test('recorded sound follows the clips: offsets, speeds and cuts', () => {
  const mic = { key: 'mic', gain: 0.8, offsetS: -0.25, level: 3 };
  const plan = round(recordedPlan([slice(0, 2000, 0.5), slice(5000, 9000, 2, 0.5)], [device, mic], 1));
  assert.deepEqual(plan, [
    // The microphone started 250 ms after the screen: delayed (by 0.25 s at half speed), not cut.
    { key: 'device', when: 0, offset: 0, duration: 2, rate: 0.5, gain: 1 },
    { key: 'mic', when: 0.5, offset: 0, duration: 1.75, rate: 0.5, gain: 2.4 },
    // 4 s of source at speed 2 fill 2 s of output after the 4 s of the first clip.
    { key: 'device', when: 4, offset: 5, duration: 4, rate: 2, gain: 0.5 },
    { key: 'mic', when: 4, offset: 4.75, duration: 4, rate: 2, gain: 1.2 },
  ]);
});

test('freezes are silent, broken clips neither sound nor shift the clips after them', () => {
  const freeze = { ...slice(1000, 1002, 0.001, 0), freeze: true };
  const plan = round(recordedPlan([slice(0, 1000), freeze, slice(3000, 2000), slice(1000, 2000, 0)], [device], 2));
  assert.deepEqual(plan.map((p) => [p.when, p.offset, p.gain, p.rate]), [
    [0, 0, 2, 1],
    [1, 1, 0, 0.001], // the 2 s hold: volume 0
    [3, 1, 2, 0.001], // a speed of 0 counts as 0.001, as in the render track
  ]);
  // A microphone that began before the screen plays from further in.
  const early = recordedPlan([slice(0, 1000)], [{ key: 'mic', gain: 1, offsetS: 0.4, level: 1 }], 1);
  assert.deepEqual(round(early), [{ key: 'mic', when: 0, offset: 0.4, duration: 1, rate: 1, gain: 1 }]);
});

test('music clips sound inside the output only, with their fades', () => {
  const clips = [
    { file: 'music-a.mp3', offsetMs: 1000, inMs: 500, durMs: 8000, fadeInMs: 300, fadeOutMs: 700 },
    { file: 'music-b.mp3', offsetMs: 6000, inMs: 0, durMs: 1000 }, // starts at the end
    { file: 'music-c.mp3', offsetMs: -500, inMs: -20, durMs: 2000, fadeInMs: 0, fadeOutMs: 0 },
    { file: 'gone.mp3', offsetMs: 0, inMs: 0, durMs: 1000 },
  ];
  const plan = musicPlan(clips, 6, 1, 0.5, (f) => f !== 'gone.mp3');
  assert.deepEqual(plan.map((m) => [m.clip.file, m.when, m.offset, m.duration, m.gain]), [
    ['music-a.mp3', 1, 0.5, 5, 0.5],
    ['music-c.mp3', 0, 0, 2, 0.5],
  ]);
  assert.deepEqual(plan[0].fade, { startMs: 1000, endMs: 6000, fadeInMs: 300, fadeOutMs: 700 });
  assert.deepEqual(plan[1].fade, { startMs: 0, endMs: 2000, fadeInMs: 0, fadeOutMs: 0 });
});

test('the mix is 48 kHz and as long as the output; settings default as the preview', () => {
  assert.equal(mixFrames(3000), 144000);
  assert.equal(mixFrames(1000.01), 48001);
  assert.deepEqual(audioSettings({ config: { audio: { volume: 0.7, duckMusic: true } } }), {
    volume: 0.7, deviceVolume: 1, micVolume: 1, musicVolume: 0.5, duckMusic: true, duckLevel: 0.3,
    clickSounds: false, clickVolume: 0.6, clickStyle: 'soft', keySounds: false, keyVolume: 0.5, keyStyle: 'mechanical',
  });
});

// ---- the mix in pieces ---------------------------------------------------------

/**
 * The file positions the audio engine reads for a source, output frame by
 * output frame, as it plays one started at context time `start` from file
 * frame `from` (its buffer starting there) at pitch p: the engine rounds the
 * start up to a frame, moves the first read by the start's place between
 * frames, then steps by p and stops at the stretch's end.
 */
function engineReads(start, from, durFrames, p, ctxFrames, rate = MIX_RATE) {
  const S = timeToFrame(start, rate, true);
  const lag = start * rate - S;
  let idx = lag < 0 ? -lag * p : 0;
  const reads = new Map();
  for (let f = S; f < ctxFrames && idx < durFrames; f++, idx += p) reads.set(f, from + idx);
  return reads;
}

test('a source cut into pieces is read at the same file positions as in one render', () => {
  const total = 5 * MIX_RATE;
  const cases = [
    ['recording at its own rate', { when: 0.25, offset: 3, duration: 4, rate: 1, bufRate: 48000 }],
    ['a clip at speed 1.5', { when: 0.3337, offset: 1.2, duration: 9, rate: 1.5, bufRate: 48000 }],
    ['half speed from a start between frames', { when: 1.00001, offset: 0.5, duration: 3, rate: 0.5, bufRate: 48000 }],
    ['music at 44.1 kHz', { when: 0.5, offset: 12.25, duration: 5, rate: 1, bufRate: 44100 }],
    ['a click hit at 1.0317', { when: 2.9999, offset: 0, duration: 0.18, rate: 0.96 + 0.0717, bufRate: 48000 }],
    ['slow speech at 22.05 kHz', { when: 0, offset: 0, duration: 3, rate: 0.0625, bufRate: 22050 }],
  ];
  for (const [what, v] of cases) {
    const p = (v.bufRate / MIX_RATE) * Math.fround(v.rate);
    const whole = placeVoice(v, 0, total);
    const reference = engineReads(whole.start, whole.from, whole.duration * v.bufRate, p, total);
    assert.ok(reference.size > 0, what);
    for (const chunk of mixChunks(total, MIX_RATE, 12032)) {
      const F0 = chunk.from - chunk.pre;
      const L = chunk.pre + chunk.frames;
      const at = placeVoice(v, F0, L);
      let sounding = false;
      for (let f = chunk.from; f < chunk.from + chunk.frames && !sounding; f++) sounding = reference.has(f);
      if (!at) {
        assert.ok(!sounding, `${what}: silent in the piece at ${chunk.from}`);
        continue;
      }
      const reads = engineReads(at.start, at.from, at.duration * v.bufRate, p, L);
      for (let f = chunk.from; f < chunk.from + chunk.frames; f++) {
        const want = reference.get(f);
        const got = reads.get(f - F0);
        if (want === undefined) {
          assert.equal(got, undefined, `${what}: frame ${f} sounds only in the piece`);
          continue;
        }
        assert.ok(Math.abs(got - want) < 1e-5, `${what}: frame ${f} reads ${got}, not ${want}`);
        // The stretch handed over holds both samples the engine blends.
        assert.ok(Math.floor(want) >= at.from && Math.floor(want) + 1 < at.to + (want + 1 >= whole.from + whole.duration * v.bufRate ? 1 : 0),
          `${what}: frame ${f} reads outside [${at.from}, ${at.to})`);
      }
    }
  }
});

test('pieces are whole render quanta and cover the mix once', () => {
  const chunks = mixChunks(1000000, 480000, 48000);
  assert.deepEqual(chunks, [
    { from: 0, frames: 480000, pre: 0 },
    { from: 480000, frames: 480000, pre: 48000 },
    { from: 960000, frames: 40000, pre: 48000 },
  ]);
  for (const c of mixChunks(300000, 100000, 30000)) {
    assert.equal(c.from % RENDER_QUANTUM, 0);
    assert.equal(c.pre % RENDER_QUANTUM, 0);
  }
});

test('written-down automation replays from any time with the same values', () => {
  const events = new ParamEvents(1);
  // A fade in and out and a duck: the shapes the mix writes.
  scheduleFade(events, { startMs: 1000, endMs: 9000, fadeInMs: 2000, fadeOutMs: 3000 }, 1000, (ms) => ms / 1000);
  const cases = [[0.5, 1], [1, 0], [2, 0.5], [3, 1], [6, 1], [7.5, 0.5], [9, 0], [12, 0]];
  for (const [t, v] of cases) assert.ok(Math.abs(events.valueAt(t) - v) < 1e-12, `value at ${t}: ${events.valueAt(t)}`);
  for (const t0 of [0, 1.5, 4, 8.25]) {
    const param = new FakeParam(1);
    events.replayOnto(param, t0);
    for (let t = t0; t < 10; t += 0.125) {
      assert.ok(Math.abs(param.valueAt(t - t0) - events.valueAt(t)) < 1e-9, `from ${t0}: at ${t}`);
    }
  }
  // Cancelling drops what comes at or after the time; the last value holds.
  events.cancelScheduledValues(3);
  assert.equal(events.valueAt(8), 0);
});
