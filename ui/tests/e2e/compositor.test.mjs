// The frame compositor in the real engine: frames painted by paintFrame in
// the app's web view, checked with pixel probes and tolerances.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Driver, makeHome, waitFor } from './webdriver.mjs';
import { makeProject, merge } from '../compositor-fixtures.mjs';

let driver, s;

before(async () => {
  const home = makeHome();
  driver = await Driver.start(home.env);
  s = await driver.session();
  await waitFor(async () => (await s.url()).startsWith('kestrelvane://localhost/'), 10000, 'an app page');
  // In-page helpers: the compositor modules, test pictures and a painter that
  // answers the colours at a list of points.
  await s.run(async () => {
    const [R, O, Wp] = await Promise.all([import('/js/compositor/render.js'), import('/js/compositor/overlays.js'), import('/js/compositor/wallpapers.js')]);
    const picture = (w, h, colors) => {
      const c = document.createElement('canvas');
      c.width = w;
      c.height = h;
      const x = c.getContext('2d');
      if (colors.length === 1) {
        x.fillStyle = colors[0];
        x.fillRect(0, 0, w, h);
      } else {
        [[0, 0], [w / 2, 0], [0, h / 2], [w / 2, h / 2]].forEach(([px, py], i) => {
          x.fillStyle = colors[i];
          x.fillRect(px, py, w / 2, h / 2);
        });
      }
      return c;
    };
    const colorsAt = (ctx, points) => points.map(([x, y]) => Array.from(ctx.getImageData(Math.floor(x), Math.floor(y), 1, 1).data));
    window.__proj = null;
    window.__t = {
      R, O, Wp, picture, colorsAt,
      paint(project, cam, { W = 960, H = 540, tOut = 0, clicks = [], sources = {}, points = [] }) {
        const c = document.createElement('canvas');
        c.width = W;
        c.height = H;
        const ctx = c.getContext('2d');
        const src = { cache: {}, bounds: new Map(), geom: {}, combos: [], ...sources };
        R.paintFrame(ctx, W, H, project, cam, tOut, clicks, src);
        return { colors: colorsAt(ctx, points), ctx, src };
      },
    };
    return null;
  });
});

after(async () => {
  if (s) await s.close();
  if (driver) driver.stop();
});

// A 1920 × 1080 recording on a plain grey background with a 10 % margin,
// painted at 960 × 540: the screen rectangle is (96, 54, 768, 432), radius 8.
function project(over = {}) {
  const p = makeProject({
    config: {
      styles: { paddingRatio: 0.1, shadow: { intensity: 0 }, background: { kind: 'color', color: '#808080' } },
      cursor: { hide: true },
    },
  });
  merge(p.config, over);
  return p;
}

function cam(over = {}) {
  return { zoom: 1, cx: 0.5, cy: 0.5, mx: 0.5, my: 0.5, kind: 0, cscale: 1, calpha: 1, crot: 0, tSrc: 0, ...over };
}

const QUAD = ['#ff0000', '#00ff00', '#0000ff', '#ffff00'];
const NAMED = { red: [255, 0, 0], green: [0, 255, 0], blue: [0, 0, 255], yellow: [255, 255, 0], grey: [128, 128, 128], black: [0, 0, 0], white: [255, 255, 255], magenta: [255, 0, 255] };

function assertColor(got, want, tol, msg) {
  const rgb = typeof want === 'string' ? NAMED[want] : want;
  const ok = rgb.every((v, i) => Math.abs(got[i] - v) <= tol);
  assert.ok(ok, `${msg}: got rgb(${got.slice(0, 3)}) want rgb(${rgb}) ±${tol}`);
}

// Paints in the page: the screen picture (and others) are named test pictures.
function paintIn(p, c, opts, pictures) {
  return s.run((p, c, opts, pictures) => {
    const t = window.__t;
    const sources = {};
    for (const [k, [w, h, colors]] of Object.entries(pictures || {})) sources[k] = t.picture(w, h, colors);
    return t.paint(p, c, { ...opts, sources }).colors;
  }, p, c, opts, pictures);
}

