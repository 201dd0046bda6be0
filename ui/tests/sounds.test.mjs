import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { decodeWav, measure } from '../../scripts/sound-shape.mjs';
import { CLICK_STYLES, KEY_STYLES, loadSet, scheduleMarks, markHash } from '../js/sound/sounds.js';
import { FakeBuffer, FakeContext } from './fake-audio.mjs';

const SOUNDS = fileURLToPath(new URL('../sounds/', import.meta.url));

// Per set: samples per file, the range of the strongest partial over its
// variants (Hz), where it is 40 dB down (ms), and its spectral centre (Hz).
const SETS = [
  ['click-soft', 3, 7938, [161, 183], 90, 2100],
  ['click-crisp', 3, 7938, [2100, 2500], 30, 5700],
  ['click-classic', 3, 7938, [840, 960], 62, 4000],
  ['key-mechanical', 5, 6174, [172, 215], 80, 4200],
  ['key-soft', 5, 6174, [226, 291], 61, 2400],
  ['key-thock', 5, 6174, [129, 172], 115, 2000],
];
// Space and Return sounds: strongest partial range (Hz) and 40 dB point (ms).
const LONG = [
  ['key-mechanical', [110, 110], 80],
  ['key-soft', [140, 150], 61],
  ['key-thock', [97, 97], 115],
];

function files() {
  const out = [];
  for (const [set, n, len, [lo, hi], fall40, centre] of SETS) {
    for (let i = 0; i < n; i++) {
      const partial = lo + ((hi - lo) * i) / (n - 1);
      out.push({ name: `${set}-${i}`, len, partial: [partial, partial], fall40, centre });
    }
  }
  for (const [set, partial, fall40] of LONG) {
    const centre = SETS.find((s) => s[0] === set)[5];
    for (const k of ['space', 'enter']) out.push({ name: `${set}-${k}`, len: 8820, partial, fall40, centre });
  }
  return out;
}

test('the 30 sound files are 16-bit mono 44.1 kHz WAVs of the right length, peaking at 26213', () => {
  const all = files();
  assert.equal(all.length, 30);
  for (const f of all) {
    const bytes = readFileSync(`${SOUNDS}${f.name}.wav`);
    const w = decodeWav(bytes);
    const head = { riff: w.riff, wave: w.wave, fmt: w.fmt, fmtSize: w.fmtSize, format: w.format, channels: w.channels,
      rate: w.rate, byteRate: w.byteRate, blockAlign: w.blockAlign, bits: w.bits, data: w.data };
    assert.deepEqual(head, { riff: 'RIFF', wave: 'WAVE', fmt: 'fmt ', fmtSize: 16, format: 1, channels: 1,
      rate: 44100, byteRate: 88200, blockAlign: 2, bits: 16, data: 'data' }, f.name);
    assert.equal(bytes.length, 44 + f.len * 2, `${f.name}: nothing but the header and ${f.len} samples`);
    assert.equal(w.dataSize, f.len * 2, f.name);
    assert.equal(w.riffSize, 36 + f.len * 2, f.name);
    let peak = 0;
    for (const s of w.samples) peak = Math.max(peak, Math.abs(s));
    assert.equal(peak, 26213, `${f.name} peak`);
  }
});

test('each sound has the shape of its set', () => {
  for (const f of files()) {
    const s = measure(decodeWav(readFileSync(`${SOUNDS}${f.name}.wav`)).samples, 44100);
    const where = `${f.name}: ${JSON.stringify(s)}`;
    assert.ok(s.onsetDb > -25, `sounds from its first sample; ${where}`);
    const slack = Math.max(3, f.partial[0] * 0.015);
    assert.ok(s.partialHz >= f.partial[0] - slack && s.partialHz <= f.partial[1] + slack, `strongest partial; ${where}`);
    assert.ok(Math.abs(s.fall40Ms - f.fall40) <= f.fall40 * 0.25, `40 dB down; ${where}`);
    assert.ok(Math.abs(s.centroidHz - f.centre) <= f.centre * 0.1, `spectral centre; ${where}`);
    if (f.name.startsWith('key-soft') || f.name.startsWith('click')) assert.ok(s.peakMs <= 5, `loudest at once; ${where}`);
    else assert.ok(s.peakMs >= 5 && s.peakMs <= 13, `loudest a few ms in; ${where}`);
  }
});

// loadSet fetches "sounds/<name>.wav"; here the files come from disk, and
// names listed in `missing` answer 404.
let missing = new Set();
let fetched = [];
const realFetch = globalThis.fetch;
globalThis.fetch = async (url) => {
  const name = decodeURIComponent(new URL(url).pathname.split('/').pop());
  fetched.push(name);
  if (!new URL(url).pathname.endsWith(`/sounds/${name}`) || missing.has(name)) return new Response(null, { status: 404 });
  return new Response(readFileSync(`${SOUNDS}${name}`));
};
afterEach(() => {
  missing = new Set();
  fetched = [];
});
process.on('exit', () => { globalThis.fetch = realFetch; });

