// Overlays: annotation timing and boxes, word wrap, shortcut pills, captions
// and their continuity, against a recording 2D context (monospace text).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { makeProject, installDocument, makeCanvas, RecordingContext } from './compositor-fixtures.mjs';

installDocument();
const { animK, wrapLines, comboText, latestCombo, drawKeys, drawAnnotations, textAnnotationBox, captionAt, activeWord, drawSubtitles, drawWatermark } =
  await import('../js/compositor/overlays.js');

const near = (a, b, eps = 1e-9, msg = '') => assert.ok(Math.abs(a - b) <= eps, `${msg} ${a} ≉ ${b}`);

test('annotation strength over its time', () => {
  const a = { sourceStartMs: 1000, sourceEndMs: 1400, anim: 'fade', animMs: 250 };
  const cases = [
    [a, 1000, 0],
    [a, 1200, 0.896],
    [a, 1125, 0.5],
    [a, 1400, 0],
    [{ ...a, anim: 'none' }, 1000, 1],
    [{ ...a, animMs: 0 }, 1125, 0.5],
    [{ ...a, anim: 'pop', animMs: 100, sourceEndMs: 5000 }, 1100, 1],
  ];
  for (const [ann, t, k] of cases) near(animK(ann, t), k, 1e-9, `${ann.anim} ${ann.animMs} at ${t}`);
});

test('word wrap: whole words, paragraphs, a long word on its own line', () => {
  const ctx = new RecordingContext();
  ctx.font = '20px sans-serif'; // 10 px per character
  const cases = [
    ['one two three four', 100, ['one two', 'three four']],
    ['one two three four', 70, ['one two', 'three', 'four']],
    ['abcdefghijklmnop x', 50, ['abcdefghijklmnop', 'x']],
    ['first\n\nsecond  line', 70, ['first', '', 'second', 'line']],
    ['  lead', 100, ['  lead']],
    ['', 100, ['']],
    [null, 100, ['']],
  ];
  for (const [text, w, lines] of cases) assert.deepEqual(wrapLines(ctx, text, w), lines, JSON.stringify(text));
});

test('shortcut text on a PC and on a Mac', () => {
  const cases = [
    [10, 'S', 'Ctrl + Shift + S', '⌃⇧ S'],
    [0, 'Esc', 'Esc', 'Esc'],
    [15, 'K', 'Ctrl + Alt + Shift + Super + K', '⌃⌥⇧⌘ K'],
  ];
  for (const [mods, label, pc, mac] of cases) {
    // node has no user agent: not a Mac; bit 1 reads as on Linux only in the web view.
    assert.equal(comboText({ mods, label }, false).replace('Win', 'Super'), pc);
    assert.equal(comboText({ mods, label }, true), mac);
  }
});

test('the shortcut pill shows the latest combination, whatever the list order', () => {
  // A reordered clip puts the later press first in the list.
  const combos = [{ tOutMs: 2300, label: 'B', mods: 8 }, { tOutMs: 2000, label: 'A', mods: 8 }, { tOutMs: 2300, label: 'C', mods: 8 }];
  const cases = [[1999, null], [2000, 'A'], [2299, 'A'], [2300, 'C'], [9000, 'C']];
  for (const [now, label] of cases) assert.equal(latestCombo(combos, now)?.label ?? null, label, `at ${now}`);

  const cfg = { enabled: true, position: 'bottom-left', size: 30, holdMs: 1400 };
  const pill = (now, c = cfg) => {
    const ctx = new RecordingContext();
    drawKeys(ctx, 1920, 1080, c, combos, now, 1);
    return ctx;
  };
  const shown = (now) => pill(now).ops('fillText').map((t) => [t.args[0], Math.round(t.globalAlpha * 1000) / 1000]);
  assert.deepEqual(shown(2300 + 1400), [['Ctrl + C', 0]], 'at age == hold the pill is drawn at alpha 0');
  assert.deepEqual(shown(2300 + 1401), []);
  assert.deepEqual(shown(2300 + 60), [['Ctrl + C', 0.5]], 'half way through the 120 ms fade-in');
  assert.deepEqual(shown(2000 + 120)[0], ['Ctrl + A', 1]);
  assert.deepEqual(pill(2500, { ...cfg, enabled: false }).calls, []);
  // Rising into place: 0.4 fs lower at age 0, in place from 120 ms; left margin 1.4 fs.
  const rect = (now) => pill(now).ops('roundRect')[0].args;
  const bh = 1.9 * 30;
  assert.deepEqual(rect(2420).slice(0, 2), [42, 1080 - bh - 42]);
  near(rect(2300)[1], 1080 - bh - 42 + 12, 1e-9);
  assert.deepEqual(pill(2420, { ...cfg, position: 'top-center' }).ops('roundRect')[0].args[1], 42);
});

