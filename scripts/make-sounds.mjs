#!/usr/bin/env node
// Writes the 30 click and typing sounds to ui/sounds/: 16-bit PCM mono
// 44100 Hz WAV files with a 44-byte header, each normalised to a peak of 26213
// (0.8 of full scale) and sounding from its first sample.
//
// Every sound is synthesised: one or two hits (a key's touch and its
// bottoming out), each a band-passed noise burst over a few damped partials.
// The noise band is searched so that the sound's spectral centre lands on its
// set's target. The output is deterministic (seeded noise), so running this
// again reproduces the committed files byte for byte.
//
//   node scripts/make-sounds.mjs           write the files
//   node scripts/make-sounds.mjs --report  also print each file's measured shape
import { writeFileSync, mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { encodeWav, measure } from './sound-shape.mjs';

const RATE = 44100;
const PEAK = 26213;
const OUT = join(dirname(fileURLToPath(import.meta.url)), '..', 'ui', 'sounds');

// Shapes per set. hits: [time ms, noise level, partial level]; partials: [frequency ratio, level,
// decay ms]; noise: [level, attack ms, decay ms, Q]. centroid: target (Hz).
const SETS = {
  'click-soft': {
    ms: 180, centroid: 2100,
    hits: [[0, 1, 1]],
    partials: [[1, 1, 24], [2.71, 0.25, 9], [5.2, 0.1, 5]],
    noise: [4, 0.15, 5, 0.9],
    variants: [161, 172, 183],
  },
  'click-crisp': {
    ms: 180, centroid: 5700,
    hits: [[0, 1, 1]],
    partials: [[1, 1, 6], [1.53, 0.4, 4], [2.4, 0.25, 3]],
    noise: [1.2, 0.05, 2.2, 0.8],
    variants: [2100, 2300, 2500],
  },
  'click-classic': {
    ms: 180, centroid: 4000,
    hits: [[0, 1, 1]],
    partials: [[1, 1, 14], [2.2, 0.35, 7], [3.9, 0.2, 4]],
    noise: [1.3, 0.05, 4, 0.8],
    variants: [840, 900, 960],
  },
  'key-mechanical': {
    ms: 140, centroid: 4200,
    hits: [[0, 0.35, 0], [8.5, 1, 1]],
    partials: [[1, 1, 16], [2.6, 0.3, 8], [6.1, 0.15, 4]],
    noise: [1.4, 0.3, 3.5, 0.8],
    variants: [172, 183, 194, 204, 215],
    space: 108, enter: 112,
  },
  'key-soft': {
    ms: 140, centroid: 2400,
    hits: [[0, 1, 1]],
    partials: [[1, 1, 13], [2.4, 0.3, 7], [4.7, 0.12, 4]],
    noise: [1.3, 0.4, 3.5, 0.9],
    variants: [226, 242, 258, 275, 291],
    space: 140, enter: 150,
  },
  'key-thock': {
    ms: 140, centroid: 2000,
    hits: [[0, 0.3, 0], [7.5, 1, 1]],
    partials: [[1, 1, 25], [2.3, 0.35, 11], [4.1, 0.12, 6]],
    noise: [1.5, 0.6, 4.5, 0.9],
    variants: [129, 140, 150, 161, 172],
    space: 95, enter: 99,
  },
};
const LONG_MS = 200; // space and Return sounds

function rng(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

function seedOf(name) {
  let h = 2166136261;
  for (const c of name) h = Math.imul(h ^ c.charCodeAt(0), 16777619);
  return h >>> 0;
}

/** White noise through two two-pole band-pass filters in a row, centred on fc. */
function bandNoise(n, fc, q, rand) {
  const w = (2 * Math.PI * fc) / RATE;
  const alpha = Math.sin(w) / (2 * q);
  const a0 = 1 + alpha;
  const b0 = alpha / a0;
  const a1 = (-2 * Math.cos(w)) / a0;
  const a2 = (1 - alpha) / a0;
  const out = new Float64Array(n);
  for (let i = 0; i < n; i++) out[i] = rand() * 2 - 1;
  for (let pass = 0; pass < 2; pass++) {
    let x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (let i = 0; i < n; i++) {
      const x = out[i];
      const y = b0 * x - b0 * x2 - a1 * y1 - a2 * y2;
      x2 = x1; x1 = x; y2 = y1; y1 = y;
      out[i] = y;
    }
  }
  // Unit RMS over the burst, so that every variant has the same balance of
  // noise and partials whatever the band.
  const head = Math.min(n, Math.round(RATE * 0.01));
  let sum = 0;
  for (let i = 0; i < head; i++) sum += out[i] * out[i];
  const scale = sum > 0 ? 1 / Math.sqrt(sum / head) : 0;
  for (let i = 0; i < n; i++) out[i] *= scale;
  return out;
}

function synth(set, f0, n, fc, seed) {
  const x = new Float64Array(n);
  const [nLevel, nAttack, nDecay, q] = set.noise;
  for (const [hitMs, level, partialLevel] of set.hits) {
    const s0 = Math.round((hitMs / 1000) * RATE);
    const noise = bandNoise(n, fc, q, rng(seed + s0));
    for (let i = s0; i < n; i++) {
      const t = ((i - s0) / RATE) * 1000;
      const env = (nAttack > 0 ? Math.min(1, (t + 1000 / RATE) / nAttack) : 1) * Math.exp(-t / nDecay);
      let v = 0;
      for (const [ratio, pl, decay] of set.partials) {
        v += pl * Math.exp(-t / decay) * Math.sin(2 * Math.PI * f0 * ratio * (t / 1000));
      }
      x[i] += level * nLevel * env * noise[i] + partialLevel * v;
    }
  }
  const fade = Math.round(RATE * 0.004); // no step at the cut
  for (let i = 0; i < fade; i++) x[n - 1 - i] *= i / fade;
  return x;
}

function normalise(x) {
  let top = 0;
  for (const v of x) top = Math.max(top, Math.abs(v));
  const out = new Int16Array(x.length);
  for (let i = 0; i < x.length; i++) out[i] = Math.round((x[i] / top) * PEAK);
  return out;
}

/** Searches the noise band's centre so that the spectral centre meets the target. */
function make(set, f0, ms, name) {
  const n = Math.round((ms / 1000) * RATE);
  const seed = seedOf(name);
  let lo = Math.log(200);
  let hi = Math.log(16000);
  let best = null;
  for (let k = 0; k < 18; k++) {
    const fc = Math.exp((lo + hi) / 2);
    const samples = normalise(synth(set, f0, n, fc, seed));
    const shape = measure(samples, RATE);
    if (!best || Math.abs(shape.centroidHz - set.centroid) < Math.abs(best.shape.centroidHz - set.centroid)) {
      best = { samples, shape, fc };
    }
    if (shape.centroidHz < set.centroid) lo = Math.log(fc);
    else hi = Math.log(fc);
  }
  return best;
}

const report = process.argv.includes('--report');
mkdirSync(OUT, { recursive: true });
for (const [prefix, set] of Object.entries(SETS)) {
  const files = set.variants.map((f, i) => [`${prefix}-${i}`, f, set.ms]);
  if (set.space) files.push([`${prefix}-space`, set.space, LONG_MS], [`${prefix}-enter`, set.enter, LONG_MS]);
  for (const [name, f0, ms] of files) {
    const { samples, shape, fc } = make(set, f0, ms, name);
    writeFileSync(join(OUT, `${name}.wav`), encodeWav(samples, RATE));
    if (report) {
      const r = (v) => Math.round(v);
      console.log(`${name.padEnd(22)} peak ${r(shape.peakMs)} ms, -20 dB ${r(shape.fall20Ms)} ms, ` +
        `-40 dB ${r(shape.fall40Ms)} ms, onset ${shape.onsetDb.toFixed(1)} dB, ` +
        `centre ${r(shape.centroidHz)} Hz (band ${r(fc)}), partial ${shape.partialHz.toFixed(1)} Hz`);
    }
  }
}
