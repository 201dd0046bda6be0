// The frame compositor's geometry, track lookup, static-layer cache and paint
// order, against a recording 2D context.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { makeProject, restCam, installDocument, makeCanvas } from './compositor-fixtures.mjs';

const made = installDocument();
const { outputSize, contentRect, camScale, bubbleBox, layoutGeom, frameGeom, camAt, lerpCam, paintFrame, camSettings } =
  await import('../js/compositor/render.js');

const near = (a, b, eps = 1e-6, msg) => assert.ok(Math.abs(a - b) <= eps, `${msg || ''} ${a} ≉ ${b}`);
const rectNear = (got, want, msg) => {
  for (const k of ['x', 'y', 'w', 'h']) near(got[k], want[k], 1e-6, `${msg} ${k}`);
};

test('output size for each aspect and resolution', () => {
  const cases = [
    // [recording w, h, crop width, aspect key, resolution, W, H]
    [2560, 1440, 1, 'auto', 1080, 1920, 1080],
    [2560, 1440, 0.5, 'auto', 1080, 1080, 1216],
    [1920, 1080, 1, '21:9', 540, 1260, 540],
    [1920, 1080, 1, '9:16', 720, 720, 1280],
    [1920, 1080, 1, '4:5', 1080, 1080, 1350],
    [1920, 1080, 1, '1:1', 720, 720, 720],
    [1920, 1080, 1, 'bogus', 720, 1280, 720],
    [1000, 333, 1, 'auto', 1, 4, 2],
  ];
  for (const [w, h, cw, key, res, W, H] of cases) {
    const p = makeProject({ media: { width: w, height: h }, config: { crop: { x: 0, y: 0, width: cw, height: 1 }, output: { aspectRatio: key } } });
    assert.deepEqual(outputSize(p, res), { W, H }, `${w}x${h} crop ${cw} ${key} @${res}`);
  }
});

test('content rectangle: padding, aspect and device frame', () => {
  const cases = [
    [{ styles: { paddingRatio: 0.1 } }, 1920, 1080, { x: 192, y: 108, w: 1536, h: 864 }],
    [{}, 1920, 1080, { x: 38.4, y: 21.6, w: 1843.2, h: 1036.8 }],
    // A browser frame adds 0.07 h above the screen only: h = 864 / 1.07.
    [{ styles: { paddingRatio: 0.1, device: 'browser' } }, 1920, 1080,
      { x: (1920 - (864 / 1.07) * 16 / 9) / 2, y: (1080 - 864) / 2 + 0.07 * (864 / 1.07), w: (864 / 1.07) * 16 / 9, h: 864 / 1.07 }],
    // A tall frame: the width limits, the screen is centred vertically.
    [{ styles: { paddingRatio: 0 } }, 1080, 1920, { x: 0, y: (1920 - 607.5) / 2, w: 1080, h: 607.5 }],
  ];
  for (const [cfg, W, H, want] of cases) rectNear(contentRect(makeProject({ config: cfg }), W, H), want, JSON.stringify(cfg));
});

test('camera bubble: size, padding, position and the zoomed scale', () => {
  const p = makeProject();
  const cc = p.config.camera;
  const b = bubbleBox(p, cc, 1920, 1080, 1);
  rectNear(b, { x: 1544.8, y: 704.8, w: 324, h: 324 }, 'bubble');
  near(b.r, 81);
  // With no enabled zoom region the deepest zoom is 1.0001: any zoom above it gives zoomedScale.
  near(camScale(p, cc, 1.5), 0.7);
  p.scene.zooms = [{ zoom: 3, isDisabled: false }, { zoom: 9, isDisabled: true }];
  near(camScale(p, cc, 2), 1 - 0.3 * 0.5, 1e-12, 'halfway to the deepest zoom');
  near(camScale(p, cc, 1), 1);
  // A 16:9 bubble, flush to the frame edge, top-left; the large one is capped at 0.8 of the short side.
  const wide = { ...cc, aspectRatio: 16 / 9, edgeFlush: true, position: { x: 0, y: 0 }, sizeRatio: 0.6 };
  const bw = bubbleBox(p, wide, 1920, 1080, 1);
  rectNear(bw, { x: 0, y: 0, w: 648 * 16 / 9, h: 648 }, 'wide bubble');
  near(bw.r, 162);
  assert.equal(bubbleBox(p, wide, 1920, 1080, 1, 1.7).h, 864);
});

