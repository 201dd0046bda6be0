// The timeline's arithmetic: ruler, lanes, labels, timeline zoom, drop slots
// with speed-ramp groups, and the move and trim rules with their limits.
import { test } from 'node:test';
import assert from 'node:assert/strict';

const m = await import('../js/editor/timeline-model.js');

const near = (a, b, eps = 1e-9) => Math.abs(a - b) <= eps;

test('ruler: the first step at least 80 px wide, ticks up to the end, labels without a trailing .0', () => {
  const cases = [
    // [px per ms, step]
    [1, 100], [0.8, 100], [0.79, 200], [0.1, 1000], [0.05, 2000], [0.0079, 15000], [0.0001, 300000], [0.00001, 300000],
  ];
  for (const [ppm, step] of cases) assert.equal(m.rulerStep(ppm), step, `ppm ${ppm}`);
  assert.deepEqual(m.rulerTicks(1000, 500), [0, 500, 1000]);
  assert.deepEqual(m.rulerTicks(999, 500), [0, 500]);
  assert.deepEqual([0, 500, 1000, 65000, 61500].map(m.rulerLabel), ['0:00', '0:00.5', '0:01', '1:05', '1:01.5']);
});

test('labels of blocks', () => {
  assert.deepEqual([1, 1.5, 0.333, 2, 0.25, 1.005, 8].map(m.speedText), ['1×', '1.5×', '0.33×', '2×', '0.25×', '1×', '8×']);
  assert.equal(m.noteLabel({ kind: 'text', text: 'A'.repeat(40) }), `“${'A'.repeat(28)}”`);
  assert.equal(m.noteLabel({ kind: 'text', text: '<b>x</b>' }), '“<b>x</b>”');
  assert.equal(m.noteLabel({ kind: 'spotlight' }), 'Spotlight');
  assert.equal(m.noteLabel({ kind: 'sparkle' }), 'sparkle');
  assert.equal(m.captionLabel('  two\n\n words\there '), 'two words here');
  assert.equal(m.captionLabel('x'.repeat(50)).length, 40);
  assert.equal(m.captionLabel(' \n '), '(empty)');
  assert.equal(m.layoutLabel({ layout: 'side-left', settings: {} }), 'Side by side ◂ · custom');
  assert.equal(m.layoutLabel({ layout: 'weird', settings: null }), 'weird');
  assert.equal(m.zoomDetail({ zoom: 2, kind: 'follow-cursor' }), '2.0× · Auto');
  assert.equal(m.zoomDetail({ zoom: 1.75, kind: 'manual' }), '1.8× · Manual');
});

test('Notes lanes: the first lane free by its start + 1 ms, else a new one', () => {
  const items = [[0, 1000], [500, 1500], [1000.5, 2000], [1200, 1300], [1600, 1700]].map(([a, b]) => ({ a, b }));
  assert.deepEqual(m.packLanes(items), { lanes: [0, 1, 0, 2, 1], count: 3 });
  assert.deepEqual(m.packLanes([]), { lanes: [], count: 0 });
  assert.deepEqual([0, 1, 2, 3].map(m.notesHeight), [40, 40, 72, 104]);
});

test('timeline zoom: Ctrl+wheel 100 down gives × e^-1, kept within 1..60; the range maps ln z / ln 60', () => {
  assert.ok(near(m.wheelZoom(10, 100), 10 / Math.E));
  assert.ok(near(m.wheelZoom(10, -100), 10 * Math.E));
  assert.equal(m.wheelZoom(1.5, 100), 1);
  assert.equal(m.wheelZoom(50, -100), 60);
  assert.equal(m.zoomToRange(1), 0);
  assert.ok(near(m.zoomToRange(60), 100));
  assert.ok(near(m.rangeToZoom(50), Math.sqrt(60)));
  assert.ok(near(m.rangeToZoom(m.zoomToRange(7.3)), 7.3));
});

test('drop slot: blocks whose centre lies left of the pointer, a ramp group counting as its clips', () => {
  // Video track A, [ramp of 3], C; B is dragged, so the others are A, the group and C.
  const others = [{ centre: 50, count: 1 }, { centre: 200, count: 3 }, { centre: 400, count: 1 }];
  const cases = [[10, 0], [60, 1], [199, 1], [201, 4], [500, 5]];
  for (const [x, slot] of cases) assert.equal(m.dropSlot(others, x), slot, `pointer ${x}`);
});

