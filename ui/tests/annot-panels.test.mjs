// Dragging annotations on the preview (what a press grabs, how far a drag
// moves them) and the side panels' value rules: colours with opacity, crop
// sides, watermark sizes, the position grid and the notes' texts.
import { test } from 'node:test';
import assert from 'node:assert/strict';

globalThis.window = { __KV__: { core: { invoke: async () => null }, window: {}, event: {}, dialog: {} } };
globalThis.document = { getElementById: () => null };

const { pickMode, dragUnits, dragged, segmentDistance } = await import('../js/editor/annotEdit.js');
const { hex6, alphaOf, withAlpha, TEXT_BACKGROUND, rowLabel, lengthNote } = await import('../js/editor/panels/annotate.js');
const { cropSides, cropRect } = await import('../js/editor/panels/crop.js');
const { watermarkSize } = await import('../js/editor/panels/appearance.js');
const { isPosition } = await import('../js/editor/panels/kit.js');

const near = (a, b) => Math.abs(a - b) < 1e-9;

test('what a press on the selected annotation grabs (u = 2, a 2160 px high canvas)', () => {
  const u = 2;
  // An arrow from (100, 500) (tail) to (900, 500) (head).
  const arrow = { x: 100, y: 480, w: 800, h: 40, arrow: [100, 500, 900, 500] };
  // Ends within 18u of each other: near both, the head wins.
  const short = { x: 500, y: 500, w: 20, h: 1, arrow: [500, 500, 520, 500] };
  const box = { x: 1000, y: 1000, w: 400, h: 200 };
  const cases = [
    ['arrow', arrow, 900 - 15 * u, 500, 'end'],
    ['arrow', arrow, 100 + 17 * u, 500, 'start'],
    ['arrow', arrow, 500, 500, 'move'],
    ['arrow', arrow, 500, 500 + 14 * u, 'move'],
    ['arrow', arrow, 500, 500 + 20 * u, null],
    ['arrow', arrow, 900 + 20 * u, 500, null],
    ['arrow', short, 510, 500, 'end'],
    ['arrow', { ...short, arrow: [500, 500, 500, 500] }, 500 + 15 * u, 500, 'end'],
    ['box', box, 1400, 1200, 'resize'],
    ['box', box, 1400 + 8 * u, 1200 + 8 * u, 'resize'],
    ['box', box, 1000 - 8 * u, 1100, 'move'],
    ['box', box, 1000 - 12 * u, 1100, null],
    ['box', box, 1200, 1200 + 12 * u, null],
    ['text', box, 1400, 1200, 'move'],
    ['spotlight', box, 1200, 1100, 'move'],
  ];
  for (const [kind, b, px, py, want] of cases) assert.equal(pickMode(kind, b, px, py, u), want, `${kind} at ${px},${py}`);
  assert.equal(segmentDistance(3, 4, 0, 0, 0, 0), 5);
});

