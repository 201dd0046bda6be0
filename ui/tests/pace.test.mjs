// Pace edits: fast-forwarding idle stretches, speed ramps and freeze frames.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { state, history, bridge } from './editor-fakes.mjs';

const { applyIdle, easeSpeedChanges, freezeAtPlayhead, findIdle } = await import('../js/editor/pace.js');
const { outDuration, spansOut } = await import('../js/editor/timemap.js');

const clip = (sourceStartMs, sourceEndMs, timeScale = 1, over = {}) => ({ id: `c${sourceStartMs}`, sourceStartMs, sourceEndMs, timeScale, volume: 1, hideCursor: false, disableSmoothMouse: false, freeze: false, ramp: false, transition: null, ...over });
const use = (...slices) => {
  state.S.project = { scene: { slices } };
  return state.S.project.scene;
};
const near = (a, b, eps, msg = '') => assert.ok(Math.abs(a - b) <= eps, `${msg} ${a} ≉ ${b}`);
const span = (s) => [s.sourceStartMs, s.sourceEndMs, s.timeScale];

// Every number of every clip is finite: a NaN would be saved as null and
// make the native reader refuse the project.
function assertFinite(slices) {
  for (const s of slices) {
    for (const k of ['sourceStartMs', 'sourceEndMs', 'timeScale', 'volume']) assert.ok(Number.isFinite(s[k]), `${k} of ${JSON.stringify(s)}`);
    assert.ok(s.timeScale >= 0.001, `speed of ${JSON.stringify(s)}`);
  }
}

beforeEach(() => {
  history.steps.length = 0;
  state.S.selected = { type: 'slice', id: 'x' };
  state.S.tOut = 0;
});

test('fast-forwarding idle stretches splits the clips it covers', () => {
  const fade = { kind: 'fade', durationMs: 500 };
  let scene = use(clip(1000, 10000, 1, { transition: fade }));
  assert.deepEqual(applyIdle([[1000, 1200]], 4), { count: 0, savedMs: 0 }, 'shorter than 250 ms');
  assert.deepEqual(scene.slices.map(span), [[1000, 10000, 1]]);

  const r = applyIdle([[1000.5, 5000]], 4);
  scene = state.S.project.scene;
  // The 0.5 ms before the stretch is dropped, so the fast piece keeps the transition.
  assert.deepEqual(scene.slices.map(span), [[1000.5, 5000, 4], [5000, 10000, 1]]);
  assert.deepEqual(scene.slices.map((s) => s.transition), [fade, null]);
  assert.notEqual(scene.slices[0].transition, fade, 'a copy, not the same record');
  assert.equal(r.count, 1);
  near(r.savedMs, 0.5 + 3999.5 - 3999.5 / 4, 1e-9, 'the dropped 0.5 ms and three quarters of the stretch');
  assert.equal(new Set(scene.slices.map((s) => s.id)).size, 2);
  assert.ok(!scene.slices.some((s) => s.id === 'c1000'), 'every piece has a new id');
  assert.equal(state.S.selected, null);
  assert.deepEqual(history.steps.at(-1), { key: null, opts: { track: true, panel: true, timeline: true } });

  // A middle stretch: three pieces, only the first keeps the transition.
  use(clip(0, 10000, 1, { transition: fade }));
  applyIdle([[2000, 3000]], 2);
  assert.deepEqual(state.S.project.scene.slices.map((s) => [...span(s), s.transition && s.transition.kind]), [[0, 2000, 1, 'fade'], [2000, 3000, 2, null], [3000, 10000, 1, null]]);
});

test('fast-forward speeds: three decimals, never below 0.001, freeze frames untouched', () => {
  const cases = [[1.5, 4, 6], [0.333, 3, 0.999], [0.0002, 2, 0.001], [1, 8, 8]];
  for (const [ts, speed, want] of cases) {
    use(clip(0, 5000, ts));
    applyIdle([[0, 5000]], speed);
    assert.equal(state.S.project.scene.slices[0].timeScale, want, `${ts} × ${speed}`);
  }
  use(clip(0, 3000), clip(3000, 3001.5, 0.001, { freeze: true, volume: 0 }), clip(3000, 6000));
  const r = applyIdle([[1000, 5000]], 4);
  assert.equal(r.count, 2);
  assert.deepEqual(state.S.project.scene.slices.map(span), [[0, 1000, 1], [1000, 3000, 4], [3000, 3001.5, 0.001], [3000, 5000, 4], [5000, 6000, 1]]);
  // Later stretches see the clips made for earlier ones; bad input changes nothing and writes no NaN.
  use(clip(0, 10000));
  applyIdle([[1000, 2000], [NaN, 4000], [5000, 4000], [3000, 4000]], 2);
  assert.deepEqual(state.S.project.scene.slices.map(span), [[0, 1000, 1], [1000, 2000, 2], [2000, 3000, 1], [3000, 4000, 2], [4000, 10000, 1]]);
  for (const speed of [NaN, 0, -2, Infinity]) {
    use(clip(0, 10000));
    assert.equal(applyIdle([[1000, 5000]], speed).count, 0);
    assertFinite(state.S.project.scene.slices);
  }
});