test('annotation boxes: text sized by its text, pop scaling, arrow ends, blur without a picture', () => {
  const p = makeProject();
  const ann = (over) => ({ id: over.kind, space: 'screen', sourceStartMs: 0, sourceEndMs: 1000, x: 0.1, y: 0.2, w: 0.3, h: 0.5, x2: 0.6, y2: 0.1,
    text: 'Hello world', color: '#ffffff', fill: '#000000aa', fontSize: 40, thickness: 4, strength: 0.6, anim: 'none', animMs: 250, ...over });
  p.scene.annotations = [
    ann({ kind: 'text' }),
    ann({ kind: 'box', anim: 'pop', animMs: 200 }),
    ann({ kind: 'arrow' }),
    ann({ kind: 'blur' }),
    ann({ kind: 'sticker' }),
    ann({ kind: 'ellipse', space: 'content' }),
  ];
  const bounds = new Map();
  const ctx = new RecordingContext();
  drawAnnotations(ctx, { p, tSrc: 100, W: 1000, H: 500, s: 0.5, zoomK: 1, bounds }, 'screen');
  // Text: fs = 40 × 0.5 = 20 (10 px per character), wrap width 300 − 20: one line of 11 characters.
  assert.deepEqual(bounds.get('text'), { x: 100, y: 100, w: 110 + 20, h: 1.22 * 20 + 12 });
  // Pop at k = smoothstep(0.5) = 0.5: 92.5 % of the box, about its centre.
  const b = bounds.get('box');
  near(b.w, 300 * 0.925, 1e-9);
  near(b.x, 100 + (300 - 300 * 0.925) / 2, 1e-9);
  assert.deepEqual(bounds.get('arrow'), { x: 100, y: 50, w: 500, h: 50, arrow: [100, 100, 600, 50] });
  assert.deepEqual(bounds.get('blur'), { x: 100, y: 100, w: 300, h: 250 });
  assert.deepEqual([...bounds.keys()], ['text', 'box', 'arrow', 'blur'], 'unknown kinds and the other space record nothing');
  // The text has a fill: no text shadow; without a fill the shadow is dark.
  const text = ctx.ops('fillText')[0];
  assert.equal(text.shadowColor, 'transparent');
  p.scene.annotations = [ann({ kind: 'text', fill: 'none' })];
  const ctx2 = new RecordingContext();
  drawAnnotations(ctx2, { p, tSrc: 100, W: 1000, H: 500, s: 0.5, zoomK: 1, bounds }, 'screen');
  assert.equal(ctx2.ops('fillText')[0].shadowColor, 'rgba(0,0,0,.5)');
  assert.equal(ctx2.ops('roundRect').length, 0);
});

test('a text annotation\'s box without drawing is the box drawing records', () => {
  const p = makeProject();
  const text = (over) => ({ id: 't', kind: 'text', space: 'screen', sourceStartMs: 0, sourceEndMs: 1000, x: 0.1, y: 0.2, w: 0, h: 0,
    text: 'Hello world', fontSize: 40, anim: 'none', animMs: 250, ...over });
  const screenG = { p, tSrc: 100, W: 1000, H: 500, s: 0.5, zoomK: 1 };
  const vw = 0.5;
  const contentG = { p, tSrc: 100, W: 1000, H: 500, s: 0.5, zoomK: 2, toX: (n) => ((n - 0.25) / vw) * 1000, toY: (n) => ((n - 0.25) / vw) * 500,
    wPx: (n) => (n / vw) * 1000, hPx: (n) => (n / vw) * 500 };
  const cases = [
    ['one line', text({}), screenG],
    ['wrapped to its width, with a paragraph', text({ w: 0.12, text: 'a few words to wrap\nand another line' }), screenG],
    ['popping in', text({ anim: 'pop', animMs: 200 }), screenG],
    ['on the zoomed recording', text({ space: 'content', x: 0.3, y: 0.4 }), contentG],
    ['not yet shown', text({ sourceStartMs: 200 }), screenG],
    ['faded out', text({ sourceEndMs: 100 }), screenG],
  ];
  for (const [name, a, g] of cases) {
    p.scene.annotations = [a];
    const bounds = new Map();
    drawAnnotations(new RecordingContext(), { ...g, bounds }, a.space);
    const ctx = new RecordingContext();
    ctx.font = '10px serif';
    assert.deepEqual(textAnnotationBox(ctx, g, a), bounds.get('t') ?? null, name);
    assert.equal(ctx.font, '10px serif', `${name}: the measuring context is left as it was`);
  }
});