test('the screen picture is placed, zoomed and panned into its rounded rectangle', async () => {
  const screen = { screen: [1920, 1080, QUAD] };
  const cases = [
    // [camera, point, colour]
    [cam(), [288, 162], 'red'], [cam(), [672, 162], 'green'], [cam(), [288, 378], 'blue'], [cam(), [672, 378], 'yellow'],
    [cam(), [40, 30], 'grey'],
    // Zoomed twice on the top-left quadrant: red everywhere in the screen.
    [cam({ zoom: 2, cx: 0.25, cy: 0.25 }), [110, 70], 'red'], [cam({ zoom: 2, cx: 0.25, cy: 0.25 }), [850, 470], 'red'],
    // Zoomed on the centre: the quadrants meet in the middle of the screen.
    [cam({ zoom: 2 }), [300, 170], 'red'], [cam({ zoom: 2 }), [660, 370], 'yellow'], [cam({ zoom: 2 }), [40, 30], 'grey'],
    // Panning right while zoomed: the middle of the screen turns from red to green.
    [cam({ zoom: 4, cx: 0.4, cy: 0.25 }), [480, 270], 'red'], [cam({ zoom: 4, cx: 0.6, cy: 0.25 }), [480, 270], 'green'],
    // Corners are clipped to radius 8: the corner pixel is background, one a few px in is picture.
    [cam(), [96.5, 54.5], 'grey'], [cam(), [101, 59], 'red'], [cam(), [862.5, 484.5], 'grey'], [cam(), [97, 200], 'red'],
  ];
  for (const [c, point, color] of cases) {
    const [got] = await paintIn(project(), c, { points: [point] }, screen);
    assertColor(got, color, 2, `${JSON.stringify(c)} at ${point}`);
  }
  // A vertical frame for a wide recording: the screen sits in the middle, background above and below.
  const tall = project({ output: { aspectRatio: '9:16' } });
  const [top, mid, bottom] = await paintIn(tall, cam(), { W: 540, H: 960, points: [[270, 150], [135, 400], [270, 810]] }, screen);
  assertColor(top, 'grey', 2, 'above the screen');
  assertColor(mid, 'red', 2, 'top-left quadrant');
  assertColor(bottom, 'grey', 2, 'below the screen');
  // Without a screen picture the screen is black.
  const [blank] = await paintIn(project(), cam(), { points: [[480, 270]] }, {});
  assertColor(blank, 'black', 0, 'no picture');
});

test('frames painted one after another on one canvas leave nothing behind', async () => {
  const p = project({ cursor: { hide: false, size: 100, clickEffect: 'circle', clickEffectColor: '#00ff00' } });
  p.scene.annotations = [{ id: 'n', kind: 'box', space: 'screen', sourceStartMs: 0, sourceEndMs: 100, x: 0.01, y: 0.01, w: 0.98, h: 0.98, color: '#ff00ff', thickness: 20, anim: 'none', animMs: 250 }];
  const got = await s.run((p) => {
    const t = window.__t;
    const c = document.createElement('canvas');
    c.width = 960;
    c.height = 540;
    const ctx = c.getContext('2d');
    const src = { cache: {}, bounds: new Map(), combos: [] };
    const red = t.picture(1920, 1080, ['#ff0000']);
    const blue = t.picture(1920, 1080, ['#0000ff']);
    // A frame with a frame-wide box, a cursor and a click at the screen's corner, zoomed on a red picture ...
    t.R.paintFrame(ctx, 960, 540, p, { zoom: 2, cx: 0.5, cy: 0.5, mx: 0.02, my: 0.02, kind: 0, cscale: 1, calpha: 1, crot: 0, tSrc: 50 }, 50,
      [{ tOutMs: 0, x: 0.01, y: 0.01 }], { ...src, screen: red });
    // ... then one at rest on a blue picture, after the box and the click are over.
    t.R.paintFrame(ctx, 960, 540, p, { zoom: 1, cx: 0.5, cy: 0.5, mx: 0.5, my: 0.9, kind: 0, cscale: 1, calpha: 1, crot: 0, tSrc: 500 }, 1000,
      [{ tOutMs: 0, x: 0.01, y: 0.01 }], { ...src, screen: blue });
    return t.colorsAt(ctx, [[14, 14], [96.5, 54.5], [97, 55], [480, 20], [480, 270], [300, 100]]);
  }, p);
  const want = ['grey', 'grey', 'grey', 'grey', 'blue', 'blue'];
  got.forEach((c, i) => assertColor(c, want[i], 3, `point ${i}`));
});