test('layout geometry of every layout id', () => {
  const p = makeProject();
  const cc = p.config.camera;
  const r = contentRect(p, 1920, 1080);
  const bubble = { x: 1544.8, y: 704.8, w: 324, h: 324 };
  const side = { gap: 46.08, sw: 1179.648, cw: 617.472, fh: 663.552 };
  const cases = [
    // [id, hasCam, sr, sa, cr, ca, rad]
    [0, true, r, 1, bubble, 1, 81],
    [1, true, r, 1, bubble, 0, 81],
    [2, true, r, 1, null, 1, null],
    [3, true, r, 0, r, 1, 16],
    [4, true, { x: r.x, y: r.y + (r.h - side.fh) / 2, w: side.sw, h: side.fh }, 1, { x: r.x + side.sw + side.gap, y: r.y, w: side.cw, h: r.h }, 1, 16],
    [5, true, { x: r.x + side.cw + side.gap, y: r.y + (r.h - side.fh) / 2, w: side.sw, h: side.fh }, 1, { x: r.x, y: r.y, w: side.cw, h: r.h }, 1, 16],
    [9, true, { x: r.x, y: r.y + (r.h - side.fh) / 2, w: side.sw, h: side.fh }, 1, { x: r.x + side.sw + side.gap, y: r.y, w: side.cw, h: r.h }, 1, 16],
    // Without a camera picture every layout shows the screen alone.
    [3, false, r, 1, bubble, 0, 81],
    [4, false, r, 1, bubble, 0, 81],
  ];
  for (const [id, hasCam, sr, sa, cr, ca, rad] of cases) {
    const g = layoutGeom(id, cc, p, 1920, 1080, r, 1, hasCam);
    const msg = `layout ${id} camera ${hasCam}`;
    rectNear(g.sr, sr, msg);
    assert.equal(g.sa, sa, msg);
    if (cr) rectNear(g.cr, cr, msg);
    assert.equal(g.ca, ca, msg);
    if (rad !== null) near(g.rad, rad, 1e-9, msg);
    assert.deepEqual([g.shadow, g.border, g.mir, g.bcol], [1, 0, -1, '#ffffff'], msg);
  }
  // The large bubble is 1.7 times the size; hiding the camera hides bubbles only.
  const large = layoutGeom(2, cc, p, 1920, 1080, r, 1, true);
  near(large.cr.w, 324 * 1.7);
  const hidden = { ...cc, hide: true };
  assert.equal(layoutGeom(0, hidden, p, 1920, 1080, r, 1, true).ca, 0);
  assert.equal(layoutGeom(2, hidden, p, 1920, 1080, r, 1, true).ca, 0);
  assert.equal(layoutGeom(4, hidden, p, 1920, 1080, r, 1, true).ca, 1);
});

test('a layout change blends the two geometries by smoothstep of the mix', () => {
  const p = makeProject();
  p.scene.cameraLayouts = [
    { id: 'a', sourceStartMs: 0, sourceEndMs: 1000, layout: 'bubble', settings: null },
    { id: 'b', sourceStartMs: 1000, sourceEndMs: 2000, layout: 'side-right', settings: { ...p.config.camera, mirror: false, position: { x: 0 } } },
  ];
  const r = contentRect(p, 1920, 1080);
  const g0 = layoutGeom(0, camSettings(p, 0), p, 1920, 1080, r, 1, true);
  const g4 = layoutGeom(4, camSettings(p, 1), p, 1920, 1080, r, 1, true);
  const cam = restCam({ layPrev: 0, layIdxPrev: 0, layCur: 4, layIdxCur: 1, layMix: 0.5 });
  const { geo } = frameGeom(p, cam, 1920, 1080, r, true);
  rectNear(geo.sr, { x: (g0.sr.x + g4.sr.x) / 2, y: (g0.sr.y + g4.sr.y) / 2, w: (g0.sr.w + g4.sr.w) / 2, h: (g0.sr.h + g4.sr.h) / 2 }, 'mid');
  // The block's own settings: not mirrored, its position overlays only x.
  assert.deepEqual(camSettings(p, 1).position, { x: 0, y: 1 });
  assert.equal(geo.mir, 0, 'mirroring turns through zero width');
  near(frameGeom(p, { ...cam, layMix: 0.25 }, 1920, 1080, r, true).geo.sa, 1);
  near(frameGeom(p, { ...cam, layMix: 0.25 }, 1920, 1080, r, true).geo.cr.x, g0.cr.x + (g4.cr.x - g0.cr.x) * 0.15625);
  // Same layout and block: no blend, whatever the mix says; a missing mix counts as finished.
  const same = frameGeom(p, restCam({ layPrev: 4, layIdxPrev: 1, layCur: 4, layIdxCur: 1, layMix: 0 }), 1920, 1080, r, true);
  assert.deepEqual(same.geo, g4);
  const { layMix, ...noMix } = cam;
  assert.deepEqual(frameGeom(p, noMix, 1920, 1080, r, true).geo, g4);
});