test('content annotations scale with the zoom; pixelate cells do not', () => {
  const p = makeProject();
  p.scene.annotations = [
    { id: 'b', kind: 'box', space: 'content', sourceStartMs: 0, sourceEndMs: 1000, x: 0.25, y: 0.25, w: 0.5, h: 0.5, anim: 'none', thickness: 5, color: '#f00' },
    { id: 'p', kind: 'pixelate', space: 'content', sourceStartMs: 0, sourceEndMs: 1000, x: 0.25, y: 0.25, w: 0.5, h: 0.5, anim: 'none', strength: 0.5 },
  ];
  const img = { width: 1920, height: 1080 };
  const run = (zoom) => {
    const ctx = new RecordingContext();
    const vw = 1 / zoom;
    const vx = 0.5 - vw / 2;
    const cache = {};
    drawAnnotations(ctx, {
      p, tSrc: 10, W: 1920, H: 1080, s: 1, zoomK: zoom, toX: (n) => ((n - vx) / vw) * 1920, toY: (n) => ((n - vx) / vw) * 1080,
      wPx: (n) => (n / vw) * 1920, hPx: (n) => (n / vw) * 1080, img, imgW: 1920, imgH: 1080, cache, clipX: 0, clipY: 0, clipW: 1920, clipH: 1080,
    }, 'content');
    return { ctx, cache };
  };
  const z1 = run(1);
  const z2 = run(2);
  const box = (r) => r.ctx.ops('stroke')[0];
  assert.equal(box(z2).lineWidth, 2 * box(z1).lineWidth);
  assert.equal(z2.ctx.ops('roundRect')[0].args[4], 2 * z1.ctx.ops('roundRect')[0].args[4]);
  // Cells of (4 + 28 × 0.5) × 0.9 = 16.2 px at both zooms: the scratch holds one pixel per cell.
  assert.deepEqual([z1.cache.blurC.width, z1.cache.blurC.height], [Math.round(960 / 16.2), Math.round(540 / 16.2)]);
  assert.deepEqual([z2.cache.blurC.width, z2.cache.blurC.height], [Math.round(1920 / 16.2), Math.round(1080 / 16.2)]);
  const stretched = z2.ctx.ops('drawImage').at(-1);
  assert.equal(stretched.imageSmoothingEnabled, false, 'pixelate stretches without smoothing');
});

test('caption continuity: a 100 ms gap joins, a 120 ms gap pops and fades', () => {
  const caps = (gap) => [
    { id: 'a', sourceStartMs: 1000, sourceEndMs: 2000, text: 'first one', wordStarts: [] },
    { id: 'b', sourceStartMs: 2000 + gap, sourceEndMs: 3000, text: 'second one', wordStarts: [] },
  ];
  const state = (list, t) => {
    const at = captionAt(list, t);
    return at && [at.cap.id, at.continuing, at.leaving];
  };
  const near100 = caps(100);
  assert.deepEqual(state(near100, 1500), ['a', false, false]);
  assert.deepEqual(state(near100, 2050), null, 'nothing in the gap');
  assert.deepEqual(state(near100, 2150), ['b', true, true]);
  const far = caps(120);
  assert.deepEqual(state(far, 1500), ['a', false, true]);
  assert.deepEqual(state(far, 2150), ['b', false, true]);

  // Drawn: the first fades over its last 110 ms, the second pops in over 140 ms.
  const p = makeProject();
  p.scene.subtitles = far;
  const drawn = (t) => {
    const ctx = new RecordingContext();
    drawSubtitles(ctx, 1920, 1080, p, t, 1);
    const f = ctx.ops('fillText')[0];
    const sc = ctx.ops('scale')[0];
    return f && [f.args[0], Math.round(f.globalAlpha * 1000) / 1000, Math.round(sc.args[0] * 10000) / 10000];
  };
  assert.deepEqual(drawn(1945), ['FIRST', 0.5, 1]);
  assert.deepEqual(drawn(2120), ['SECOND', 0, 0.92]);
  assert.deepEqual(drawn(2190), ['SECOND', 0.5, 0.99]);
  p.scene.subtitles = near100;
  assert.deepEqual(drawn(1945), ['FIRST', 1, 1]);
  assert.deepEqual(drawn(2100), ['SECOND', 1, 1]);
});

