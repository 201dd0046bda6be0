// The timeline, the side panels and annotation editing in the real app, on a
// recorded project made by the test fixture: re-ordering, trimming and
// splitting clips with the pointer and the keyboard, slider drags as single
// undo steps, every panel writing its keys, and an annotation moved and
// resized on the preview, checked on the painted frame.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { Driver, makeHome, waitFor, sleep } from './webdriver.mjs';
import { makeProject } from './fixture-project.mjs';

let driver, s, home, fx;
const SHOTS = process.env.KV_SHOTS;  // a folder: save screenshots of the main states there

const slice = (id, a, b, extra = {}) => ({
  id, sourceStartMs: a, sourceEndMs: b, timeScale: 1, volume: 1, freeze: false, ramp: false, transition: null, ...extra,
});
const zoom = (id, a, b) => ({
  id, zoom: 2, kind: 'follow-cursor', manualTargetPoint: { x: 0.5, y: 0.5 }, isDisabled: false, instant: false,
  sourceStartMs: a, sourceEndMs: b,
});

// Three clips of two seconds (C at 2×, so the edit lasts 5 s), two zooms, a
// music clip and a caption.
const SCENE = {
  slices: [slice('A', 0, 2000), slice('B', 2000, 4000), slice('C', 4000, 6000, { timeScale: 2 })],
  zooms: [zoom('z1', 1500, 3000), zoom('z2', 4200, 5000)],
  cameraLayouts: [],
  annotations: [],
  subtitles: [{ id: 'c1', sourceStartMs: 200, sourceEndMs: 1500, text: '<img src=x onerror=alert(1)> hello', wordStarts: [] }],
  musicClips: [{ id: 'm1', file: 'music-1.mp3', name: '<b>Song</b>', offsetMs: 500, inMs: 0, durMs: 3000, fileDurMs: 8000, fadeInMs: 0, fadeOutMs: 0 }],
};

before(async () => {
  home = makeHome();
  fx = makeProject(home.dir, { name: 'Timeline take', seconds: 6, camera: true });
  fx.project.scene = SCENE;
  writeFileSync(join(fx.dir, 'project.json'), JSON.stringify(fx.project, null, 2));
  driver = await Driver.start(home.env);
  s = await driver.session();
  const known = await s.handles();
  await s.invoke('open_editor', { dir: fx.dir });
  await s.switchTo(await s.waitForNewHandle(known));
  await s.call('POST', '/window/rect', { width: 1600, height: 1000 });
  await waitFor(async () => s.run(async () => {
    const { S } = await import('/js/editor/state.js');
    return !!S.track && document.getElementById('prep').hidden && !!document.getElementById('trackClip');
  }), 30000, 'the editor to be ready');
});

after(async () => {
  if (s) await s.close();
  if (driver) driver.stop();
});

async function shot(name) {
  if (!SHOTS) return;
  await s.run(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const png = await s.screenshot();
  mkdirSync(SHOTS, { recursive: true });
  writeFileSync(join(SHOTS, `${name}.png`), Buffer.from(png, 'base64'));
}

/** Runs fn (S, P, state module) in the page and answers its result. */
const page = (fn, ...args) => s.run(`return import('/js/editor/state.js').then((m) => (${fn.toString()})(m.S, m.P, m, ...arguments));`, ...args);

const order = () => page((S, P) => P().scene.slices.map((x) => x.id));
const steps = () => page((S) => S.history.length);

/** The client rectangle of the first element matching css. */
const rect = (css) => s.run((c) => {
  const el = document.querySelector(c);
  if (!el) return null;
  const r = el.getBoundingClientRect();
  return { x: r.left, y: r.top, w: r.width, h: r.height };
}, css);

/** One pointer gesture: press at the first point, move through the others, release at the last. */
async function drag(points, { hold = null } = {}) {
  const [first, ...rest] = points.map(([x, y]) => ({ x: Math.round(x), y: Math.round(y) }));
  const pointer = [
    { type: 'pointerMove', x: first.x, y: first.y, origin: 'viewport', duration: 0 },
    { type: 'pointerDown', button: 0 },
  ];
  for (const p of rest) pointer.push({ type: 'pointerMove', x: p.x, y: p.y, origin: 'viewport', duration: 40 });
  pointer.push({ type: 'pointerUp', button: 0 });
  const sources = [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: pointer }];
  if (hold) {
    sources.push({
      type: 'key', id: 'kb',
      actions: [{ type: 'keyDown', value: hold }, ...pointer.slice(1).map(() => ({ type: 'pause', duration: 0 })), { type: 'keyUp', value: hold }],
    });
    pointer.push({ type: 'pause', duration: 0 });
  }
  await s.call('POST', '/actions', { actions: sources });
  await s.call('DELETE', '/actions');
}

