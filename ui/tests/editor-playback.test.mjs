// Preview playback without a page: a pause while the music is still being
// decoded, render-track answers that arrive out of order, play at the end,
// and a speed change that keeps the playhead where it is.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';

let answer = () => null;
globalThis.window = {
  __KV__: { core: { invoke: (c, a) => answer(c, a) }, window: {}, event: {}, dialog: {} },
};
const elements = new Map();
globalThis.document = {
  getElementById: (id) => {
    if (!elements.has(id)) {
      elements.set(id, {
        id, style: {}, hidden: false, title: '', textContent: '', clientWidth: 800, width: 0, height: 0, toggleAttribute() {},
        getContext: () => new Proxy({}, { get: () => () => {} }),
      });
    }
    return elements.get(id);
  },
};
let clock = 1000;
globalThis.performance.now = () => clock;
const frames = [];
globalThis.requestAnimationFrame = (f) => frames.push(f);
globalThis.cancelAnimationFrame = () => {};

const { S, media } = await import('../js/editor/state.js');
const playback = await import('../js/editor/playback.js');

function track(durationMs) {
  const count = Math.round((durationMs * 60) / 1000) + 1;
  const fill = (v) => new Array(count).fill(v);
  return {
    fps: 60, durationMs, count, tSrc: fill(0), zoom: fill(1), cx: fill(0.5), cy: fill(0.5), mx: fill(0.5), my: fill(0.5),
    cursorKind: fill(0), cursorScale: fill(1), cursorAlpha: fill(1), cursorRotation: fill(0), clicks: [], keys: [], combos: [],
    transKind: fill(0), transP: fill(0), otherTSrc: fill(0), otherAlpha: fill(0), layoutCur: fill(0), layoutPrev: fill(0),
    layoutMix: fill(1), layoutCurIdx: fill(-1), layoutPrevIdx: fill(-1),
  };
}

function project(durationMs) {
  return {
    name: 'P',
    media: { screen: 'screen.mp4', durationMs, width: 1280, height: 720, cameraOffsetMs: 0 },
    scene: {
      slices: [{ id: 'a', sourceStartMs: 0, sourceEndMs: durationMs, timeScale: 1, volume: 1, freeze: false, ramp: false, transition: null }],
      zooms: [], cameraLayouts: [], annotations: [], subtitles: [], musicClips: [],
    },
    config: {
      crop: { x: 0, y: 0, width: 1, height: 1 }, output: { aspectRatio: 'auto' },
      styles: { paddingRatio: 0.02, cornerRadius: 12, background: { kind: 'color', color: '#000000' }, shadow: { intensity: 0 } },
      cursor: { size: 1, style: 'macos', hide: false, clickEffect: 'none' }, camera: { hide: true },
      watermark: { enabled: false }, keystrokes: { enabled: false }, subtitles: {}, animations: {}, audio: {},
    },
  };
}

const sounds = [];
let prime = () => Promise.resolve();
playback.bindSound({
  startAudio: (from, lead, rate) => sounds.push(['start', from, lead, rate]),
  stopAudio: () => sounds.push(['stop']),
  primeMusic: () => prime(),
});

beforeEach(() => {
  playback.pause();
  S.project = project(10000);
  S.track = track(10000);
  S.tOut = 0;
  S.playing = false;
  media.strips.screen = { index: () => 0, want() {}, peek: () => null };
  media.strips.camera = null;
  sounds.length = 0;
  frames.length = 0;
  prime = () => Promise.resolve();
});

test('a pause while the music is decoding leaves no sound playing', async () => {
  let primed;
  prime = () => new Promise((r) => { primed = r; });
  const first = playback.play();
  assert.equal(S.playing, true);
  playback.pause();
  primed();
  await first;
  assert.deepEqual(sounds.filter((s) => s[0] === 'start'), []);
  assert.equal(S.playing, false);
  assert.equal(frames.length, 0);

  // Paused and played again while the first decode still runs: one start, from the second play.
  const waits = [];
  prime = () => new Promise((r) => waits.push(r));
  const a = playback.play();
  playback.pause();
  const b = playback.play();
  waits[1]();
  waits[0]();
  await Promise.all([a, b]);
  assert.equal(sounds.filter((s) => s[0] === 'start').length, 1);
  assert.equal(S.playing, true);
});