test('the caption lookup ignores list order, blank captions and follows in-place edits', () => {
  const list = [];
  for (let i = 0; i < 3000; i++) list.push({ id: `c${i}`, sourceStartMs: i * 1000, sourceEndMs: i * 1000 + 900, text: `line ${i}`, wordStarts: [] });
  list.reverse();
  assert.equal(captionAt(list, 1234567).cap.id, 'c1234');
  assert.equal(captionAt(list, 1234950), null);
  // An overlapping caption earlier in the list wins; a blank one is passed over.
  list.push({ id: 'long', sourceStartMs: 0, sourceEndMs: 5e6, text: 'behind', wordStarts: [] });
  assert.equal(captionAt(list, 1234950).cap.id, 'long');
  assert.equal(captionAt(list, 1234567).cap.id, 'c1234');
  list.unshift({ id: 'blank', sourceStartMs: 1234000, sourceEndMs: 1235000, text: '  ', wordStarts: [] });
  assert.equal(captionAt(list, 1234567).cap.id, 'c1234');
  // Moved in place onto the playhead, from the far end of the list.
  assert.equal(captionAt(list, 6000050), null);
  const moved = list.find((c) => c.id === 'c5');
  moved.sourceStartMs = 6000000;
  moved.sourceEndMs = 6000100;
  assert.equal(captionAt(list, 6000050).cap.id, 'c5');
  assert.equal(captionAt(list, 5500).cap.id, 'long', 'its old place shows the caption behind it');
  list.splice(0, list.length);
  assert.equal(captionAt(list, 5), null);
});

test('the spoken word: by word starts when they match the words, else by length', () => {
  const cap = { sourceStartMs: 1000, sourceEndMs: 2000, wordStarts: [1000, 1300, 1800] };
  const words = ['one', 'three', 'x'];
  const cases = [[999, -1], [1000, 0], [1299, 0], [1300, 1], [1900, 2]];
  for (const [t, k] of cases) assert.equal(activeWord(cap, words, t), k, `starts at ${t}`);
  // A mismatched list of starts: shares 4, 6 and 2 of 12.
  const odd = { ...cap, wordStarts: [1000, 1500] };
  const shares = [[1000, 0], [1332, 0], [1334, 1], [1830, 1], [1840, 2], [5000, 2]];
  for (const [t, k] of shares) assert.equal(activeWord(odd, words, t), k, `shares at ${t}`);
});

test('caption drawing: outlines before words, the spoken word highlighted, wrapped and centred', () => {
  const p = makeProject({ config: { subtitles: { size: 40, width: 0.2, uppercase: false, background: '#00000080' } } });
  p.scene.subtitles = [{ id: 'c', sourceStartMs: 0, sourceEndMs: 1000, text: 'aa bb cc dd', wordStarts: [0, 250, 500, 750] }];
  const ctx = new RecordingContext();
  drawSubtitles(ctx, 1000, 500, p, 600, 0.5);
  // fs 20 (10 px a character); wrap width max(80, 200) = 200: one line of 11 characters.
  const strokes = ctx.ops('strokeText');
  const fills = ctx.ops('fillText');
  assert.deepEqual(strokes.map((c) => c.args[0]), ['aa', 'bb', 'cc', 'dd']);
  assert.equal(strokes[0].lineWidth, 7);
  assert.ok(ctx.calls.indexOf(strokes.at(-1)) < ctx.calls.indexOf(fills[0]));
  assert.deepEqual(fills.map((c) => c.fillStyle), ['#ffffff', '#ffffff', '#ffe14a', '#ffffff']);
  assert.deepEqual(fills.map((c) => c.args[1]), [-55, -25, 5, 35]);
  const box = ctx.ops('roundRect')[0].args;
  assert.deepEqual(box.slice(0, 4), [-(110 + 18) / 2, -(23.2 + 8) / 2, 128, 31.2]);
  assert.deepEqual(ctx.ops('translate')[0].args, [500, 400]);
});