/** A context whose decoded buffers remember the file's first sample bytes. */
function ctxDecodingWav() {
  return new FakeContext({ decode: (bytes) => {
    const w = decodeWav(Buffer.from(bytes));
    const b = new FakeBuffer([Float32Array.from(w.samples, (v) => v / 32768)], w.rate);
    b.length16 = w.samples.length;
    return b;
  } });
}

test('loadSet decodes every style of both kinds, once per context and file', async () => {
  const ctx = ctxDecodingWav();
  for (const [style] of CLICK_STYLES) {
    const set = await loadSet(ctx, 'click', style);
    assert.equal(set.normal.length, 3, style);
    assert.ok(set.normal.every((b) => b.length16 === 7938));
  }
  for (const [style] of KEY_STYLES) {
    const set = await loadSet(ctx, 'key', style);
    assert.equal(set.normal.length, 5, style);
    assert.equal(set.space.length16, 8820);
    assert.equal(set.enter.length16, 8820);
    assert.notEqual(set.space, set.enter);
  }
  assert.equal(ctx.decodes, 30);
  await Promise.all([loadSet(ctx, 'click', 'soft'), loadSet(ctx, 'click', 'soft')]);
  assert.equal(ctx.decodes, 30, 'the same context decodes a file once');
  const other = ctxDecodingWav();
  await loadSet(other, 'click', 'soft');
  assert.equal(other.decodes, 3, 'another context decodes its own copies');
});

test('loadSet leaves out files that fail and falls back to the first ordinary sound', async () => {
  missing = new Set(['key-thock-0.wav', 'key-thock-space.wav']);
  const ctx = ctxDecodingWav();
  const set = await loadSet(ctx, 'key', 'thock');
  assert.equal(set.normal.length, 4);
  assert.equal(set.space, set.normal[0]);
  assert.notEqual(set.enter, set.normal[0]);
  const none = await loadSet(ctx, 'click', 'no-such-style');
  assert.deepEqual(none.normal, []);
  assert.deepEqual(scheduleMarks(ctx, ctx.destination, [{ tOutMs: 0 }], none, 0, 1000, (t) => t / 1000), []);
});

test('markHash follows the 32-bit product of the time in tenths and 2654435761', () => {
  for (const t of [0, 1, 16.7, 1000, 123456.78, 3e6]) {
    const want = Number((BigInt(Math.round(t * 10)) * 2654435761n) % 2n ** 32n) / 2 ** 32;
    assert.equal(markHash(t), want, `t = ${t}`);
  }
});

test('scheduleMarks picks sound, rate and gain from the mark time alone', () => {
  const normal = [0, 1, 2, 3, 4].map((i) => new FakeBuffer([new Float32Array(10 + i)], 44100));
  const set = { normal, space: new FakeBuffer([new Float32Array(99)], 44100), enter: new FakeBuffer([new Float32Array(98)], 44100) };
  const marks = [
    { tOutMs: 100 }, { tOutMs: 250, kind: 0 }, { tOutMs: 400, kind: 1 }, { tOutMs: 555.5, kind: 2 },
    { tOutMs: 700, kind: 3 }, { tOutMs: 999.99 }, { tOutMs: 1000 }, { tOutMs: 50 },
  ];
  const run = (now) => {
    const ctx = new FakeContext();
    ctx.currentTime = now;
    const dest = ctx.createGain();
    const nodes = scheduleMarks(ctx, dest, marks, set, 100, 1000, (t) => 2 + t / 1000, 0.5);
    return nodes.map((n) => ({
      buffer: n.buffer,
      rate: n.playbackRate.value,
      gain: n.outputs[0].gain.value,
      start: n.started.when,
      toDest: n.outputs[0].outputs[0] === dest,
    }));
  };
  const a = run(0);
  assert.equal(a.length, 6, 'marks in [100, 1000) only');
  assert.deepEqual(run(0), a, 'the same time always picks the same');
  assert.equal(a[2].buffer, set.space);
  assert.equal(a[3].buffer, set.enter);
  for (const [i, t] of [[0, 100], [1, 250], [4, 700], [5, 999.99]]) {
    const h = markHash(t);
    assert.equal(a[i].buffer, normal[Math.floor(h * 5) % 5], `sound at ${t}`);
    assert.equal(a[i].rate, 0.96 + h * 0.08);
    assert.equal(a[i].gain, (0.82 + markHash(t + 17) * 0.18) * 0.5);
  }
  for (const n of a) {
    assert.ok(n.rate >= 0.96 && n.rate < 1.04 && n.gain >= 0.41 && n.gain < 0.5 && n.toDest);
  }
  assert.deepEqual(a.map((n) => n.start), [2.1, 2.25, 2.4, 2.5555, 2.7, 2.99999]);
  assert.deepEqual(run(2.5).map((n) => n.start), [2.5, 2.5, 2.5, 2.5555, 2.7, 2.99999], 'past hits sound at once');
  assert.deepEqual(scheduleMarks(new FakeContext(), null, marks, null, 0, 1e9, (t) => t), []);
});