test('the drop shadow darkens the background below the screen only when set', async () => {
  const points = [[480, 492], [900, 300], [480, 20]];
  const none = await paintIn(project(), cam(), { points }, { screen: [1920, 1080, ['#ffffff']] });
  const shadowed = await paintIn(project({ styles: { shadow: { intensity: 0.6, distance: 25, angle: 90, blur: 10, directional: true } } }), cam(), { points }, { screen: [1920, 1080, ['#ffffff']] });
  for (const c of none) assertColor(c, 'grey', 1, 'no shadow');
  assert.ok(shadowed[0][0] < 100, `below the screen: ${shadowed[0]}`);
  assertColor(shadowed[1], 'grey', 2, 'far to the right');
  // Only the shadow shows: beside a monitor's stand, below its bezel, the
  // background is darkened a little, never filled black.
  const monitor = project({ styles: { device: 'monitor', shadow: { intensity: 0.3, distance: 25, angle: 90, blur: 20, directional: true } } });
  const [beside, far] = await paintIn(monitor, cam(), { points: [[300, 470], [940, 470]] }, { screen: [1920, 1080, ['#ffffff']] });
  assert.ok(beside[0] > 60 && beside[0] < 128, `beside the stand: ${beside}`);
  assertColor(far, 'grey', 3, 'beside the frame');
});

test('the cursor: dark tip at the hotspot, light in the light style, scaled with the view', async () => {
  const opts = { points: [[482, 278], [484, 290], [470, 280]] };
  const pics = { screen: [1920, 1080, ['#c0c0c0']] };
  const dark = await paintIn(project({ cursor: { hide: false, size: 100 } }), cam(), opts, pics);
  assert.ok(dark[0].slice(0, 3).every((v) => v < 40), `tip ${dark[0]}`);
  assert.ok(dark[1].slice(0, 3).every((v) => v < 40), `inside ${dark[1]}`);
  assertColor(dark[2], [192, 192, 192], 30, 'left of the arrow');
  const light = await paintIn(project({ cursor: { hide: false, size: 100, style: 'light' } }), cam(), opts, pics);
  assert.ok(light[0].slice(0, 3).every((v) => v > 230), `light tip ${light[0]}`);
  // Hidden, or faded out by the track: the picture alone.
  const gone = await paintIn(project({ cursor: { hide: false, size: 100 } }), cam({ calpha: 0 }), opts, pics);
  assertColor(gone[0], [192, 192, 192], 1, 'faded out');
});

test('a spotlight darkens the screen outside its box and nothing inside', async () => {
  const p = project();
  p.scene.annotations = [{ id: 's', kind: 'spotlight', space: 'content', sourceStartMs: 0, sourceEndMs: 1000, x: 0.25, y: 0.25, w: 0.5, h: 0.5, strength: 0.65, anim: 'none', animMs: 250 }];
  const [inside, outside, frame] = await paintIn(p, cam({ tSrc: 10 }), { points: [[480, 270], [150, 100], [40, 30]] }, { screen: [1920, 1080, ['#c0c0c0']] });
  assertColor(inside, [192, 192, 192], 1, 'inside the spotlight');
  assertColor(outside, [67, 67, 67], 3, 'outside the spotlight');
  assertColor(frame, 'grey', 1, 'outside the screen');
});