const click = (x, y, opts) => drag([[x, y]], opts);

async function press(...seq) {
  const actions = [];
  for (const k of seq) actions.push({ type: 'keyDown', value: k });
  for (const k of [...seq].reverse()) actions.push({ type: 'keyUp', value: k });
  await s.call('POST', '/actions', { actions: [{ type: 'key', id: 'kb', actions }] });
}
const CTRL = '\uE009';
const SHIFT = '\uE008';
const RIGHT = '\uE014';

/** Puts the page back to the fixture's scene, unsaved history dropped, nothing selected. */
async function reset(scene = SCENE, extra = {}) {
  await page((S, P, m, sc, ex) => {
    P().scene = JSON.parse(JSON.stringify(sc));
    Object.assign(S, { history: [], future: [], lastKey: null, selected: null, multi: null, tab: 'background' }, ex);
    m.hooks.renderTimeline();
    m.hooks.renderPanel();
    m.hooks.seek(S.tOut);
  }, scene, extra);
}

const block = (track, id) => `#${track} .block[data-id="${id}"]`;
const centre = (r) => [r.x + r.w / 2, r.y + r.h / 2];

test('clips: a small drag keeps the order, a drag past the centre of the one before re-orders in one step', async () => {
  await reset();
  await shot('timeline');
  const b = await rect(block('trackClip', 'B'));
  const a = await rect(block('trackClip', 'A'));
  const [bx, by] = centre(b);
  await drag([[bx, by], [bx + 5, by], [bx + 10, by]]);
  assert.deepEqual(await order(), ['A', 'B', 'C']);
  assert.equal(await steps(), 0, 'a clip dropped on its own slot only rebuilds');
  assert.deepEqual(await page((S) => S.selected), { type: 'slice', id: 'B' });

  // Left past A's centre (and on), coming back a little: B, A, C.
  const target = a.x + a.w / 2 - 20;
  await drag([[bx, by], [bx - 40, by], [target - 30, by], [target, by]]);
  assert.deepEqual(await order(), ['B', 'A', 'C']);
  assert.equal(await steps(), 1);
  await press(CTRL, 'z');
  assert.deepEqual(await order(), ['A', 'B', 'C']);
  assert.equal(await page((S) => S.dirty), true);
});

test('zooms: a drag past the threshold and back is still one edit; Shift-click selects several', async () => {
  await reset();
  const z = await rect(block('trackZoom', 'z1'));
  const [zx, zy] = centre(z);
  await drag([[zx, zy], [zx + 30, zy], [zx, zy]]);
  assert.equal(await steps(), 1);
  assert.deepEqual(await page((S, P) => [P().scene.zooms[0].sourceStartMs, P().scene.zooms[0].sourceEndMs]), [1500, 3000]);
  // A press without movement only selects.
  const z2 = await rect(block('trackZoom', 'z2'));
  await click(...centre(z2));
  assert.equal(await steps(), 1);
  assert.deepEqual(await page((S) => [S.selected, S.multi, S.tab]), [{ type: 'zoom', id: 'z2' }, null, 'zoom']);
  await click(zx, zy, { hold: SHIFT });
  assert.deepEqual(await page((S) => [S.selected, S.multi]), [{ type: 'zoom', id: 'z2' }, ['z2', 'z1']]);
  assert.match(await s.run(() => document.querySelector('#panel h3').textContent), /Zoom regions · 2 selected/i);
  // A group move shifts both by the same source time, as one step.
  const before = await steps();
  const [gx, gy] = centre(await rect(block('trackZoom', 'z2')));
  await drag([[gx, gy], [gx - 12, gy], [gx - 24, gy]]);
  const after = await page((S, P) => P().scene.zooms.map((x) => [x.id, x.sourceStartMs, x.sourceEndMs]));
  assert.equal(await steps(), before + 1);
  const d1 = after.find((x) => x[0] === 'z1');
  const d2 = after.find((x) => x[0] === 'z2');
  assert.ok(d2[1] < 4200 && d1[1] < 1500, JSON.stringify(after));
  assert.ok(Math.abs((4200 - d2[1]) - (1500 - d1[1])) < 1e-6, JSON.stringify(after));
  assert.deepEqual([d1[2] - d1[1], d2[2] - d2[1]], [1500, 800]);
});

