// The editor's edit operations on a project in memory: split at the playhead,
// duplicate, delete, add at the playhead, automatic zooms, select all and the
// clip speed; each change is one undo step, and no step when nothing changes.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';

let answer = () => null;
globalThis.window = {
  __KV__: { core: { invoke: async (c, a) => answer(c, a) }, window: {}, event: {}, dialog: {} },
};
globalThis.document = { getElementById: () => null };

const { S, P, hooks } = await import('../js/editor/state.js');
const { clock } = await import('../js/editor/history.js');
const ed = await import('../js/editor/timeline-edits.js');

let now = 0;
clock.now = () => (now += 5000);
const seeks = [];
hooks.seek = (t) => seeks.push(t);

const slice = (id, a, b, extra = {}) => ({
  id, sourceStartMs: a, sourceEndMs: b, timeScale: 1, volume: 1, freeze: false, ramp: false, transition: null, ...extra,
});
const zoom = (id, a, b) => ({ id, zoom: 2, kind: 'follow-cursor', isDisabled: false, instant: false, sourceStartMs: a, sourceEndMs: b });

function project(scene = {}) {
  return {
    name: 'T',
    media: { durationMs: 10000 },
    config: { animations: { defaultZoom: 1.8, easeInMs: 500, easeOutMs: 500 } },
    scene: {
      slices: [slice('A', 0, 4000), slice('B', 6000, 10000, { transition: { kind: 'fade', durationMs: 500 } })],
      zooms: [], cameraLayouts: [], annotations: [], subtitles: [], musicClips: [],
      ...scene,
    },
  };
}

beforeEach(() => {
  Object.assign(S, {
    project: project(), history: [], future: [], lastKey: null, lastT: 0, selected: null, multi: null, tOut: 0,
    tab: 'background', curSlice: 0, playing: false,
  });
  seeks.length = 0;
  answer = () => null;
});

const ids = (list) => list.map((x) => x.id);
const ranges = (list) => list.map((x) => [x.sourceStartMs, x.sourceEndMs]);
const steps = () => S.history.length;

test('split with nothing selected cuts the clip, the zooms and the music under the playhead, in one step', () => {
  S.project = project({
    zooms: [zoom('z1', 1000, 3000), zoom('z2', 2500, 2600), zoom('z3', 3000, 3900)],
    musicClips: [{ id: 'm1', offsetMs: 500, inMs: 1000, durMs: 5000, fileDurMs: 9000, fadeInMs: 300, fadeOutMs: 300 }],
  });
  S.tOut = 2500;
  ed.splitAtPlayhead();
  const sc = P().scene;
  assert.equal(steps(), 1);
  assert.deepEqual(ranges(sc.slices), [[0, 2500], [2500, 4000], [6000, 10000]]);
  assert.equal(sc.slices[1].transition, null);
  // z2 has the playhead within 50 ms of its start: it stays whole.
  assert.deepEqual(ranges(sc.zooms), [[1000, 2500], [2500, 3000], [2500, 2600], [3000, 3900]]);
  assert.deepEqual([sc.zooms[0].easeOutMs, sc.zooms[1].easeInMs], [1, 1]);
  assert.equal(sc.zooms[0].easeInMs, undefined);
  const [left, right] = sc.musicClips;
  assert.deepEqual([left.offsetMs, left.inMs, left.durMs], [500, 1000, 2000]);
  assert.deepEqual([right.offsetMs, right.inMs, right.durMs, right.fadeInMs], [2500, 3000, 3000, 300]);
  assert.equal(S.selected, null);
  assert.notEqual(right.id, left.id);
});

test('split: what is cut for each selection and playhead', () => {
  const cases = [
    // [name, tOut, selection, multi, slices after, zooms after, selected type after]
    ['30 ms after a clip start: no clip, but the zoom', 4030, null, null, [[0, 4000], [6000, 10000]], [[5000, 6030], [6030, 8000]]],
    ['a clip selected but the playhead in another', 1000, 'B', null, [[0, 4000], [6000, 10000]], [[5000, 8000]]],
    ['the selected clip', 5000, 'B', null, [[0, 4000], [6000, 7000], [7000, 10000]], [[5000, 8000]]],
    ['the selected zooms only', 5000, 'z1', ['z1'], [[0, 4000], [6000, 10000]], [[5000, 7000], [7000, 8000]]],
  ];
  for (const [name, t, sel, multi, wantSlices, wantZooms] of cases) {
    S.project = project({ zooms: [zoom('z1', 5000, 8000)] });
    S.history = [];
    S.tOut = t;
    S.selected = sel ? { type: sel.startsWith('z') ? 'zoom' : 'slice', id: sel } : null;
    S.multi = multi;
    ed.splitAtPlayhead();
    assert.deepEqual(ranges(P().scene.slices), wantSlices, name);
    assert.deepEqual(ranges(P().scene.zooms), wantZooms, name);
    if (sel === 'B' && wantSlices.length === 3) {
      assert.deepEqual(S.selected, { type: 'slice', id: P().scene.slices[2].id }, name);
      assert.deepEqual(P().scene.slices[1].transition, { kind: 'fade', durationMs: 500 }, 'the old cut keeps its fade');
      assert.equal(P().scene.slices[2].transition, null, 'the new cut has none');
    }
  }
});

