// Edits, undo and redo of the editor page: coalescing by key and time, the
// step limit, shared image data in snapshots, selections after undo, and
// saving while edits go on.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';

// The page bridge reads the shell's global API when it loads: give it a fake.
const calls = [];
let answer = () => null;
globalThis.window = {
  __KV__: { core: { invoke: (cmd, args) => { calls.push([cmd, args]); return answer(cmd, args); } }, window: {}, event: {}, dialog: {} },
};
globalThis.document = { getElementById: () => null };

const { S, P, hooks, fmt, findItem } = await import('../js/editor/state.js');
const { change, undo, redo, saveNow, clock, snapshot, restore, STEP_LIMIT } = await import('../js/editor/history.js');

let now = 0;
clock.now = () => now;

function freshProject() {
  return {
    name: 'P',
    media: { durationMs: 10000 },
    scene: { slices: [{ id: 'a', sourceStartMs: 0, sourceEndMs: 10000 }], zooms: [], subtitles: [] },
    config: { styles: { paddingRatio: 0.1, background: { kind: 'color', color: '#000000' } }, cursor: { size: 1 } },
  };
}

beforeEach(() => {
  Object.assign(S, { project: freshProject(), history: [], future: [], lastKey: null, lastT: 0, dirty: false, selected: null, multi: null });
  now = 10_000;
  calls.length = 0;
});

const pad = () => P().config.styles.paddingRatio;
const setPad = (v) => change('Padding', () => { P().config.styles.paddingRatio = v; });

test('keyless edits make one step each, up to the limit', () => {
  for (let i = 1; i <= 101; i++) change(null, () => { P().config.cursor.size = i; });
  assert.equal(S.history.length, STEP_LIMIT);
  while (S.history.length) undo();
  // The state before the first edit is gone; the oldest kept step is after it.
  assert.equal(P().config.cursor.size, 1);
  assert.equal(S.future.length, STEP_LIMIT);
});

test('edits with one key coalesce while they come less than 1200 ms apart', () => {
  const cases = [
    // [times of the edits (ms), keys, steps]
    [Array.from({ length: 21 }, (_, i) => i * 500), null, 1],   // a ten-second drag, events 500 ms apart
    [[0, 1500], null, 2],                                        // the same slider after a 1.5 s pause
    [[0, 100, 200], ['Padding', 'Blur', 'Padding'], 3],          // two sliders one after the other
    [[0, 1199.9], null, 1],
    [[0, 1200], null, 2],
  ];
  for (const [times, keys, steps] of cases) {
    Object.assign(S, { project: freshProject(), history: [], future: [], lastKey: null, lastT: 0 });
    times.forEach((t, i) => {
      now = 50_000 + t;
      change(keys ? keys[i] : 'Padding', () => { P().config.styles.paddingRatio = i + 1; });
    });
    assert.equal(S.history.length, steps, JSON.stringify(times));
  }
  // Undo of a coalesced drag returns the value from before it.
  Object.assign(S, { project: freshProject(), history: [], future: [], lastKey: null });
  for (let i = 0; i < 20; i++) {
    now += 500;
    setPad(0.2 + i / 100);
  }
  undo();
  assert.equal(pad(), 0.1);
});

test('undo and redo restore config and scene only; an edit after undo empties redo', () => {
  setPad(0.3);
  now += 5000;
  change(null, () => { P().scene.zooms.push({ id: 'z1' }); P().name = 'Renamed'; });
  undo();
  assert.deepEqual(P().scene.zooms, []);
  assert.equal(P().name, 'Renamed');
  redo();
  assert.deepEqual(P().scene.zooms, [{ id: 'z1' }]);
  undo();
  undo();
  assert.equal(pad(), 0.1);
  assert.equal(S.future.length, 2);
  // Undo clears the coalescing key: the next edit is a new step even with the same key.
  setPad(0.5);
  assert.equal(S.future.length, 0);
  assert.equal(S.history.length, 1);
});

test('undo and redo mark the project unsaved, also when returning to the saved state', () => {
  setPad(0.3);
  S.dirty = false;
  undo();
  assert.equal(S.dirty, true);
  S.dirty = false;
  redo();
  assert.equal(S.dirty, true);
});