test('a trim past the other edge stops 200 ms of source short of it (100 ms of output at 2×)', async () => {
  await reset();
  const c = await rect(block('trackClip', 'C'));
  const y = c.y + c.h / 2;
  const right = await s.run(() => window.innerWidth - 2);
  await drag([[c.x + 4, y], [c.x + 60, y], [right, y]]);
  const got = await page((S, P) => {
    const x = P().scene.slices[2];
    return [x.sourceStartMs, x.sourceEndMs];
  });
  assert.equal(got[1], 6000);
  assert.ok(Math.abs(got[0] - 5800) < 1e-6, JSON.stringify(got));
  assert.equal(await steps(), 1);
  const ppm = await page(() => document.getElementById('tlInner').clientWidth / 5000);
  const w = (await rect(block('trackClip', 'C'))).w;
  // The edit is now 4100 ms long; C shows 100 ms of it.
  const ppm2 = await page(() => document.getElementById('tlInner').clientWidth / 4100);
  assert.ok(Math.abs(w - Math.max(4, 100 * ppm2 - 2)) <= 1.5, `width ${w}, ppm ${ppm}`);
});

test('S with nothing selected 30 ms into a clip splits the zoom and the music but no clip; inside a clip it splits that too', async () => {
  await reset(SCENE, { tOut: 2030 });
  await page((S, P, m) => m.hooks.seek(2030));
  await press('s');
  const sc = await page((S, P) => P().scene);
  assert.deepEqual(sc.slices.map((x) => x.id), ['A', 'B', 'C']);
  assert.deepEqual(sc.zooms.map((z) => [z.sourceStartMs, z.sourceEndMs, z.easeInMs ?? null, z.easeOutMs ?? null]),
    [[1500, 2030, null, 1], [2030, 3000, 1, null], [4200, 5000, null, null]]);
  assert.deepEqual(sc.musicClips.map((c) => [c.offsetMs, c.inMs, c.durMs]), [[500, 0, 1530], [2030, 1530, 1470]]);
  assert.equal(await steps(), 1);
  // The music block shows its name as text.
  assert.equal(await s.run(() => document.querySelector('#trackMusic .block .lbl').textContent), '♪ <b>Song</b>');
  assert.equal(await s.run(() => document.querySelectorAll('#trackCaptions img, #trackMusic b').length), 0);

  await page((S, P, m) => m.hooks.seek(1000));
  await press('s');
  const after = await page((S, P) => P().scene.slices.map((x) => [x.sourceStartMs, x.sourceEndMs]));
  assert.deepEqual(after, [[0, 1000], [1000, 2000], [2000, 4000], [4000, 6000]]);
  assert.equal(await steps(), 2);
  assert.equal(await s.run(() => document.querySelectorAll('#trackClip .tmark').length), 3);
  await shot('timeline-split');
});

/** Moves a range input's thumb by dx px with the pointer, in several steps. */
async function slide(label, dx) {
  const r = await rect(`#panel input[aria-label="${label}"]`);
  const v = await s.run((l) => {
    const i = document.querySelector(`#panel input[aria-label="${l}"]`);
    return (Number(i.value) - Number(i.min)) / (Number(i.max) - Number(i.min));
  }, label);
  // WebKit's thumb is 14 px wide inside the track.
  const x = r.x + 7 + v * (r.w - 14);
  const y = r.y + r.h / 2;
  await drag([[x, y], [x + dx / 3, y], [x + (2 * dx) / 3, y], [x + dx, y]]);
}

async function clickCss(css) {
  await click(...centre(await rect(css)));
}
/** Clicks the button (or the switch of the row) whose text is exactly `label` inside the panel. */
async function clickText(label) {
  const r = await s.run((l) => {
    for (const el of document.querySelectorAll('#panel button, #panel .row-t')) {
      const own = el.classList.contains('row-t') ? el.querySelector('.name').textContent : el.textContent;
      if (own.trim() === l) {
        const target = el.classList.contains('row-t') ? el.querySelector('.toggle') : el;
        target.scrollIntoView({ block: 'center' });
        const c = target.getBoundingClientRect();
        return { x: c.left, y: c.top, w: c.width, h: c.height };
      }
    }
    return null;
  }, label);
  assert.ok(r, `no control "${label}" in the panel`);
  await click(r.x + r.w / 2, r.y + r.h / 2);
}
const headings = () => s.run(() => [...document.querySelectorAll('#panel h3')].map((h) => h.textContent));