test('camAt clamps the frame index and fills the lists a track may lack', () => {
  const track = {
    count: 2, tSrc: [0, 16.7], zoom: [1, 2], cx: [0.5, 0.6], cy: [0.5, 0.4], mx: [0.1, 0.2], my: [0.3, 0.4],
    cursorKind: [0, 1], cursorScale: [1, 0.9], cursorAlpha: [1, 0.5], cursorRotation: [0, 0],
    transKind: [0, 1], transP: [0, 0.5], layoutCur: [0, 4], layoutPrev: [0, 0], layoutMix: [1, 0.2],
    layoutCurIdx: [-1, 0], layoutPrevIdx: [-1, -1],
  };
  assert.deepEqual(camAt(track, 7), {
    zoom: 2, cx: 0.6, cy: 0.4, mx: 0.2, my: 0.4, kind: 1, cscale: 0.9, calpha: 0.5, crot: 0, tSrc: 16.7,
    otherT: 0, otherAlpha: 0, transKind: 1, transP: 0.5, layCur: 4, layIdxCur: 0, layIdxPrev: -1, layPrev: 0, layMix: 0.2,
  });
  assert.equal(camAt(track, -3).tSrc, 0);
  const bare = { ...track };
  for (const k of ['transKind', 'transP', 'layoutCur', 'layoutPrev', 'layoutMix', 'layoutCurIdx', 'layoutPrevIdx']) delete bare[k];
  const c = camAt(bare, 1);
  assert.deepEqual([c.otherT, c.otherAlpha, c.transKind, c.transP, c.layCur, c.layIdxCur, c.layIdxPrev, c.layPrev, c.layMix], [0, 0, 0, 0, 0, -1, -1, 0, 1]);
  const l = lerpCam(camAt(track, 0), camAt(track, 1), 0.25);
  assert.deepEqual([l.zoom, l.cx, l.mx, l.kind, l.tSrc], [1.25, 0.525, 0.125, 0, 0]);
});

function frame(p, cam, src, W = 1920, H = 1080, tOut = 0, clicks = []) {
  const canvas = makeCanvas(W, H);
  paintFrame(canvas.ctx, W, H, p, cam, tOut, clicks, src);
  return canvas.ctx;
}

test('the screen picture is the visible part of the view, clamped to the picture', () => {
  const p = makeProject();
  const r = contentRect(p, 1920, 1080);
  const screen = { width: 1920, height: 1080 };
  const cases = [
    // [cam, source rect, dest rect]
    [restCam(), [0, 0, 1920, 1080], [r.x, r.y, r.w, r.h]],
    [restCam({ zoom: 2 }), [480, 270, 960, 540], [r.x, r.y, r.w, r.h]],
    // A view pushed past the right edge: the visible part fills the left of the screen.
    [restCam({ zoom: 2, cx: 0.9 }), [1248, 270, 672, 540], [r.x, r.y, r.w * 0.7, r.h]],
  ];
  for (const [cam, s, d] of cases) {
    const geom = {};
    const ctx = frame(p, cam, { screen, cache: {}, geom });
    const pic = ctx.ops('drawImage').find((c) => c.args[0] === screen);
    assert.ok(pic, 'the picture is drawn');
    s.forEach((v, i) => near(pic.args[1 + i], v, 1e-6, `source ${i}`));
    d.forEach((v, i) => near(pic.args[5 + i], v, 1e-6, `dest ${i}`));
    const { annotations, ...view } = geom;
    assert.deepEqual(view, { sr: r, vwN: 1 / cam.zoom, vhN: 1 / cam.zoom, W: 1920, H: 1080 });
    assert.equal(annotations.content.zoomK, (cam.zoom * r.w) / r.w, 'the content annotations\' geometry is kept');
  }
  // A view entirely off the picture draws nothing (the screen stays black).
  const off = frame(p, restCam({ zoom: 4, cx: 1.2 }), { screen, cache: {} });
  assert.equal(off.ops('drawImage').filter((c) => c.args[0] === screen).length, 0);
});