test('speed ramps: eight geometric steps taken from both clips', () => {
  use(clip(0, 10000), clip(10000, 12000, 1.25));
  assert.equal(easeSpeedChanges(400), 0, '1 → 1.25 is not abrupt');
  assert.equal(history.steps.length, 1);

  const dissolve = { kind: 'dissolve', durationMs: 500 };
  use(clip(0, 1000), clip(1000, 1600, 4, { transition: dissolve }));
  assert.equal(easeSpeedChanges(400), 1);
  const s = state.S.project.scene.slices;
  assert.equal(s.length, 10);
  // sa ≈ 288.2 and sb ≈ 576.4 for 400 ms: f = 270 / sb ≈ 0.468, so 135 source ms from A and 270 from B.
  near(s[0].sourceEndMs, 1000 - 135, 1e-9, 'A shortened');
  near(s[9].sourceStartMs, 1000 + 270, 1e-9, 'B starts later');
  const steps = s.slice(1, 9);
  assert.deepEqual(steps.map((x) => x.timeScale), [1.091, 1.297, 1.542, 1.834, 2.181, 2.594, 3.084, 3.668]);
  assert.ok(steps.every((x) => x.ramp && !x.freeze && x.transition === null));
  assert.equal(steps[0].sourceStartMs, s[0].sourceEndMs);
  assert.equal(steps[3].sourceEndMs, 1000);
  assert.equal(steps[4].sourceStartMs, 1000);
  assert.equal(steps[7].sourceEndMs, s[9].sourceStartMs);
  for (let j = 0; j < 7; j++) if (j !== 3) assert.equal(steps[j].sourceEndMs, steps[j + 1].sourceStartMs);
  near(steps.reduce((sum, x) => sum + (x.sourceEndMs - x.sourceStartMs) / (4 ** ((steps.indexOf(x) + 0.5) / 8)), 0), 187.38, 0.01, 'about 187 ms of output');
  assert.deepEqual(s[9].transition, dissolve, 'B keeps its transition, now after the ramp');
  // The ramp reads as one stretch on the timeline.
  assert.equal(spansOut(900, 1200).length, 1);
});

test('speed ramps skip freeze frames, short clips and speeds that are not positive numbers', () => {
  const cases = [
    [[clip(0, 1000), clip(1000, 1001.5, 0.001, { freeze: true }), clip(1000, 2000, 4)], 0],
    [[clip(0, 100), clip(100, 150, 4)], 0],
    [[clip(0, 5000, 0), clip(5000, 9000, 4)], 0],
    [[clip(0, 5000, NaN), clip(5000, 9000, 4)], 0],
    [[clip(0, 5000, -1), clip(5000, 9000, 4)], 0],
    [[clip(0, 5000), clip(5000, 9000, 4), clip(9000, 12000, 1)], 2],
  ];
  for (const [slices, made] of cases) {
    use(...slices);
    assert.equal(easeSpeedChanges(400), made, JSON.stringify(slices.map(span)));
    if (made) assertFinite(state.S.project.scene.slices);
  }
  use(clip(0, 5000), clip(5000, 9000, 4));
  for (const bad of [0, -1, NaN]) assert.equal(easeSpeedChanges(bad), 0);
});

test('freeze frames at the playhead', () => {
  const scene = use(clip(0, 10000, 1, { transition: { kind: 'fade', durationMs: 500 } }));
  state.S.tOut = 2;
  const before = outDuration();
  assert.equal(freezeAtPlayhead(1500), true);
  const s = scene.slices;
  assert.deepEqual(s.map(span), [[0, 5, 1], [5, 6.5, 0.001], [5, 10000, 1]]);
  assert.deepEqual([s[1].freeze, s[1].volume, s[1].transition, s[2].transition, s[0].transition.kind], [true, 0, null, null, 'fade']);
  near(outDuration() - before, 1500, 1e-9);
  assert.deepEqual(state.S.selected, { type: 'slice', id: s[1].id });
  assert.equal(history.steps.length, 1);

  // On the freeze frame itself: nothing happens.
  state.S.tOut = 10;
  assert.equal(freezeAtPlayhead(1500), false);
  assert.equal(history.steps.length, 1);

  // A clip shorter than 10 ms: the freeze stays inside it.
  use(clip(0, 1000), clip(2000, 2004));
  state.S.tOut = 1001;
  assert.equal(freezeAtPlayhead(1000), true);
  const t = state.S.project.scene.slices;
  assert.deepEqual(t.map(span), [[0, 1000, 1], [2000, 2000, 1], [2000, 2001, 0.001], [2000, 2004, 1]]);
  assertFinite(t);

  use();
  assert.equal(freezeAtPlayhead(1500), false);
});

test('finding idle stretches asks the native analysis with the whole project', async () => {
  use(clip(0, 1000));
  bridge.calls.answer = async () => [[1000, 4000]];
  assert.deepEqual(await findIdle(2500, false), [[1000, 4000]]);
  assert.deepEqual(bridge.calls.log.at(-1), ['find_idle', { dir: state.dir, project: state.S.project, minIdleMs: 2500, keepSpeech: false }]);
  bridge.calls.answer = async () => { throw 'invalid args `project` for command `find_idle`: missing field `media`'; };
  await assert.rejects(findIdle(2500, true), (e) => String(e).startsWith('invalid args'));
});