test('a continuous slider drag is one undo step; Undo returns the value from before it', async () => {
  await reset();
  await clickCss('#rail button[data-tab="background"]');
  const pad0 = await page((S, P) => P().config.styles.paddingRatio);
  await slide('Padding', 90);
  const pad1 = await page((S, P) => P().config.styles.paddingRatio);
  assert.ok(pad1 > pad0 + 0.05, `${pad0} → ${pad1}`);
  assert.equal(await steps(), 1);
  await clickCss('#btnUndo');
  assert.equal(await page((S, P) => P().config.styles.paddingRatio), pad0);
  // Two clicks on a segmented control are two steps.
  await clickText('Directional');
  await clickText('Classic');
  assert.equal(await steps(), 2);
  // With the timeline's zoom slider focused, a zoom picked on the timeline is what Delete removes.
  const zr = await rect('#tlZoomRange');
  await drag([[zr.x + 7, zr.y + zr.h / 2], [zr.x + 12, zr.y + zr.h / 2], [zr.x + 17, zr.y + zr.h / 2]]);
  assert.equal(await s.run(() => document.activeElement.id), 'tlZoomRange');
  assert.ok((await page((S) => S.tlZoom)) > 1);
  await s.run(() => document.querySelector('#trackZoom .block[data-id="z2"]').scrollIntoView({ inline: 'center' }));
  await clickCss(block('trackZoom', 'z2'));
  await press('\uE017'); // Delete
  assert.deepEqual(await page((S, P) => P().scene.zooms.map((z) => z.id)), ['z1']);
  await clickCss('#tlZoomFit');
  assert.deepEqual(await page((S) => [S.tlZoom, document.getElementById('tlScroll').scrollLeft]), [1, 0]);
  // The driver's wheel carries no Ctrl: the page gets the wheel a pinch or Ctrl+wheel gives.
  const zoomed = await page((S) => {
    const sc = document.getElementById('tlScroll');
    const r = sc.getBoundingClientRect();
    const ev = new WheelEvent('wheel', { deltaY: -100, ctrlKey: true, clientX: r.left + 200, clientY: r.top + 40, bubbles: true, cancelable: true });
    sc.dispatchEvent(ev);
    return [S.tlZoom, ev.defaultPrevented, Number(document.getElementById('tlZoomRange').value)];
  });
  assert.ok(Math.abs(zoomed[0] - Math.E) < 1e-9 && zoomed[1], JSON.stringify(zoomed));
  assert.equal(zoomed[2], Math.round(100 / Math.log(60)));  // the range input keeps whole steps
  await clickCss('#tlZoomFit');
});