test('click effects: ripple rings and fading discs over 650 ms, nothing outside', () => {
  const p = makeProject({ config: { cursor: { clickEffect: 'ripple', hide: true } } });
  const kPt = 1036.8 / 1080;
  const rings = (age) => frame(p, restCam(), { cache: {} }, 1920, 1080, 1000 + age, [{ tOutMs: 1000, x: 0.5, y: 0.5 }])
    .ops('arc').map((c) => [Math.round(c.globalAlpha * 1000) / 1000, Math.round(c.args[2] * 1000) / 1000]);
  assert.deepEqual(rings(650), [[0, Math.round((8 + 46) * kPt * 1000) / 1000], [0.126, Math.round((8 + 46 * 0.82) * kPt * 1000) / 1000]]);
  assert.deepEqual(rings(0), [], 'a ring with no progress is skipped');
  assert.deepEqual(rings(651), []);
  assert.deepEqual(rings(-1), []);
  p.config.cursor.clickEffect = 'circle';
  assert.deepEqual(rings(325), [[0.25, Math.round(19 * kPt * 1000) / 1000]]);
  // Marks out of time order are found all the same.
  const many = [{ tOutMs: 5000, x: 0.1, y: 0.1 }, { tOutMs: 1000, x: 0.5, y: 0.5 }, { tOutMs: 1100, x: 0.2, y: 0.2 }];
  assert.equal(frame(p, restCam(), { cache: {} }, 1920, 1080, 1200, many).ops('arc').length, 2);
  // A recorded area of height 0: no cursor and no click effects.
  p.media.bounds.height = 0;
  p.config.cursor.hide = false;
  const ctx = frame(p, restCam(), { cache: {} }, 1920, 1080, 1200, many);
  assert.equal(ctx.ops('arc').length, 0);
});

test('camera layout: no cursor on the screen, the camera fills the content rectangle', () => {
  const p = makeProject();
  const camera = { width: 1280, height: 720 };
  const cache = {};
  const ctx = frame(p, restCam({ layCur: 3 }), { camera, cache });
  const r = contentRect(p, 1920, 1080);
  const pic = ctx.ops('drawImage').find((c) => c.args[0] === camera);
  // Cropped about its centre to the box's aspect, drawn mirrored about the box's centre.
  const ratio = r.w / r.h;
  near(pic.args[3], 720 * ratio, 1e-6);
  assert.deepEqual(pic.args.slice(5).map((v) => Math.round(v * 1000) / 1000), [-r.w / 2, 0, r.w, r.h].map((v) => Math.round(v * 1000) / 1000));
  assert.ok(ctx.ops('scale').some((c) => c.args[0] === -1));
  // No cursor: none was drawn, not even into its scratch canvas.
  assert.equal(cache.cursors, undefined);
  // Without a camera picture the same layout shows the screen and the cursor.
  const plainCache = {};
  const plain = frame(p, restCam({ layCur: 3 }), { cache: plainCache });
  const [sprite] = [...plainCache.cursors.values()];
  assert.ok(plain.ops('drawImage').some((c) => c.args[0] === sprite.canvas && c.args[1] === r.x + r.w / 2 - sprite.origin));
});

test('the static layer is painted once per key; a picture that loads repaints it', () => {
  const p = makeProject({ config: { styles: { background: { kind: 'image', image: 'data:image/png;base64,AAAA' } } } });
  const img = { naturalWidth: 0, naturalHeight: 0 };
  const src = { cache: {}, bgImage: img };
  made.length = 0;
  frame(p, restCam(), src);
  const layer = src.cache.canvas;
  const paints = () => layer.ctx.ops('fillRect').length + layer.ctx.ops('drawImage').length;
  const first = paints();
  assert.ok(layer.ctx.ops('fillRect').some((c) => c.fillStyle === '#111'), 'an image not yet loaded shows #111');
  frame(p, restCam(), src, 1920, 1080, 500);
  assert.equal(paints(), first, 'same key: no repaint');
  // The same element finishes loading: the layer is repainted with the picture, on the same canvas.
  img.naturalWidth = 1000;
  img.naturalHeight = 500;
  frame(p, restCam(), src);
  assert.equal(src.cache.canvas, layer);
  const drawn = layer.ctx.ops('drawImage').find((c) => c.args[0] === img);
  assert.deepEqual(drawn.args.slice(1), [-120, 0, 2160, 1080]);
  // Another element with the same data repaints too.
  const again = { naturalWidth: 1000, naturalHeight: 500 };
  src.bgImage = again;
  frame(p, restCam(), src);
  assert.ok(layer.ctx.ops('drawImage').some((c) => c.args[0] === again));
  // A new size makes a new canvas.
  frame(p, restCam(), src, 1280, 720);
  assert.notEqual(src.cache.canvas, layer);
});