test('split of several selected zooms selects all right parts; a selected note splits alone or not at all', () => {
  S.project = project({ zooms: [zoom('z1', 500, 3000), zoom('z2', 1000, 2000), zoom('z3', 100, 3500)] });
  S.tOut = 1500;
  S.selected = { type: 'zoom', id: 'z1' };
  S.multi = ['z1', 'z2'];
  ed.splitAtPlayhead();
  const z = P().scene.zooms;
  assert.deepEqual(ranges(z), [[500, 1500], [1500, 3000], [1000, 1500], [1500, 2000], [100, 3500]]);
  assert.deepEqual(S.selected, { type: 'zoom', id: z[1].id });
  assert.deepEqual(S.multi, [z[1].id, z[3].id]);

  const note = { id: 'n1', kind: 'arrow', sourceStartMs: 1000, sourceEndMs: 2000, x: 0.1 };
  S.project = project({ annotations: [note], zooms: [zoom('z1', 500, 3000)] });
  S.history = [];
  S.selected = { type: 'annot', id: 'n1' };
  S.multi = null;
  S.tOut = 1960;
  ed.splitAtPlayhead();
  assert.equal(steps(), 0, 'within 50 ms of its end: nothing happens at all');
  S.tOut = 1500;
  ed.splitAtPlayhead();
  const a = P().scene.annotations;
  assert.deepEqual(ranges(a), [[1000, 1500], [1500, 2000]]);
  assert.deepEqual(ranges(P().scene.zooms), [[500, 3000]]);
  assert.deepEqual(S.selected, { type: 'annot', id: a[1].id });
  assert.equal(a[1].kind, 'arrow');
  assert.equal(steps(), 1);
});

test('duplicate: a note shifted within 0.9, a clip right after itself; anything else or a missing item does nothing', () => {
  const arrow = { id: 'n1', kind: 'arrow', x: 0.88, y: 0.3, x2: 0.5, y2: 0.6, sourceStartMs: 0, sourceEndMs: 1000 };
  S.project = project({ annotations: [arrow] });
  S.selected = { type: 'annot', id: 'n1' };
  ed.duplicateSelected();
  const dup = P().scene.annotations[1];
  assert.deepEqual([dup.x, dup.y, dup.x2, dup.y2], [0.9, 0.35, 0.5, 0.6]);
  assert.deepEqual(S.selected, { type: 'annot', id: dup.id });

  S.selected = { type: 'slice', id: 'A' };
  ed.duplicateSelected();
  assert.deepEqual(ranges(P().scene.slices), [[0, 4000], [0, 4000], [6000, 10000]]);
  assert.notEqual(P().scene.slices[1].id, 'A');
  assert.equal(steps(), 2);
  for (const sel of [{ type: 'slice', id: 'gone' }, { type: 'zoom', id: 'z' }, null]) {
    S.selected = sel;
    ed.duplicateSelected();
  }
  assert.equal(steps(), 2);
});

test('delete: the selection, never the only clip, never an item that is gone', () => {
  S.project = project({
    zooms: [zoom('z1', 0, 1000), zoom('z2', 0, 1000), zoom('z3', 0, 1000)],
    subtitles: [{ id: 'c1' }, { id: 'c2' }],
    annotations: [{ id: 'n1' }],
    musicClips: [{ id: 'm1', offsetMs: 0, durMs: 100 }],
  });
  S.selected = { type: 'zoom', id: 'z1' };
  S.multi = ['z1', 'z3', 'zGone'];
  ed.deleteSelected();
  assert.deepEqual(ids(P().scene.zooms), ['z2']);
  assert.equal(S.selected, null);
  for (const [sel, list] of [[{ type: 'caption', id: 'c2' }, 'subtitles'], [{ type: 'annot', id: 'n1' }, 'annotations'], [{ type: 'music', id: 'm1' }, 'musicClips']]) {
    S.selected = sel;
    ed.deleteSelected();
    assert.equal(P().scene[list].some((x) => x.id === sel.id), false, list);
    assert.equal(S.selected, null);
  }
  assert.deepEqual(ids(P().scene.subtitles), ['c1']);
  const before = steps();
  S.selected = { type: 'annot', id: 'n1' };  // already deleted
  ed.deleteSelected();
  S.selected = { type: 'slice', id: 'gone' };
  ed.deleteSelected();
  assert.equal(steps(), before);

  S.tOut = 7000;
  S.selected = { type: 'slice', id: 'B' };
  ed.deleteSelected();
  assert.deepEqual(ids(P().scene.slices), ['A']);
  assert.deepEqual(seeks, [4000]);
  S.selected = { type: 'slice', id: 'A' };
  ed.deleteSelected();
  assert.deepEqual(ids(P().scene.slices), ['A'], 'the only clip stays');
  assert.equal(steps(), before + 1);
});