test('render-track answers apply in request order', async () => {
  const pending = [];
  answer = (cmd) => (cmd === 'compute_render_track' ? new Promise((r) => pending.push(r)) : Promise.resolve(null));
  S.playing = true;  // no seek-and-draw after each answer
  const older = playback.computeTrack();
  const newer = playback.computeTrack();
  pending[1](track(4000));
  await newer;
  assert.equal(S.track.durationMs, 4000);
  pending[0](track(9000));
  await older;
  assert.equal(S.track.durationMs, 4000);
  assert.equal(document.getElementById('tDur').textContent, '0:04.0');

  // A failed computation keeps the track.
  answer = () => Promise.reject('invalid project');
  await playback.computeTrack();
  assert.equal(S.track.durationMs, 4000);
  answer = () => null;
});

test('play near the end starts again from the beginning', async () => {
  S.tOut = 10000 - 20;
  await playback.play();
  assert.equal(S.tOut, 0);
  assert.deepEqual(sounds.at(-1), ['start', 0, 0.06, 1]);
  assert.equal(document.getElementById('btnPlay').title, 'Pause (Space)');
});

test('a speed change while playing re-anchors the clock without moving the playhead', async () => {
  clock = 5000;
  S.tOut = 2000;
  await playback.play();
  clock += 60 + 500;          // lead, then half a second of playback
  frames.shift()();
  assert.equal(S.tOut, 2500);
  clock += 7;                 // between two display frames
  playback.setRate(2);
  assert.equal(S.tOut, 2507);
  assert.deepEqual(sounds.at(-1), ['start', 2507, 0.06, 2]);
  clock += 60 + 100;
  frames.shift()();
  assert.equal(S.tOut, 2707);
  playback.pause();
  assert.equal(playback.playRate(), 1);
});

test('a seek while playing goes on from where it was made, sound and all', async () => {
  const { hooks } = await import('../js/editor/state.js');
  clock = 20000;
  S.tOut = 1000;
  await playback.play();
  clock += 60 + 200;
  frames.shift()();
  assert.equal(S.tOut, 1200);
  playback.requestSeek(7000);
  assert.equal(S.tOut, 7000);
  assert.deepEqual(sounds.slice(-2), [['stop'], ['start', 7000, 0.06, 1]]);
  // The next frames run on from the seek, not from the old anchor.
  clock += 60 + 400;
  frames.shift()();
  assert.equal(S.tOut, 7400);
  // At double speed too.
  playback.setRate(2);
  playback.requestSeek(3000);
  assert.deepEqual(sounds.at(-1), ['start', 3000, 0.06, 2]);
  clock += 60 + 100;
  frames.shift()();
  assert.equal(S.tOut, 3200);
  playback.pause();
  hooks.syncControls = () => {};
});

test('the controls follow the clip under the playhead when it changes, not on every frame', async () => {
  const { hooks } = await import('../js/editor/state.js');
  S.project.scene.slices = [
    { id: 'a', sourceStartMs: 0, sourceEndMs: 4000, timeScale: 1, volume: 1, freeze: false, ramp: false, transition: null },
    { id: 'b', sourceStartMs: 4000, sourceEndMs: 10000, timeScale: 2, volume: 1, freeze: false, ramp: false, transition: null },
  ];
  S.curSlice = 0;
  const synced = [];
  hooks.syncControls = () => synced.push(S.curSlice);
  playback.requestSeek(1000);
  playback.requestSeek(2000);
  assert.deepEqual(synced, []);
  playback.requestSeek(5000);
  assert.deepEqual(synced, [1]);
  playback.requestSeek(0);
  clock = 40000;
  await playback.play();
  for (let t = 0; t < 4200; t += 100) {
    clock += 100;
    frames.shift()();
  }
  assert.ok(S.tOut > 4000);
  assert.deepEqual(synced, [1, 0, 1]);
  playback.pause();
  hooks.syncControls = () => {};
});