test('each cut transition at the cut, and the dissolve half way', async () => {
  const pics = { screen: [1920, 1080, ['#ff0000']] };
  const points = [[10, 10], [480, 270]];
  const at = (kind, p = 1) => paintIn(project(), cam({ transKind: kind, transP: p }), { points }, pics);
  for (const c of await at(1)) assertColor(c, 'black', 0, 'fade');
  for (const c of await at(2, -1)) assertColor(c, 'white', 0, 'flash');
  for (const c of await at(4)) assertColor(c, 'grey', 1, 'slide shows the background alone');
  const zoom = await at(5);
  // The whole frame, 1.35 times as large, at alpha 0.1 over the background: red over grey everywhere.
  for (const c of zoom) assertColor(c, [141, 115, 115], 3, 'zoom');
  // Blur: a sharp edge between two quadrants turns into a blend.
  const [edge] = await paintIn(project(), cam({ transKind: 3, transP: 1 }), { points: [[478, 162]] }, { screen: [1920, 1080, QUAD] });
  assert.ok(edge[0] > 40 && edge[1] > 40, `blurred edge ${edge}`);
  const [sharp] = await paintIn(project(), cam(), { points: [[478, 162]] }, { screen: [1920, 1080, QUAD] });
  assertColor(sharp, 'red', 2, 'sharp edge without a transition');
  // Dissolve: the partner picture weighs otherAlpha over the picture.
  const [mix] = await paintIn(project(), cam({ transKind: 6, transP: 1, otherAlpha: 0.5 }), { points: [[480, 270]] },
    { screen: [1920, 1080, ['#ff0000']], screen2: [1280, 720, ['#0000ff']] });
  assertColor(mix, [128, 0, 128], 3, 'dissolve');
});

test('the camera bubble shows the camera picture in its corner', async () => {
  const pics = { screen: [1920, 1080, ['#ffffff']], camera: [640, 480, ['#ff00ff']] };
  const [bubble, corner, screen] = await paintIn(project(), cam(), { points: [[853, 433], [935, 515], [300, 300]] }, pics);
  assertColor(bubble, 'magenta', 2, 'bubble centre');
  assertColor(corner, 'grey', 2, 'outside the rounded bubble');
  assertColor(screen, 'white', 2, 'screen');
  const [side] = await paintIn(project(), cam({ layCur: 4, layIdxCur: -1, layPrev: 4, layIdxPrev: -1 }), { points: [[800, 270]] }, pics);
  assertColor(side, 'magenta', 2, 'side-by-side camera on the right');
});

test('captions and the shortcut pill are drawn with the fallback fonts', async () => {
  const p = project({ keystrokes: { enabled: true } });
  p.scene.subtitles = [{ id: 'c', sourceStartMs: 0, sourceEndMs: 2000, text: 'Hello there', wordStarts: [] }];
  const counts = await s.run((p) => {
    const t = window.__t;
    const { ctx } = t.paint(p, { zoom: 1, cx: 0.5, cy: 0.5, mx: 0.5, my: 0.5, kind: 0, cscale: 1, calpha: 1, crot: 0, tSrc: 1000 },
      { tOut: 1000, sources: { screen: t.picture(1920, 1080, ['#808080']), combos: [{ tOutMs: 800, label: 'S', mods: 10 }] } });
    const count = (x, y, w, h, test) => {
      const d = ctx.getImageData(x, y, w, h).data;
      let n = 0;
      for (let i = 0; i < d.length; i += 4) if (test(d[i], d[i + 1], d[i + 2])) n++;
      return n;
    };
    return {
      captionWhite: count(0, 380, 960, 70, (r, g, b) => r > 240 && g > 240 && b > 240),
      captionOutline: count(0, 380, 960, 70, (r, g, b) => r < 20 && g < 20 && b < 20),
      pillWhite: count(300, 470, 360, 70, (r, g, b) => r > 240 && g > 240 && b > 240),
    };
  }, p);
  assert.ok(counts.captionWhite > 200, JSON.stringify(counts));
  assert.ok(counts.captionOutline > 200, JSON.stringify(counts));
  assert.ok(counts.pillWhite > 50, JSON.stringify(counts));
});