test('undo refreshes through the hooks in order', () => {
  const seen = [];
  const names = ['syncMusic', 'updateTitle', 'scheduleTrack', 'renderTimeline', 'renderPanel', 'syncControls', 'draw', 'relabel'];
  const saved = { ...hooks };
  for (const n of names) hooks[n] = () => seen.push(n);
  try {
    setPad(0.3);
    seen.length = 0;
    undo();
    assert.deepEqual(seen, ['syncMusic', 'updateTitle', 'scheduleTrack', 'renderTimeline', 'renderPanel', 'syncControls']);
    seen.length = 0;
    change('x', () => {}, { track: false, panel: true, timeline: true });
    assert.deepEqual(seen, ['updateTitle', 'draw', 'renderTimeline', 'renderPanel']);
    // A text edit relabels its blocks instead of rebuilding the timeline, and
    // skips the redraw when it cannot be on screen.
    seen.length = 0;
    change('y', () => {}, { track: false, redraw: false, relabel: ['caption', 'c1'] });
    assert.deepEqual(seen, ['updateTitle', 'relabel']);
  } finally {
    Object.assign(hooks, saved);
  }
});

test('snapshots share a large background image instead of copying it', () => {
  const image = `data:image/png;base64,${'A'.repeat(40 * 1024 * 1024)}`;
  P().config.styles.background = { kind: 'image', image };
  for (let i = 0; i < 100; i++) change(null, () => { P().config.cursor.size = i; });
  const text = S.history.reduce((sum, snap) => sum + snap.json.length, 0);
  assert.ok(text < 1024 * 1024, `snapshots hold ${text} characters`);
  while (S.history.length) undo();
  assert.equal(P().config.styles.background.image, image);
  assert.equal(snapshot(P()).shared[0], image);
});

test('a snapshot brings back long strings wherever they stand, and leaves the project as it was', () => {
  const long = (c) => c.repeat(5000);
  const project = {
    config: { styles: { background: { kind: 'image', image: long('a') } }, list: [long('b'), 'short', [long('c')]] },
    scene: { subtitles: [{ id: 'c1', text: long('d') }, { id: 'c2', text: 'plain' }], empty: [], n: null },
  };
  const before = JSON.stringify(project);
  const snap = snapshot(project);
  assert.equal(JSON.stringify(project), before);
  assert.equal(snap.shared.length, 4);
  assert.ok(snap.json.length < 1000);
  assert.deepEqual(restore(snap), { config: project.config, scene: project.scene });
  const plain = snapshot({ config: { a: [1, 'x'] }, scene: {} });
  assert.deepEqual(plain.shared, []);
  assert.deepEqual(restore(plain), { config: { a: [1, 'x'] }, scene: {} });
});

test('after undo the selection never points at an item that is gone', () => {
  const addSlice = (id) => change(null, () => P().scene.slices.push({ id, sourceStartMs: 0, sourceEndMs: 1 }));
  const addZoom = (id) => change(null, () => P().scene.zooms.push({ id }));

  // A clip made, selected, then undone.
  addSlice('b');
  S.selected = { type: 'slice', id: 'b' };
  undo();
  assert.equal(S.selected, null);
  assert.equal(P().scene.slices.length, 1);

  // Several zoom regions selected; each undo removes one of them.
  addZoom('z1');
  addZoom('z2');
  addZoom('z3');
  S.selected = { type: 'zoom', id: 'z3' };
  S.multi = ['z3', 'z1', 'z2'];
  undo();
  assert.deepEqual([S.selected, S.multi], [{ type: 'zoom', id: 'z1' }, ['z1', 'z2']]);
  undo();
  assert.deepEqual([S.selected, S.multi], [{ type: 'zoom', id: 'z1' }, null]);
  undo();
  assert.deepEqual([S.selected, S.multi], [null, null]);

  // A selection whose item survives stays.
  redo();
  S.selected = { type: 'zoom', id: 'z1' };
  redo();
  assert.deepEqual(S.selected, { type: 'zoom', id: 'z1' });
  assert.ok(findItem('zoom', 'z2'));
  assert.equal(findItem('zoom', 'z3'), null);
});

test('saving clears the unsaved mark unless an edit came while it ran', async () => {
  let finish;
  answer = () => new Promise((r) => { finish = r; });
  setPad(0.3);
  const saving = saveNow();
  assert.deepEqual(calls.at(-1)[0], 'save_project');
  assert.equal(calls.at(-1)[1].project, P());
  setPad(0.4);
  finish(null);
  await saving;
  assert.equal(S.dirty, true);

  answer = () => Promise.resolve(null);
  await saveNow();
  assert.equal(S.dirty, false);

  answer = () => Promise.reject('No space left on device (os error 28)');
  setPad(0.5);
  await assert.rejects(saveNow(), (e) => e === 'No space left on device (os error 28)');
  assert.equal(S.dirty, true);
  answer = () => null;
});

test('time text', () => {
  const cases = [[0, '0:00.0'], [65300, '1:05.3'], [59960, '1:00.0'], [-5, '0:00.0'], [9999, '0:10.0'], [600000, '10:00.0'],
    [123, '0:00.1'], [NaN, '0:00.0']];
  for (const [ms, want] of cases) assert.equal(fmt(ms), want, String(ms));
});