test('a caption drawn through the scratch record is repainted only when its words or highlight change', () => {
  const p = makeProject({ config: { subtitles: { uppercase: false } } });
  const cap = { id: 'c', sourceStartMs: 0, sourceEndMs: 1000, text: 'one two', wordStarts: [0, 500] };
  p.scene.subtitles = [cap];
  const cache = {};
  const paints = () => cache.capC.ctx.ops('fillText').map((c) => `${c.args[0]}:${c.fillStyle}`);
  const frame = (t) => {
    const ctx = new RecordingContext();
    drawSubtitles(ctx, 1920, 1080, p, t, 1, cache);
    return ctx.ops('drawImage')[0];
  };
  const first = frame(300);
  assert.deepEqual(paints(), ['one:#ffe14a', 'two:#ffffff']);
  // Centred on whole pixels, at its full size once the pop is over.
  assert.deepEqual(first.args.slice(1), [960 - cache.capC.width / 2, Math.round(0.8 * 1080 - cache.capC.height / 2)]);
  frame(400);
  assert.equal(paints().length, 2, 'same words, same highlight: copied');
  frame(600);
  assert.deepEqual(paints().slice(2), ['one:#ffffff', 'two:#ffe14a']);
  cap.text = 'one three';
  frame(700);
  assert.deepEqual(paints().slice(4), ['one:#ffffff', 'three:#ffe14a'], 'an edit in place shows at once');
  // Popping in: drawn scaled about the caption's centre.
  const popping = new RecordingContext();
  drawSubtitles(popping, 1920, 1080, p, 70, 1, cache);
  assert.deepEqual(popping.ops('scale')[0].args.map((v) => Math.round(v * 1e4) / 1e4), [0.99, 0.99]);
});

test('the watermark sits in its corner inside the margin, at its opacity', () => {
  const wm = { enabled: true, image: 'data:x', x: 1, y: 0, size: 0.1, opacity: 0.5 };
  const ctx = new RecordingContext();
  drawWatermark(ctx, 1920, 1080, wm, { naturalWidth: 400, naturalHeight: 100 }, 1);
  const d = ctx.ops('drawImage')[0];
  const margin = 0.025 * 1080 + 6;
  assert.deepEqual(d.args.slice(1), [1920 - 192 - margin, margin, 192, 48]);
  assert.equal(d.globalAlpha, 0.5);
  for (const [w, img] of [[{ ...wm, enabled: false }, { naturalWidth: 4, naturalHeight: 4 }], [{ ...wm, image: '' }, { naturalWidth: 4, naturalHeight: 4 }], [wm, { naturalWidth: 0, naturalHeight: 0 }], [wm, null]]) {
    const c = new RecordingContext();
    drawWatermark(c, 1920, 1080, w, img, 1);
    assert.equal(c.calls.length, 0);
  }
});

test('transitions at the cut: fade, flash, slide and zoom', async () => {
  const { applyTransition } = await import('../js/compositor/overlays.js');
  const canvas = makeCanvas(400, 200);
  const run = (kind, p) => {
    canvas.ctx.calls = [];
    let repainted = 0;
    applyTransition(canvas.ctx, 400, 200, kind, p, {}, () => repainted++);
    return { calls: canvas.ctx.calls, repainted };
  };
  const fade = run(1, 1).calls.find((c) => c.op === 'fillRect');
  assert.deepEqual([fade.fillStyle, fade.globalAlpha, fade.args], ['#000', 1, [0, 0, 400, 200]]);
  const flash = run(2, -1).calls.find((c) => c.op === 'fillRect');
  assert.deepEqual([flash.fillStyle, flash.globalAlpha], ['#fff', 1]);
  const slideOut = run(4, 1);
  assert.equal(slideOut.repainted, 1);
  assert.deepEqual(slideOut.calls.filter((c) => c.op === 'drawImage').at(-1).args.slice(1), [-400, 0]);
  assert.deepEqual(run(4, -0.5).calls.filter((c) => c.op === 'drawImage').at(-1).args.slice(1), [200, 0]);
  const zoom = run(5, 1).calls;
  assert.deepEqual(zoom.find((c) => c.op === 'scale').args, [1.35, 1.35]);
  near(zoom.filter((c) => c.op === 'drawImage').at(-1).globalAlpha, 0.1, 1e-12);
  for (const [kind, p] of [[0, 1], [6, 1], [1, 0.02], [7, 1]]) assert.equal(run(kind, p).calls.length, 0, `kind ${kind} p ${p}`);
});