test('a moving wallpaper re-renders every 40 ms of output time, a still one never', () => {
  const p = makeProject();
  const src = { cache: {} };
  const renders = (times) => {
    let n = 0;
    let lastKey = null;
    for (const t of times) {
      frame(p, restCam(), src, 320, 180, t);
      if (src.cache.key !== lastKey) n++;
      lastKey = src.cache.key;
    }
    return n;
  };
  const times = Array.from({ length: 60 }, (_, i) => (i * 1000) / 60);
  assert.equal(renders(times), 1);
  p.config.styles.background.motion = 'drift';
  assert.equal(renders(times), 26, 'round(t / 40) over one second: 0 … 25');

  // Under a covering screen picture the moving wallpaper leaves the screen's
  // inside unpainted; a frame that shows the layer whole repaints it whole.
  const screen = { width: 1920, height: 1080 };
  const at = (cam, t, pic) => {
    const before = src.cache.canvas && src.cache.canvas.ctx.calls.length;
    frame(p, cam, { ...src, screen: pic }, 320, 180, t);
    return { painted: src.cache.canvas.ctx.calls.length !== before, hole: src.cache.hole };
  };
  const first = at(restCam(), 2000, screen);
  assert.ok(first.painted && first.hole, 'painted around the screen');
  assert.deepEqual(at(restCam(), 2005, screen), { painted: false, hole: first.hole });
  assert.deepEqual(at(restCam({ transKind: 4, transP: 0.5 }), 2010, screen), { painted: true, hole: null }, 'a slide shows the layer whole');
  assert.deepEqual(at(restCam(), 2015, screen), { painted: false, hole: null });
  assert.deepEqual(at(restCam(), 2020, null), { painted: true, hole: null }, 'no picture: the next bucket is painted whole');
});

test('the paint order ends with screen annotations, watermark, keys, captions and the transition', () => {
  const p = makeProject({ config: { keystrokes: { enabled: true } }, scene: { subtitles: [{ id: 'c', sourceStartMs: 0, sourceEndMs: 1000, text: 'Hello', wordStarts: [] }] } });
  p.scene.annotations = [{ id: 'n', kind: 'box', space: 'screen', sourceStartMs: 0, sourceEndMs: 1000, x: 0.1, y: 0.1, w: 0.2, h: 0.2, anim: 'none', color: '#ff0000', thickness: 5 }];
  p.config.watermark.image = 'data:x';
  const wm = { naturalWidth: 100, naturalHeight: 50 };
  const bounds = new Map([['stale', {}]]);
  const cache = {};
  const ctx = frame(p, restCam({ tSrc: 500, transKind: 1, transP: 1 }), { cache, watermarkImg: wm, combos: [{ tOutMs: 400, label: 'S', mods: 8 }], bounds }, 1920, 1080, 500);
  assert.ok(cache.capC.ctx.ops('fillText').some((c) => c.args[0] === 'HELLO'), 'the caption is drawn into its scratch canvas');
  const seq = [];
  for (const c of ctx.calls) {
    if (c.op === 'roundRect' && c.strokeStyle === '#ff0000') seq.push('annotation');
    else if (c.op === 'drawImage' && c.args[0] === wm) seq.push('watermark');
    else if (c.op === 'fillText' && c.args[0] === 'Ctrl + S') seq.push('keys');
    else if (c.op === 'drawImage' && c.args[0] === cache.capC) seq.push('caption');
    else if (c.op === 'fillRect' && c.fillStyle === '#000' && c.globalAlpha === 1 && c.args[2] === 1920) seq.push('fade');
  }
  assert.deepEqual(seq.filter((v, i) => seq[i - 1] !== v), ['annotation', 'watermark', 'keys', 'caption', 'fade']);
  assert.deepEqual([...bounds.keys()], ['n'], 'bounds are cleared and refilled each frame');
});
