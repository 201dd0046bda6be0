// Figures for the page sound functions on long takes, in node:
//  - microphone levelling (autoGain) and speech detection (speechSegments)
//    over an hour of 48 kHz audio;
//  - waveform peaks of a one-hour stereo music file;
//  - scheduling a preview start of a project cut into many clips with dense
//    typing sounds (fake audio nodes: the cost of our own code, not the engine's).
// usage: node bench/audio/page_sound_bench.mjs [minutes]
import { autoGain } from '../../ui/js/sound/audiolevel.js';
import { speechSegments, toOutputRanges } from '../../ui/js/sound/ducking.js';
import { peaksOf } from '../../ui/js/editor/music.js';
import { createPreviewAudio } from '../../ui/js/editor/previewaudio.js';
import { FakeBuffer, FakeContext } from '../../ui/tests/fake-audio.mjs';

const minutes = Number(process.argv[2] || 60);
const RATE = 48000;
const n = minutes * 60 * RATE;

// Speech-like: 600 ms phrases at varying levels, 400 ms pauses over a quiet floor.
let seed = 1;
const rand = () => ((seed = (seed * 1103515245 + 12345) >>> 0) / 4294967296);
const voice = new Float32Array(n);
for (let i = 0, k = 0; i < n; i += 2400, k++) {
  const a = k % 20 < 12 ? 0.05 + 0.1 * rand() : 0.002;
  for (let k = i; k < Math.min(n, i + 2400); k++) voice[k] = a * (rand() * 2 - 1);
}
const mic = new FakeBuffer([voice], RATE);
const music = new FakeBuffer([voice, voice], RATE);

function time(what, fn, rounds = 3) {
  let best = Infinity;
  let out;
  for (let r = 0; r < rounds; r++) {
    const t = performance.now();
    out = fn();
    best = Math.min(best, performance.now() - t);
  }
  console.log(`${what.padEnd(58)} ${best.toFixed(1).padStart(8)} ms`);
  return out;
}

console.log(`${minutes} min of 48 kHz audio (best of 3)`);
time('autoGain (mono)', () => autoGain(mic));
const stretches = time('speechSegments', () => speechSegments(mic));
const slices = [];
for (let s = 0; s < minutes * 60000; s += 2000) slices.push({ sourceStartMs: s, sourceEndMs: s + 1500, timeScale: 1 + (s % 3), volume: 1 });
time(`toOutputRanges (${stretches.length} stretches, ${slices.length} clips)`, () => toOutputRanges(stretches, 0, slices));
time('peaksOf (stereo)', () => peaksOf(music));

const keys = [];
for (let t = 0; t < minutes * 60000; t += 120) keys.push({ tOutMs: t, kind: 0 });
const hit = new FakeBuffer([new Float32Array(6174)], 44100);
const project = {
  media: { screen: 's', mic: 'm', hasSystemAudio: true },
  scene: { slices, musicClips: [] },
  config: { audio: { keySounds: true, duckMusic: true } },
};
const preview = createPreviewAudio({
  project: () => project, track: () => ({ clicks: [], keys }), dir: () => '/x.kestrelvane', invoke: async () => 'm',
  convertFileSrc: (p) => p, fetch: async () => ({ ok: true, arrayBuffer: async () => null }),
  newContext: () => new FakeContext({ decode: () => mic }), now: () => performance.now(), sleep: async () => {},
  loadSet: async () => ({ normal: [hit, hit, hit, hit, hit], space: hit, enter: hit }),
});
await preview.loadAudio();
let t = performance.now();
await preview.startAudio(minutes * 30000);
console.log(`${'first start from the middle (speech found, 90 s of hits)'.padEnd(58)} ${(performance.now() - t).toFixed(1).padStart(8)} ms`);
t = performance.now();
await preview.startAudio(minutes * 30000);
console.log(`${'next start (speech cached)'.padEnd(58)} ${(performance.now() - t).toFixed(1).padStart(8)} ms`);
console.log(`nodes scheduled: ${preview.state.nodes.length}`);