test('the rail has nine tabs; each of these panels renders for its tab and writes its keys; Ctrl+S saves them', async () => {
  await reset();
  assert.deepEqual(await s.run(() => [...document.querySelectorAll('#rail button')].map((b) => [b.dataset.tab, b.title])), [
    ['background', 'Appearance'], ['cursor', 'Cursor & motion'], ['camera', 'Camera'], ['zoom', 'Zoom'], ['audio', 'Audio'],
    ['crop', 'Crop'], ['annotate', 'Annotate'], ['captions', 'Captions'], ['pace', 'Pace & transitions'],
  ]);
  await page((S, P, m) => { S.tab = 'nothing'; m.hooks.renderPanel(); });
  assert.equal((await headings())[0], 'Background');
  assert.equal(await s.run(() => document.querySelectorAll('#rail button.on').length), 0);

  // Appearance: a gradient background shows its colours and angle.
  await clickCss('#rail button[data-tab="background"]');
  await clickText('Gradient');
  assert.equal(await page((S, P) => P().config.styles.background.kind), 'gradient');
  assert.deepEqual(await s.run(() => [...document.querySelectorAll('#panel .name')].slice(0, 4).map((n) => n.textContent)),
    ['Type', 'From', 'To', 'Angle']);
  await shot('panel-appearance');

  // Cursor & motion: hiding when still stores 2000, then null.
  await clickCss('#rail button[data-tab="cursor"]');
  assert.equal((await headings())[0], 'Cursor');
  await clickText('Hide cursor if not moving');
  assert.equal(await page((S, P) => P().config.cursor.hideNotMovingAfterMs), 2000);
  await clickText('Hide cursor if not moving');
  assert.equal(await page((S, P) => P().config.cursor.hideNotMovingAfterMs), null);
  await shot('panel-cursor');

  // Camera: a layout added at the playhead, with its own settings copied from the bubble.
  await page((S, P, m) => m.hooks.seek(500));
  await clickCss('#rail button[data-tab="camera"]');
  await clickText('Side by side');
  const lay = await page((S, P) => [S.selected.type, S.tab, P().scene.cameraLayouts.map((l) => [l.layout, l.sourceStartMs, l.sourceEndMs])]);
  assert.deepEqual(lay, ['layout', 'camera', [['side-right', 500, 2000]]]);
  assert.ok((await headings()).includes('Layout over time'));
  await clickText('Own camera settings');
  assert.deepEqual(await page((S, P) => P().scene.cameraLayouts[0].settings), await page((S, P) => P().config.camera));
  assert.ok((await headings()).includes("This block's camera"));
  await shot('panel-camera');

  // Zoom: one control moves every selected region.
  await page((S, P, m) => { S.selected = { type: 'zoom', id: 'z1' }; S.multi = ['z1', 'z2']; S.tab = 'zoom'; m.hooks.renderPanel(); });
  await clickText('Disabled');
  assert.deepEqual(await page((S, P) => P().scene.zooms.map((z) => z.isDisabled)), [true, true]);
  await slide('Zoom level', 60);
  const levels = await page((S, P) => P().scene.zooms.map((z) => z.zoom));
  assert.ok(levels[0] > 2 && levels[0] === levels[1], JSON.stringify(levels));
  await shot('panel-zoom');

  // Crop: left and right as far as they go keep a tenth of the width.
  await clickCss('#rail button[data-tab="crop"]');
  for (const side of ['Left', 'Right']) {
    await clickCss(`#panel input[aria-label="${side}"]`);
    await press('\uE010'); // End
  }
  assert.deepEqual(await page((S, P) => P().config.crop), { x: 0.6, y: 0, width: 0.1, height: 1 });
  await shot('panel-crop');
  await clickText('Reset crop');
  assert.deepEqual(await page((S, P) => P().config.crop), { x: 0, y: 0, width: 1, height: 1 });

  // Annotate: a tile adds at the playhead; the shortcut display shows its options.
  await clickCss('#rail button[data-tab="annotate"]');
  await clickCss('#panel button[data-kind="arrow"]');
  assert.deepEqual(await page((S, P) => [S.selected.type, P().scene.annotations.map((a) => [a.kind, a.color])]), ['annot', [['arrow', '#ff453a']]]);
  assert.equal((await headings())[1], 'Arrow');
  await clickText('Show shortcuts');
  assert.equal(await page((S, P) => P().config.keystrokes.enabled), true);
  const words = await s.run(() => document.getElementById('panel').textContent);
  assert.match(words, /keys like Ctrl\+C or Esc/);
  assert.doesNotMatch(words, /⌘|Finder|macOS|\bMac\b/);
  await shot('panel-annotate');

  await press(CTRL, 's');
  await waitFor(async () => !(await page((S) => S.dirty)), 10000, 'the save');
  const saved = JSON.parse(readFileSync(join(fx.dir, 'project.json'), 'utf8'));
  assert.equal(saved.config.keystrokes.enabled, true);
  assert.equal(saved.config.styles.background.kind, 'gradient');
  assert.equal(saved.scene.cameraLayouts[0].layout, 'side-right');
  assert.deepEqual(saved.scene.zooms.map((z) => z.isDisabled), [true, true]);
  assert.equal(saved.scene.annotations[0].kind, 'arrow');

  // A reload shows the saved edits on the timeline.
  await s.navigate(await s.url());
  await waitFor(async () => s.run(async () => {
    const { S } = await import('/js/editor/state.js');
    return !!S.track && !!document.querySelector('#trackNotes .block');
  }), 30000, 'the editor after a reload');
  assert.deepEqual(await s.run(() => [
    document.querySelector('#trackCamera .block .lbl').textContent,
    document.querySelector('#trackNotes .block .lbl').textContent,
    document.querySelectorAll('#trackZoom .block.disabled').length,
    document.getElementById('title').textContent,
  ]), ['Side by side · custom', 'Arrow', 2, 'Timeline take']);
});