test('trims stop short of the other edge and never push an edge the wrong way', () => {
  const clip = (a, b, k = 1) => ({ sourceStartMs: a, sourceEndMs: b, timeScale: k });
  const cases = [
    // [clip, mode, output ms moved, recording ms, answer]
    [clip(1000, 3000), 'l', 5000, 9000, [2800, 3000]],          // past the right edge: 200 ms short of it
    [clip(1000, 3000, 2), 'l', 1000, 9000, [2800, 3000]],       // at 2×: 100 ms of output stands for 200 of source
    [clip(1000, 3000), 'l', -5000, 9000, [0, 3000]],
    [clip(1000, 3000), 'r', -5000, 9000, [1000, 1200]],
    [clip(1000, 3000), 'r', 9000, 9000, [1000, 9000]],
    [clip(1000, 1150), 'l', 40, 9000, [1000, 1150]],            // shorter than 200 ms: left where it is
    [clip(1000, 1150), 'r', -40, 9000, [1000, 1150]],
    [clip(0, 150), 'l', 10, 9000, [0, 150]],                    // no negative start
    [clip(1000, 1150), 'l', -300, 9000, [700, 1150]],           // but it may be lengthened
  ];
  for (const [c, mode, dx, rec, want] of cases) assert.deepEqual(m.clipTrim(c, mode, dx, rec), want, JSON.stringify([c, mode, dx]));

  const spans = [
    // [mode, a, b, d, total, min, answer]
    ['move', 1000, 2000, 500, 5000, 300, [1500, 2500]],
    ['move', 1000, 2000, 9000, 5000, 300, [4000, 5000]],
    ['move', 1000, 2000, -9000, 5000, 300, [0, 1000]],
    ['l', 1000, 2000, 5000, 5000, 300, [1700, 2000]],
    ['r', 1000, 2000, -5000, 5000, 300, [1000, 1300]],
    ['l', 0, 250, 100, 5000, 300, [0, 250]],                     // a zoom shorter than 300 ms starting at 0
    ['l', 100, 250, 50, 5000, 300, [100, 250]],
    ['r', 100, 250, -50, 5000, 300, [100, 250]],
    ['l', 4000, 4150, 10, 5000, 200, [4000, 4150]],
  ];
  for (const [mode, a, b, d, total, min, want] of spans) {
    assert.deepEqual(m.spanDrag(mode, a, b, d, total, min), want, JSON.stringify([mode, a, b, d]));
  }
});

test('music drags: move, trims within the file, and a clip shorter than 200 ms left alone', () => {
  const c = { offsetMs: 1000, inMs: 500, durMs: 2000, fileDurMs: 4000 };
  const cases = [
    ['move', c, 800, 10000, { offsetMs: 1800, inMs: 500, durMs: 2000 }],
    ['move', c, 20000, 10000, { offsetMs: 9800, inMs: 500, durMs: 2000 }],
    ['l', c, -900, 10000, { offsetMs: 500, inMs: 0, durMs: 2500 }],           // stops at the file's start
    ['l', c, 5000, 10000, { offsetMs: 2800, inMs: 2300, durMs: 200 }],
    ['r', c, 9000, 10000, { offsetMs: 1000, inMs: 500, durMs: 3500 }],       // stops at the file's end
    ['r', { ...c, fileDurMs: 0 }, 9000, 10000, { offsetMs: 1000, inMs: 500, durMs: 2000 }],
    ['l', { ...c, durMs: 150 }, 50, 10000, { offsetMs: 1000, inMs: 500, durMs: 150 }],
    ['r', { ...c, durMs: 150 }, -50, 10000, { offsetMs: 1000, inMs: 500, durMs: 150 }],
  ];
  for (const [mode, clip, d, total, want] of cases) assert.deepEqual(m.musicDrag(mode, clip, d, total), want, `${mode} ${d}`);
});

test('caption picks with Shift and Ctrl, and selections of several ids', () => {
  const ids = ['c1', 'c2', 'c3', 'c4', 'c5'];
  assert.deepEqual(m.captionPick(ids, ['c2'], 'c5', true), ['c2', 'c3', 'c4', 'c5']);
  assert.deepEqual(m.captionPick(ids, ['c2', 'c3', 'c4', 'c5'], 'c1', true), ['c2', 'c1']);
  assert.deepEqual(m.captionPick(ids, [], 'c3', true), ['c3']);
  assert.deepEqual(m.captionPick(ids, ['c2'], 'c4', false), ['c2', 'c4']);
  assert.deepEqual(m.captionPick(ids, ['c2', 'c4'], 'c2', false), ['c4']);
  assert.deepEqual(m.selectionOf('zoom', []), { selected: null, multi: null });
  assert.deepEqual(m.selectionOf('zoom', ['a']), { selected: { type: 'zoom', id: 'a' }, multi: null });
  assert.deepEqual(m.selectionOf('zoom', ['a', 'b']), { selected: { type: 'zoom', id: 'a' }, multi: ['a', 'b'] });
});

test('group moves keep each length inside the recording; block ends at a cut stay in their clip', () => {
  const r = (a, b) => ({ sourceStartMs: a, sourceEndMs: b });
  assert.deepEqual(m.shiftRange(r(1000, 2000), 500, 5000), [1500, 2500]);
  assert.deepEqual(m.shiftRange(r(1000, 2000), -3000, 5000), [0, 1000]);
  assert.deepEqual(m.shiftRange(r(1000, 2000), 9000, 5000), [4000, 5000]);
  assert.deepEqual(m.shiftRange(r(0, 6000), 100, 5000), [0, 6000]);
  // Clips B [5000, 10000] then A [0, 5000]: output 5000 is B's end and A's start.
  const slices = [{ sourceStartMs: 5000, sourceEndMs: 10000, timeScale: 1 }, { sourceStartMs: 0, sourceEndMs: 5000, timeScale: 2 }];
  assert.equal(m.srcBefore(slices, 5000), 10000);
  assert.equal(m.srcBefore(slices, 5001), 2);
  assert.equal(m.srcBefore(slices, 0), 5000);
  assert.equal(m.srcBefore(slices, 99999), 5000);
});