test('a moving wallpaper behind a covering screen is whole when a slide shows it', async () => {
  const drift = project({ styles: { paddingRatio: 0.1, background: { kind: 'wallpaper', wallpaper: 'ocean', motion: 'drift' } } });
  await s.run((p) => { window.__proj = p; return null; }, drift);
  const got = await s.run(() => {
    const t = window.__t;
    const p = { ...window.__proj };
    const make = () => {
      const c = document.createElement('canvas');
      c.width = 960;
      c.height = 540;
      return c.getContext('2d');
    };
    const screen = t.picture(1920, 1080, ['#ff0000']);
    const cam = { zoom: 1, cx: 0.5, cy: 0.5, mx: 0.5, my: 0.5, kind: 0, cscale: 1, calpha: 0, crot: 0, tSrc: 0 };
    const slide = { ...cam, transKind: 4, transP: 1 };
    const pts = [[480, 270], [300, 200], [700, 400]];
    // The same surface: a covering frame, then a slide in the same 40 ms.
    const ctx = make();
    const src = { cache: {}, combos: [] };
    t.R.paintFrame(ctx, 960, 540, p, cam, 1000, [], { ...src, screen });
    t.R.paintFrame(ctx, 960, 540, p, slide, 1005, [], { ...src, screen });
    // A fresh surface painting the slide alone.
    const fresh = make();
    t.R.paintFrame(fresh, 960, 540, p, slide, 1005, [], { cache: {}, combos: [], screen });
    return [t.colorsAt(ctx, pts), t.colorsAt(fresh, pts)];
  });
  got[0].forEach((c, i) => assertColor(c, got[1][i].slice(0, 3), 2, `point ${i}`));
  assert.ok(got[1].every((c) => c[3] === 255 && !(c[0] > 200 && c[1] < 50)), JSON.stringify(got[1]));
});

test('a frame painted on a canvas kept in memory matches one on the default canvas', async () => {
  const p = project({ cursor: { hide: false, size: 60, clickEffect: 'ripple' }, keystrokes: { enabled: true }, styles: { shadow: { intensity: 0.5 }, device: 'browser' } });
  p.scene.annotations = [{ id: 'b', kind: 'box', space: 'content', sourceStartMs: 0, sourceEndMs: 1000, x: 0.3, y: 0.3, w: 0.3, h: 0.2, color: '#00ff00', thickness: 12, anim: 'none', animMs: 250 }];
  p.scene.subtitles = [{ id: 'c', sourceStartMs: 0, sourceEndMs: 1000, text: 'Kept in memory', wordStarts: [] }];
  const got = await s.run((p) => {
    const t = window.__t;
    const screen = t.picture(1920, 1080, ['#ff0000', '#00ff00', '#0000ff', '#ffff00']);
    const pts = [];
    for (let y = 10; y < 540; y += 37) for (let x = 10; x < 960; x += 53) pts.push([x, y]);
    return [false, true].map((cpu) => {
      const c = document.createElement('canvas');
      c.width = 960;
      c.height = 540;
      const ctx = c.getContext('2d', { willReadFrequently: cpu });
      const src = { cache: {}, combos: [{ tOutMs: 400, label: 'K', mods: 8 }] };
      const cam = { zoom: 1.5, cx: 0.45, cy: 0.5, mx: 0.5, my: 0.5, kind: 0, cscale: 1, calpha: 1, crot: 0, tSrc: 500 };
      t.R.paintFrame(ctx, 960, 540, p, cam, 500, [{ tOutMs: 300, x: 0.5, y: 0.5 }], { ...src, screen });
      return t.colorsAt(ctx, pts);
    });
  }, p);
  const [gpu, cpu] = got;
  let worst = 0;
  gpu.forEach((c, i) => c.forEach((v, j) => { worst = Math.max(worst, Math.abs(v - cpu[i][j])); }));
  assert.ok(worst <= 8, `largest difference ${worst}`);
});

test('a still wallpaper is the same at two times, a moving one is not', async () => {
  const diffs = await s.run(() => {
    const t = window.__t;
    const draw = (time, motion) => {
      const c = document.createElement('canvas');
      c.width = 320;
      c.height = 180;
      const ctx = c.getContext('2d');
      t.Wp.drawWallpaper(ctx, 320, 180, 'aurora', time, motion);
      const pts = [];
      for (let y = 5; y < 180; y += 20) for (let x = 5; x < 320; x += 20) pts.push([x, y]);
      return t.colorsAt(ctx, pts);
    };
    const maxDiff = (a, b) => Math.max(...a.flatMap((p, i) => p.map((v, j) => Math.abs(v - b[i][j]))));
    return {
      still: maxDiff(draw(0, 'none'), draw(20, 'none')),
      drift: maxDiff(draw(0, 'drift'), draw(20, 'drift')),
      dust: maxDiff(draw(0, 'dust'), draw(0.5, 'dust')),
    };
  });
  assert.ok(diffs.still <= 1, JSON.stringify(diffs));
  assert.ok(diffs.drift > 10, JSON.stringify(diffs));
});