/** Mean colour [r, g, b] of the 5 × 5 canvas pixels around canvas point (x, y). */
const probe = (x, y) => s.run((px, py) => {
  const d = document.getElementById('preview').getContext('2d').getImageData(Math.round(px) - 2, Math.round(py) - 2, 5, 5).data;
  const sum = [0, 0, 0];
  for (let i = 0; i < d.length; i += 4) for (let c = 0; c < 3; c++) sum[c] += d[i + c];
  return sum.map((v) => v / 25);
}, x, y);

/** The selected annotation's painted box (canvas px), the canvas size, and where the canvas sits in the window. */
const annotView = () => s.run(async () => {
  const { S, P } = await import('/js/editor/state.js');
  const { drawSrc, displayedRect } = await import('/js/editor/draw.js');
  const a = P().scene.annotations.find((x) => S.selected && x.id === S.selected.id);
  const box = a && drawSrc.bounds.get(a.id);
  const c = document.getElementById('preview');
  return {
    a: a && { x: a.x, y: a.y, w: a.w, h: a.h }, box: box ? { ...box } : null, cw: c.width, ch: c.height, r: displayedRect(),
    geom: { vwN: drawSrc.geom.vwN, vhN: drawSrc.geom.vhN, srw: drawSrc.geom.sr.w, srh: drawSrc.geom.sr.h },
    history: S.history.length,
  };
});

// The highlight over the dark recording is bright in red; the recording there is not.
const lit = (rgb) => rgb[0] > 75;
const dark = (rgb) => rgb[0] < 55;

test('an annotation added from the panel is dragged and resized on the preview; the painted frame shows it moved', async () => {
  await reset({ ...SCENE, zooms: [], subtitles: [] });
  await page((S, P, m) => m.hooks.seek(1000));
  await clickCss('#rail button[data-tab="annotate"]');
  await clickCss('#panel button[data-kind="highlight"]');
  assert.deepEqual(await page((S, P) => P().scene.annotations.map((a) => [a.kind, a.sourceStartMs, a.sourceEndMs])), [['highlight', 1000, 2000]]);
  // Scrub past its fade-in (which drops the selection), then pick its block on the Notes track.
  const ruler = await rect('#tlRuler');
  await click(ruler.x + (1600 / 5000) * ruler.w, ruler.y + ruler.h / 2);
  assert.deepEqual(await page((S) => [Math.round(S.tOut / 10), S.selected]), [160, null]);
  await clickCss('#trackNotes .block');
  assert.deepEqual(await page((S) => [Math.round(S.tOut / 10), S.selected.type, S.tab]), [160, 'annot', 'annotate']);
  let v = await waitFor(async () => {
    const got = await annotView();
    return got.box ? got : null;
  }, 10000, 'the highlight painted');
  const toClient = (x, y) => [v.r.x + (x / v.cw) * v.r.w, v.r.y + (y / v.ch) * v.r.h];
  const { box } = v;
  const at = [box.x + box.w * 0.1, box.y + box.h / 2];   // inside, left of the frame number
  const below = [at[0], at[1] + 150];
  await waitFor(async () => lit(await probe(...at)) && dark(await probe(...below)), 10000, 'the highlight before the drag');
  await shot('annotate-before');

  // Move it 150 canvas px down: one step, by 150 px in the recording's fractions.
  const start = v;
  const from = toClient(box.x + box.w * 0.3, box.y + box.h / 2);
  const to = toClient(box.x + box.w * 0.3, box.y + box.h / 2 + 150);
  await drag([from, [from[0], from[1] + 20], [from[0], (from[1] + to[1]) / 2], to]);
  v = await annotView();
  assert.equal(v.history, start.history + 1);
  const ky = start.geom.vhN / start.geom.srh;
  assert.ok(Math.abs(v.a.y - (start.a.y + 150 * ky)) < 0.01, JSON.stringify([start.a, v.a, ky]));
  assert.ok(Math.abs(v.a.x - start.a.x) < 0.005);
  await waitFor(async () => dark(await probe(...at)) && lit(await probe(...below)), 10000, 'the highlight moved on the painted frame');

  // Resize from its bottom-right corner: wider and taller. Moves of one annotation less than
  // 1200 ms apart share an undo step; after a pause this is a step of its own.
  await sleep(1300);
  v = await waitFor(async () => {
    const got = await annotView();
    return got.box && Math.abs(got.box.y - (box.y + 150)) < 3 ? got : null;
  }, 10000, 'the moved box');
  const b2 = v.box;
  const corner = toClient(b2.x + b2.w, b2.y + b2.h);
  const pulled = toClient(b2.x + b2.w + 120, b2.y + b2.h + 40);
  await drag([corner, [corner[0] + 10, corner[1] + 5], pulled]);
  const after = await annotView();
  assert.equal(after.history, v.history + 1);
  assert.ok(after.a.w > v.a.w + 0.05 && after.a.h > v.a.h + 0.02, JSON.stringify([v.a, after.a]));
  const beyond = [b2.x + b2.w + 60, b2.y + b2.h / 2];
  await waitFor(async () => lit(await probe(...beyond)), 10000, 'the widened highlight painted');
  await shot('annotate-after');

  // Two undo steps put it back where it was added.
  await clickCss('#btnUndo');
  await clickCss('#btnUndo');
  assert.deepEqual((await annotView()).a, start.a);
});