test('a drag moves by canvas px in the annotation\'s units: the visible recording, or the frame', () => {
  // The same screen rectangle and crop: at zoom 2 the visible part of the recording is half as wide.
  const geom = (zoom) => ({ sr: { x: 0, y: 0, w: 1600, h: 900 }, vwN: 1 / zoom, vhN: 1 / zoom });
  const atZoom1 = dragUnits('content', geom(1), 1920, 1080);
  const atZoom2 = dragUnits('content', geom(2), 1920, 1080);
  assert.ok(near(atZoom2.kx * 160, (atZoom1.kx * 160) / 2));
  assert.ok(near(atZoom2.ky * 90, (atZoom1.ky * 90) / 2));
  // A screen-space text dragged 192 px right on a 1920 px wide preview gains 0.1.
  const screen = dragUnits('screen', geom(2), 1920, 1080);
  assert.ok(near(dragged('move', { x: 0.1, y: 0.8 }, 192 * screen.kx, 0, false).x, 0.2));
  // Content space without a drawn screen falls back to the canvas.
  assert.deepEqual(dragUnits('content', {}, 1920, 1080), { kx: 1 / 1920, ky: 1 / 1080 });

  const start = { x: 0.3, y: 0.3, w: 0.2, h: 0.1, x2: 0.6, y2: 0.7 };
  assert.deepEqual(dragged('move', start, 0.1, -0.1, true), { x: 0.4, y: 0.19999999999999998, x2: 0.7, y2: 0.6 });
  assert.deepEqual(dragged('move', start, 0.1, 0, false), { x: 0.4, y: 0.3 });
  assert.deepEqual(dragged('start', start, 0.1, 0, true), { x: 0.4, y: 0.3 });
  assert.deepEqual(dragged('end', start, -0.1, 0, true), { x2: 0.5, y2: 0.7 });
  assert.deepEqual(dragged('resize', start, -5, -5, false), { w: 0.01, h: 0.01 });
  assert.deepEqual(dragged('resize', start, 0.05, 0.05, false), { w: 0.25, h: 0.15000000000000002 });
  // Positions are not limited to the frame.
  assert.deepEqual(dragged('move', start, 2, -3, false), { x: 2.3, y: -2.7 });
});

test('text background colours keep their opacity', () => {
  let fill = TEXT_BACKGROUND;
  assert.equal(fill, '#000000b3');
  fill = withAlpha('#ff0000', alphaOf(fill));
  assert.equal(fill, '#ff0000b3');
  fill = withAlpha(hex6(fill), 0.5);
  assert.equal(fill, '#ff000080');
  assert.deepEqual(['#12abEF', '#12abef80', 'red', '', null, '#12ab'].map(hex6), ['#12abEF', '#12abef', '#000000', '#000000', '#000000', '#000000']);
  assert.deepEqual(['#000000ff', '#00000000', '#000000', '#0000000', 'none'].map(alphaOf), [1, 0, 1, 1, 1]);
  assert.deepEqual([withAlpha('#000000', 2), withAlpha('#000000', -1), withAlpha('#000000', 0.05)], ['#000000ff', '#00000000', '#0000000d']);
});

test('crop sides and rectangle; watermark sizes; the position grid; the notes\' texts', () => {
  assert.deepEqual(cropRect({ l: 60, t: 0, r: 50, b: 0 }), { x: 0.6, y: 0, width: 0.1, height: 1 });
  assert.deepEqual(cropRect({ l: 10, t: 20, r: 30, b: 40 }), { x: 0.1, y: 0.2, width: 0.6, height: 0.4 });
  const sides = cropSides({ x: 0.1, y: 0.2, width: 0.6, height: 0.4 });
  assert.ok(near(sides.l, 10) && near(sides.t, 20) && near(sides.r, 30) && near(sides.b, 40));

  assert.deepEqual(watermarkSize(4000, 1000), { k: 0.256, w: 1024, h: 256 });
  assert.deepEqual(watermarkSize(500, 3000), { k: 1, w: 500, h: 3000 });
  assert.deepEqual(watermarkSize(1024, 50), { k: 1, w: 1024, h: 50 });
  assert.equal(watermarkSize(0, 0).k, 1);

  assert.equal(isPosition({ x: 0.991, y: 0.5 }, 1, 0.5), true);
  assert.equal(isPosition({ x: 0.98, y: 0.5 }, 1, 0.5), false);
  assert.equal(isPosition(undefined, 1, 0.5), false);

  assert.equal(rowLabel({ kind: 'text', text: '0123456789012345678901234567890123456789' }), 'Text · 01234567890123456789012345');
  assert.equal(rowLabel({ kind: 'pixelate' }), 'Pixelate');
  assert.equal(lengthNote({ kind: 'text', sourceStartMs: 1000, sourceEndMs: 4500 }),
    '3.5 s long. Drag the block on the Notes track to move it, its ends to trim. Drag on the preview to position.');
  assert.match(lengthNote({ kind: 'box', sourceStartMs: 0, sourceEndMs: 6000 }), /^6\.0 s long\. .* to position and resize\.$/);
});
