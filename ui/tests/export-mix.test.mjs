// What the export's sound mix plays: recorded sound clip by clip (offsets,
// speeds, freezes, a microphone that started late or early) and music clips
// with their windows and fades.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { recordedPlan, musicPlan, mixFrames, audioSettings } from '../js/export/exportmix.js';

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