const playing = () => page((S) => ({ playing: S.playing, tOut: S.tOut }));

test('a seek while playing stays where it was made: a press on a clip block, on a caption row', async () => {
  // The caption starts 3.2 s in, in clip B, far from where playback begins.
  const scene = { ...SCENE, subtitles: [{ ...SCENE.subtitles[0], sourceStartMs: 3200, sourceEndMs: 3800 }] };
  const targets = [
    ['a clip block', 3000, 'background', () => clickCss(block('trackClip', 'B'))],
    ['a caption row', 3200, 'captions', () => clickCss('#panel .note-row')],
  ];
  for (const [what, to, tab, act] of targets) {
    await reset(scene);
    await clickCss(`#rail button[data-tab="${tab}"]`);
    await page((S, P, m) => m.hooks.seek(0));
    await clickCss('#btnPlay');
    await waitFor(async () => (await playing()).tOut > 50, 10000, 'playback');
    await act();
    // From the seek on, the playhead runs on from there and never goes back to the old clock.
    const first = await playing();
    assert.ok(first.tOut >= to - 100, `${what}: ${first.tOut} ms right after a seek to ${to}`);
    const later = await waitFor(async () => {
      const p = await playing();
      assert.ok(p.tOut >= first.tOut, `${what}: ${p.tOut} ms after ${first.tOut}`);
      return p.tOut > first.tOut + 150 || !p.playing ? p : null;
    }, 10000, `${what}: playback on from the seek`);
    assert.ok(later.tOut >= to, what);
    await page((S, P, m) => { if (S.playing) document.getElementById('btnPlay').click(); });
  }
});

test('the Speed list shows the clip under the playhead, also when playback carries the playhead into another clip', async () => {
  await reset();
  const shown = () => s.run(() => document.getElementById('selSpeed').value);
  await clickCss('#tlZoomFit');  // the focus on a button: the keys act on the editor
  await press('e');  // to the end, in clip C (2×)
  assert.equal(await shown(), '2');
  await press('q');  // to the start, in clip A (1×)
  assert.equal(await shown(), '1');
  await page((S, P, m) => m.hooks.seek(3700));
  await clickCss('#btnPlay');
  await waitFor(async () => (await playing()).tOut > 4100, 10000, 'playback into clip C');
  assert.equal(await shown(), '2');
  await page((S, P, m) => { if (S.playing) document.getElementById('btnPlay').click(); });
});

