// Output time ↔ source time through the clip list.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { state } from './editor-fakes.mjs';

const { sliceLen, outDuration, outToSrc, srcToOut, sliceOutStart, spansOut, nearPlayhead } = await import('../js/editor/timemap.js');

const clip = (sourceStartMs, sourceEndMs, timeScale = 1, over = {}) => ({ id: `c${sourceStartMs}`, sourceStartMs, sourceEndMs, timeScale, volume: 1, freeze: false, ramp: false, transition: null, ...over });
const use = (...slices) => {
  state.S.project = { scene: { slices } };
};

test('output time to source time: boundaries, the end and beyond', () => {
  // 2000 ms at 1×, then 2000 source ms at 2× (1000 out), then 1000 source ms at 0.5× (2000 out).
  use(clip(0, 2000), clip(5000, 7000, 2), clip(3000, 4000, 0.5));
  assert.equal(outDuration(), 5000);
  const cases = [
    [0, 0, 0], [1999, 1999, 0], [2000, 5000, 1], [2500, 6000, 1], [3000, 3000, 2], [4000, 3500, 2],
    [5000, 4000, 2], [99999, 4000, 2], [-5, 0, 0],
  ];
  for (const [t, src, idx] of cases) assert.deepEqual(outToSrc(t), { src, idx }, `out ${t}`);
  assert.deepEqual([0, 1, 2, 3, 9].map(sliceOutStart), [0, 2000, 3000, 5000, 5000]);

  const back = [[1000, 1000], [2000, 2000], [2500, null], [5000, 2000], [6000, 2500], [3500, 4000], [4000, 5000], [8000, null]];
  for (const [src, out] of back) assert.equal(srcToOut(src), out, `src ${src}`);

  use();
  assert.deepEqual(outToSrc(100), { src: 0, idx: 0 });
  assert.equal(outDuration(), 0);
  assert.equal(srcToOut(5), null);
});

test('a speed of zero maps like 0.001 and never gives NaN or infinity', () => {
  use(clip(0, 1000), clip(1000, 1000.5, 0), clip(1000.5, 2000, -1));
  assert.equal(sliceLen(clip(0, 1, 0)), 1000);
  const values = [outDuration(), srcToOut(1000.25), srcToOut(1500), outToSrc(1200).src, outToSrc(1600).src, ...spansOut(0, 2000).flat()];
  assert.ok(values.every(Number.isFinite), JSON.stringify(values));
  assert.equal(srcToOut(1000.25), 1250);
  assert.equal(outToSrc(1200).src, 1000, 'a frozen clip shows its first frame');
});

test('stretches of the output that show a source range', () => {
  const ramp = (a, b, ts) => clip(a, b, ts, { ramp: true });
  const cases = [
    // [clips, range, stretches]
    [[clip(0, 5000), clip(5000, 10000)], [4000, 6000], [[4000, 6000, 4000, 6000]]],
    [[clip(0, 5000), clip(5000, 10000, 2)], [4000, 6000], [[4000, 5000, 4000, 5000], [5000, 5500, 5000, 6000]]],
    // A source range shown twice: two stretches, in play order.
    [[clip(0, 3000), clip(1000, 2000)], [1500, 2500], [[1500, 2500, 1500, 2500], [3500, 4000, 1500, 2000]]],
    // The eight steps of a ramp between two clips back to back in source read as one.
    [[clip(0, 1000), ramp(1000, 1010, 1.1), ramp(1010, 1022, 1.3), ramp(1022, 1036, 1.5), ramp(1036, 1054, 1.8),
      ramp(1054, 1076, 2.2), ramp(1076, 1102, 2.6), ramp(1102, 1133, 3.1), ramp(1133, 1170, 3.7), clip(1170, 3000, 4)],
      [1005, 1150], [[1005 / 1.1 + 1000 - 1000 / 1.1, null, 1005, 1150]]],
    [[clip(0, 1000)], [2000, 3000], []],
  ];
  for (const [slices, [a, b], want] of cases) {
    use(...slices);
    const got = spansOut(a, b);
    assert.equal(got.length, want.length, JSON.stringify(got));
    got.forEach((g, i) => want[i].forEach((v, j) => v === null || assert.ok(Math.abs(g[j] - v) < 1e-9, `${JSON.stringify(g)} vs ${JSON.stringify(want[i])}`)));
  }
});

test('an item is near the playhead within a second of its source range, or when it cannot be read', () => {
  // The playhead at output 3000 ms is source 5000 ms (the second clip starts there).
  use(clip(0, 2000), clip(5000, 7000));
  state.S.tOut = 2000;
  const cases = [
    [{ sourceStartMs: 4000, sourceEndMs: 4500 }, true],
    [{ sourceStartMs: 6000, sourceEndMs: 9000 }, true],
    [{ sourceStartMs: 3000, sourceEndMs: 3999 }, false],
    [{ sourceStartMs: 6001, sourceEndMs: 8000 }, false],
    [{ sourceStartMs: undefined, sourceEndMs: 9000 }, true],
    [{ sourceStartMs: 4000, sourceEndMs: NaN }, true],
    [{}, true],
  ];
  for (const [item, near] of cases) assert.equal(nearPlayhead(item), near, JSON.stringify(item));
  state.S.tOut = 0;
});