test('add at the playhead: zoom from the playhead, other regions kept inside the clip', () => {
  // Clip A [0, 4000] at output 0; clip B [6000, 10000] at output 4000.
  const cases = [
    // [operation, tOut, list, range, selected type, tab]
    [() => ed.addZoomAtPlayhead(), 3700, 'zooms', null],
    [() => ed.addZoomAtPlayhead(), 3500, 'zooms', [3500, 4000], 'zoom', 'zoom'],
    [() => ed.addZoomAtPlayhead(), 1000, 'zooms', [1000, 3500], 'zoom', 'zoom'],
    [() => ed.addCaptionAtPlayhead(), 3900, 'subtitles', [3600, 4000], 'caption', 'captions'],
    [() => ed.addLayoutAtPlayhead(), 4500, 'cameraLayouts', [6500, 10000], 'layout', 'camera'],
    [() => ed.addAnnotationAtPlayhead('blur'), 0, 'annotations', [0, 4000], 'annot', 'annotate'],
    [() => ed.addAnnotationAtPlayhead('arrow'), 4000, 'annotations', [6000, 9500], 'annot', 'annotate'],
  ];
  for (const [op, t, list, range, type, tab] of cases) {
    S.project = project();
    delete P().scene[list];
    Object.assign(S, { history: [], tOut: t, selected: null, tab: 'background' });
    op();
    const items = P().scene[list] || [];
    if (!range) {
      assert.equal(items.length, 0, `${list} at ${t}`);
      assert.equal(steps(), 0);
      continue;
    }
    assert.deepEqual(ranges(items), [range], `${list} at ${t}`);
    assert.deepEqual(S.selected, { type, id: items[0].id });
    assert.equal(S.tab, tab);
    assert.equal(steps(), 1);
  }
  S.tOut = 1000;
  ed.addZoomAtPlayhead();
  assert.deepEqual(P().scene.zooms.at(-1), {
    id: P().scene.zooms.at(-1).id, zoom: 1.8, kind: 'follow-cursor', manualTargetPoint: { x: 0.5, y: 0.5 },
    isDisabled: false, sourceStartMs: 1000, sourceEndMs: 3500, instant: false,
  });
  ed.addAnnotationAtPlayhead('text');
  const text = P().scene.annotations.at(-1);
  assert.deepEqual([text.kind, text.space, text.text, text.fill, text.fontSize, text.thickness], ['text', 'screen', 'Your text', '#000000b3', 48, 5]);
});

test('regenerated zooms replace the list with new ids every time; a failure changes nothing', async () => {
  const asked = [];
  answer = (cmd, args) => {
    asked.push([cmd, args.zoom]);
    return [zoom('zoom-0', 100, 900), zoom('zoom-1', 2000, 2900)];
  };
  S.project = project({ zooms: [zoom('old', 0, 100)] });
  S.selected = { type: 'zoom', id: 'old' };
  await ed.autoZoom();
  const first = ids(P().scene.zooms);
  await ed.autoZoom();
  const second = ids(P().scene.zooms);
  assert.deepEqual(asked, [['auto_zoom', 1.8], ['auto_zoom', 1.8]]);
  assert.equal(first.length, 2);
  assert.ok(first.every((id, i) => id !== second[i] && !id.startsWith('zoom-')));
  assert.equal(S.selected, null);
  answer = () => { throw new Error('no input log'); };
  const n = steps();
  await ed.autoZoom();
  assert.equal(steps(), n);
  assert.deepEqual(ids(P().scene.zooms), second);
});

test('select all: captions on the Captions tab, else zooms (switching to the Zoom tab); not an edit', () => {
  S.project = project({ zooms: [zoom('z1', 0, 1), zoom('z2', 0, 1)], subtitles: [{ id: 'c1' }] });
  S.tab = 'captions';
  ed.selectAllZooms();
  assert.deepEqual([S.selected, S.multi, S.tab], [{ type: 'caption', id: 'c1' }, null, 'captions']);
  S.tab = 'cursor';
  ed.selectAllZooms();
  assert.deepEqual([S.selected, S.multi, S.tab], [{ type: 'zoom', id: 'z1' }, ['z1', 'z2'], 'zoom']);
  assert.equal(steps(), 0);
});

test('speed: the selected clip, else the one under the playhead; never a freeze frame or a missing clip', () => {
  S.project = project();
  P().scene.slices.push(slice('F', 3000, 3001.5, { freeze: true, timeScale: 0.001 }));
  S.curSlice = 1;
  assert.equal(ed.setSpeed(2), true);
  assert.deepEqual(P().scene.slices.map((s) => s.timeScale), [1, 2, 0.001]);
  S.selected = { type: 'slice', id: 'A' };
  ed.setSpeed(0.5);
  S.selected = { type: 'slice', id: 'F' };
  assert.equal(ed.setSpeed(4), false);
  S.selected = { type: 'slice', id: 'gone' };
  assert.equal(ed.setSpeed(4), false);
  assert.deepEqual(P().scene.slices.map((s) => s.timeScale), [0.5, 2, 0.001]);
  assert.equal(steps(), 2);
});