test('Ctrl shortcuts reach the editor from a slider and the Speed list; the keys those controls use stay theirs', async () => {
  await reset();
  await page((S, P, m) => m.hooks.seek(1000));
  await clickCss('#rail button[data-tab="background"]');
  const pad = () => page((S, P) => P().config.styles.paddingRatio);
  const pad0 = await pad();
  await slide('Padding', 90);
  const pad1 = await pad();
  assert.ok(pad1 > pad0 + 0.05);
  assert.equal(await s.run(() => document.activeElement.type), 'range');

  // Space, the arrows and plain letters are the slider's (or nothing): no playback, no seek, no split.
  await press(' ');
  await press(RIGHT);
  await press('s');
  const after = await page((S, P) => ({ playing: S.playing, tOut: S.tOut, clips: P().scene.slices.length }));
  assert.deepEqual(after, { playing: false, tOut: 1000, clips: 3 });
  const pad2 = await pad();
  assert.ok(pad2 > pad1, 'the arrow moved the slider');

  // Undo from the slider (which the rebuilt panel then replaces).
  await press(CTRL, 'z');
  assert.equal(await pad(), pad0);

  // A speed picked from the list: undo, redo and save with the list still focused.
  await s.run(() => document.getElementById('selSpeed').scrollIntoView());
  const opt = await s.call('POST', '/element', { using: 'css selector', value: '#selSpeed option[value="1.5"]' });
  await s.call('POST', `/element/${Object.values(opt)[0]}/click`, {});
  const speed = () => page((S, P) => P().scene.slices[0].timeScale);
  assert.equal(await speed(), 1.5);
  // A pick from the open list leaves the focus on the list (the driver's pick does not).
  await s.run(() => document.getElementById('selSpeed').focus());
  await press(CTRL, 'z');
  assert.equal(await speed(), 1);
  await press(CTRL, SHIFT, 'z');
  assert.equal(await speed(), 1.5);
  assert.equal(await s.run(() => document.activeElement.id), 'selSpeed');
  await press(CTRL, 's');
  await waitFor(async () => !(await page((S) => S.dirty)), 10000, 'saved from the list');
  const saved = JSON.parse(readFileSync(join(fx.dir, 'project.json'), 'utf8'));
  assert.deepEqual([saved.scene.slices[0].timeScale, saved.config.styles.paddingRatio], [1.5, pad0]);
});

test('typing into a text annotation repaints only around it; what is shown is the whole frame painted again', async () => {
  const note = { id: 'n1', kind: 'text', text: 'Hi', space: 'content', x: 0.2, y: 0.3, w: 0.4, h: 0.1, sourceStartMs: 500, sourceEndMs: 3000 };
  await reset({ ...SCENE, zooms: [], annotations: [note] });
  await page((S, P, m) => {
    S.selected = { type: 'annot', id: 'n1' };
    S.tab = 'annotate';
    m.hooks.renderPanel();
    m.hooks.scheduleTrack(); // the camera without the zooms of earlier tests
    m.hooks.seek(1500);
  });
  // The note painted whole inside the frame (the camera path recomputed), then the full-resolution
  // frame in place of the proxy one.
  await waitFor(async () => {
    const v = await annotView();
    return v.box && v.box.x > 0 && v.box.y > 0 && v.box.y + v.box.h < v.ch / 2;
  }, 10000, 'the note in view');
  await sleep(800);

  // Each edit as the field reports it, then the whole frame painted afresh: the same pixels.
  // Longer text (the box grows), a line that wraps (it grows down), and short text again (it
  // shrinks, and what it covered must come back).
  const diffs = await page(async (S, P, m, texts) => {
    const { draw } = await import('/js/editor/draw.js');
    const c = document.getElementById('preview');
    const g = c.getContext('2d');
    const pixels = () => g.getImageData(0, 0, c.width, c.height).data;
    const ta = document.querySelector('#panel textarea');
    const out = [];
    for (const text of texts) {
      const before = pixels();
      ta.value = text;
      ta.dispatchEvent(new Event('input'));
      const shown = pixels();
      draw();
      const whole = pixels();
      let worst = 0;
      let changed = 0;
      for (let i = 0; i < whole.length; i++) {
        worst = Math.max(worst, Math.abs(whole[i] - shown[i]));
        if (shown[i] !== before[i]) changed++;
      }
      out.push({ text, worst, changed, of: whole.length });
    }
    return out;
  }, ['Hello', 'Hello there, a line long enough to wrap onto another line of the box', 'Hi']);
  for (const d of diffs) {
    assert.equal(d.worst, 0, JSON.stringify(d));
    assert.ok(d.changed > 0 && d.changed < d.of / 4, JSON.stringify(d)); // the edit shows, the rest stays
  }

  // Typed as a person types, through the engine's key events.
  const ta = await s.call('POST', '/element', { using: 'css selector', value: '#panel textarea' });
  await s.call('POST', `/element/${Object.values(ta)[0]}/value`, { text: ' and more' });
  assert.equal(await page((S, P) => P().scene.annotations[0].text), 'Hi and more');
  const worst = await page(async () => {
    const { draw } = await import('/js/editor/draw.js');
    const c = document.getElementById('preview');
    const g = c.getContext('2d');
    const shown = g.getImageData(0, 0, c.width, c.height).data;
    draw();
    const whole = g.getImageData(0, 0, c.width, c.height).data;
    let w = 0;
    for (let i = 0; i < whole.length; i++) w = Math.max(w, Math.abs(whole[i] - shown[i]));
    return w;
  });
  assert.equal(worst, 0);
});
