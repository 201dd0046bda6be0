// The editor window in the real app, on recorded projects made by the test
// fixture: opening and preparing, playing and seeking with pixel probes of a
// visible frame counter, undo and redo, saving through the close prompt,
// renaming, the Projects menu and a project that cannot be opened.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, rmSync, writeFileSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { Driver, makeHome, waitFor, sleep } from './webdriver.mjs';
import { makeProject, readCounter, counterPoints } from './fixture-project.mjs';
import { openEditor as openEditorOf, clickCss, menuItem as menuItemOf } from './editor-window.mjs';

let driver, s, home, recorder, fx, other, editor;
const SHOTS = process.env.KV_SHOTS;  // a folder: save screenshots of the main states there

before(async () => {
  home = makeHome();
  fx = makeProject(home.dir, { name: 'Demo take', width: 1920, height: 1080, seconds: 5 });
  other = makeProject(home.dir, { name: 'Other #2 + 50% — ü', width: 638, height: 358, seconds: 1 });
  driver = await Driver.start(home.env);
  s = await driver.session();
  recorder = await s.handle();
});

after(async () => {
  if (s) await s.close();
  if (driver) driver.stop();
});

/** Loads `url` in the current window and waits until the new document is the one scripts reach. */
async function load(url) {
  await s.run(() => { window.__before = true; });
  await s.navigate(url);
  await waitFor(async () => s.run(() => !window.__before && document.readyState === 'complete'), 10000, 'the new page');
}

const editorUrl = (dir) => `kestrelvane://localhost/editor.html?dir=${encodeURIComponent(dir)}`;

async function shot(name) {
  if (!SHOTS) return;
  await s.run(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const png = await s.screenshot();
  mkdirSync(SHOTS, { recursive: true });
  writeFileSync(join(SHOTS, `${name}.png`), Buffer.from(png, 'base64'));
}

/** The page state of the editor in the current window. */
const state = () => s.run(async () => {
  const { S } = await import('/js/editor/state.js');
  return {
    tOut: S.tOut, playing: S.playing, dirty: S.dirty, track: !!S.track, name: S.project && S.project.name,
    history: S.history.length, future: S.future.length,
  };
});

const text = (id) => s.run((i) => document.getElementById(i).textContent, id);

/** Waits until the editor has its render track and its preview painted at rest. */
async function settled() {
  await waitFor(async () => s.run(async () => {
    const { S } = await import('/js/editor/state.js');
    return !!S.track && document.getElementById('prep').hidden;
  }), 30000, 'the editor to be ready');
}

/** Opens the editor of `dir` from the recorder window; switches to it. */
const openEditor = (dir) => openEditorOf(s, recorder, dir);
const click = (css) => clickCss(s, css);

/** Presses keys (WebDriver key values) in order, then releases everything. */
async function press(...seq) {
  const actions = [];
  for (const k of seq) actions.push({ type: 'keyDown', value: k });
  for (const k of [...seq].reverse()) actions.push({ type: 'keyUp', value: k });
  await s.call('POST', '/actions', { actions: [{ type: 'key', id: 'kb', actions }] });
}
const CTRL = '\uE009';
const SHIFT = '\uE008';
const RIGHT = '\uE014';

/** The frame number the preview shows, read from the fixture's counter, or null. */
async function shownFrame() {
  const pts = counterPoints();
  const values = await s.run(async (points) => {
    const { drawSrc } = await import('/js/editor/draw.js');
    const sr = drawSrc.geom && drawSrc.geom.sr;
    if (!sr) return null;
    const g = document.getElementById('preview').getContext('2d');
    return points.map(([fx, fy]) => {
      const d = g.getImageData(Math.round(sr.x + fx * sr.w) - 1, Math.round(sr.y + fy * sr.h) - 1, 3, 3).data;
      let sum = 0;
      for (let i = 0; i < d.length; i += 4) sum += (d[i] + d[i + 1] + d[i + 2]) / 3;
      return sum / 9;
    });
  }, pts);
  if (!values) return null;
  return readCounter((x, y) => values[pts.findIndex((p) => p[0] === x && p[1] === y)]);
}

/** Whether the preview shows the full-resolution source frame (wider than the proxy). */
const showsSourceFrame = (width = 1920) => s.run(async (w) => {
  const { drawSrc } = await import('/js/editor/draw.js');
  return !!drawSrc.screen && drawSrc.screen.width === w;
}, width);

async function alertText() {
  return waitFor(async () => {
    try {
      return await s.call('GET', '/alert/text');
    } catch (e) {
      return null;
    }
  }, 10000, 'an alert');
}

test('the editor opens a take, prepares its preview with a progress bar, then paints it', async () => {
  editor = await openEditor(fx.dir);
  await settled();
  assert.equal(await text('title'), 'Demo take');
  assert.equal(await s.run(() => document.getElementById('loading').hidden), true);
  assert.equal(await text('tDur'), '0:05.0');
  const label = await s.run(() => window.__KV_INTERNALS__.label);
  await s.switchTo(recorder);
  assert.equal(await s.invoke('plugin:window|title', { label }), 'Demo take');
  await s.switchTo(editor);
  await waitFor(async () => (await shownFrame()) === 0, 10000, 'frame 0 painted');
  await shot('editor-ready');
  // Linux wording in texts and tooltips.
  const words = await s.run(() => ({
    undo: document.getElementById('btnUndo').title,
    redo: document.getElementById('btnRedo').title,
    folder: document.getElementById('btnFolder').title,
    all: document.body.innerText + [...document.querySelectorAll('[title]')].map((e) => e.title).join(' '),
  }));
  assert.deepEqual([words.undo, words.redo, words.folder],
    ['Undo (Ctrl+Z)', 'Redo (Ctrl+Shift+Z)', 'Open another project or show this one in Files']);
  assert.doesNotMatch(words.all, /⌘|Finder|macOS|\bMac\b|Retina/);

  // Without proxies the editor builds them again behind its preparation overlay.
  // The overlay is up for as long as the build takes (a second or so); on a
  // starved machine the look may come after it, so the reload is tried again.
  let seen = { missed: true };
  for (let attempt = 0; attempt < 4 && seen.missed; attempt++) {
    for (const f of ['proxy.json', 'proxy-screen.kvi', 'proxy-screen.idx']) rmSync(join(fx.dir, f), { force: true });
    await load(editorUrl(fx.dir));
    seen = await s.run(() => new Promise((resolve) => {
      const prep = document.getElementById('prep');
      const bar = document.getElementById('prepBar');
      const out = { shown: false, inert: false };
      const look = () => {
        if (!prep.hidden) {
          out.shown = true;
          out.inert = document.getElementById('app').inert;
          setTimeout(look, 5);
        } else if (out.shown) {
          out.after = document.getElementById('app').inert;
          out.bar = bar.style.width;
          resolve(out);
        } else if (bar.style.width !== '' || document.getElementById('loading').hidden) {
          resolve({ missed: true });  // prepared before this look began
        } else {
          setTimeout(look, 5);
        }
      };
      look();
    }));
  }
  assert.deepEqual([seen.shown, seen.inert, seen.after], [true, true, false], JSON.stringify(seen));
  // The bar followed the build's progress.
  assert.ok(parseFloat(seen.bar) > 0, JSON.stringify(seen));
  await settled();
  await waitFor(async () => (await shownFrame()) === 0, 10000, 'frame 0 painted again');
});

const project = (dir = fx.dir) => JSON.parse(readFileSync(join(dir, 'project.json'), 'utf8'));

const menuItem = (label) => menuItemOf(s, label);

test('playing moves the picture; a seek while paused paints that frame, then the full-resolution frame replaces the proxy', async () => {
  await s.switchTo(editor);
  // The picture shown at rest, then a later one painted while playing (on a
  // starved machine the short take can end before many frames are painted).
  const first = await shownFrame();
  await click('#btnPlay');
  await waitFor(async () => (await state()).tOut > 400, 10000, 'the playhead to move');
  await waitFor(async () => (await shownFrame()) > first, 10000, 'the picture to move on');
  assert.equal((await state()).playing, true);
  const icons = () => s.run(() => ['icoPlay', 'icoPause'].map((id) => {
    const el = document.getElementById(id);
    return el.hasAttribute('hidden') || el.getBoundingClientRect().width === 0 ? 'hidden' : 'shown';
  }));
  assert.equal(await s.run(() => document.getElementById('btnPlay').title), 'Pause (Space)');
  assert.deepEqual(await icons(), ['hidden', 'shown']);
  await click('#btnPlay');
  assert.equal((await state()).playing, false);
  assert.deepEqual(await icons(), ['shown', 'hidden']);
  await shot('editor-paused');

  // Keyboard seeks: back to the start, one second on, then three frames on.
  await press('q');
  await press(SHIFT, RIGHT);
  for (let i = 0; i < 3; i++) await press(RIGHT);
  assert.ok(Math.abs((await state()).tOut - 1100) < 1e-6);
  await waitFor(async () => (await text('tCur')) === '0:01.1', 5000, 'the time text');
  await waitFor(async () => (await shownFrame()) === 33, 10000, 'frame 33 painted');
  await waitFor(() => showsSourceFrame(), 10000, 'the full-resolution frame');
  assert.equal(await shownFrame(), 33);

  // Right after a seek the proxy frame is on the canvas; at rest the source frame replaces it.
  const right = await s.run(async () => {
    const { hooks } = await import('/js/editor/state.js');
    const { drawSrc } = await import('/js/editor/draw.js');
    hooks.seek(1500);
    return drawSrc.screen && drawSrc.screen.width;
  });
  assert.equal(right, 1280);
  await waitFor(async () => (await shownFrame()) === 45 && (await showsSourceFrame()), 10000, 'frame 45 at full resolution');
});

test('undo and redo step through edits; the title shows unsaved edits', async () => {
  await s.switchTo(editor);
  const before = (await state());
  assert.equal(before.dirty, false);
  await click('#btnPresets');
  await shot('editor-presets-menu');
  await menuItem('Minimal');
  assert.equal(await text('title'), 'Demo take *');
  const bg = () => s.run(async () => {
    const { P } = await import('/js/editor/state.js');
    return P().config.styles.background;
  });
  assert.equal((await bg()).color, '#0b0c12');
  assert.deepEqual([(await state()).history, (await state()).future], [1, 0]);
  await press(CTRL, 'z');
  assert.notEqual((await bg()).color, '#0b0c12');
  assert.deepEqual([(await state()).history, (await state()).future], [0, 1]);
  assert.equal(await s.run(() => document.getElementById('btnUndo').disabled), true);
  await press(CTRL, SHIFT, 'z');
  assert.equal((await bg()).color, '#0b0c12');
  assert.equal((await state()).dirty, true);
});

/**
 * Asks the current editor window to close, as its title bar's close button
 * does, from the recorder window (a script in the closing page could lose its
 * answer). With `asks`, the editor holds the close back for its save prompt
 * and the session goes back to it; otherwise it stays on the recorder.
 */
async function closeEditor(asks = false) {
  const here = await s.handle();
  const label = await s.run(() => window.__KV_INTERNALS__.label);
  await s.switchTo(recorder);
  await s.invoke('plugin:window|close', { label });
  if (asks) await s.switchTo(here);
}

async function windowGone(h) {
  await waitFor(async () => !(await s.handles()).includes(h), 10000, 'the editor window to close');
  await s.switchTo(recorder);
}

test('closing with unsaved edits asks: Cancel keeps the window, Save saves, Don\'t Save drops the edits', async () => {
  await s.switchTo(editor);
  await closeEditor(true);
  await waitFor(async () => s.run(() => !document.getElementById('saveAsk').hidden), 5000, 'the save prompt');
  assert.equal(await text('saveAskName'), 'Demo take');
  await shot('editor-save-prompt');
  await click('#askCancel');
  assert.equal(await s.run(() => document.getElementById('saveAsk').hidden), true);
  await sleep(300);
  assert.ok((await s.handles()).includes(editor));
  assert.equal((await state()).dirty, true);

  // Escape presses Cancel too.
  await closeEditor(true);
  await waitFor(async () => s.run(() => !document.getElementById('saveAsk').hidden), 5000, 'the save prompt');
  await press('\uE00C');
  assert.equal(await s.run(() => document.getElementById('saveAsk').hidden), true);

  await closeEditor(true);
  await waitFor(async () => s.run(() => !document.getElementById('saveAsk').hidden), 5000, 'the save prompt');
  await click('#askSave');
  await windowGone(editor);
  assert.equal(project().config.styles.background.color, '#0b0c12');
  assert.equal(project().config.styles.background.kind, 'color');

  // Don't Save: the edit is gone.
  editor = await openEditor(fx.dir);
  await settled();
  await click('#btnPresets');
  await menuItem('Vivid');
  await closeEditor(true);
  await waitFor(async () => s.run(() => !document.getElementById('saveAsk').hidden), 5000, 'the save prompt');
  await click('#askDiscard');
  await windowGone(editor);
  assert.equal(project().config.styles.background.kind, 'color');

  // Nothing to save: the window closes without asking.
  editor = await openEditor(fx.dir);
  await settled();
  await closeEditor();
  await windowGone(editor);
});

test('a failed save says so and keeps the edits unsaved', async () => {
  editor = await openEditor(fx.dir);
  await settled();
  await click('#btnPresets');
  await menuItem('Clean');
  const away = `${fx.dir}.away`;
  const { renameSync } = await import('node:fs');
  renameSync(fx.dir, away);
  try {
    // The alert can open before the key releases are handled, and the driver answers the
    // key presses only once they are: read and accept the alert while the presses are pending.
    const pressing = press(CTRL, 's');
    assert.match(await alertText(), /^Could not save: /);
    await s.call('POST', '/alert/accept', {});
    await pressing;
  } finally {
    renameSync(away, fx.dir);
  }
  assert.equal((await state()).dirty, true);
  await press(CTRL, 's');
  await waitFor(async () => !(await state()).dirty, 5000, 'saved');
  assert.equal(await text('title'), 'Demo take');
  assert.equal(project().config.styles.background.kind, 'wallpaper');
});

test('the Projects menu lists the projects and opens another one', async () => {
  await s.switchTo(editor);
  await click('#btnFolder');
  await waitFor(async () => s.run(() => !document.getElementById('menu').hidden), 5000, 'the menu');
  const labels = await s.run(() => [...document.querySelectorAll('#menu > *')].map((e) => e.textContent));
  assert.equal(labels[0], 'Projects');
  assert.deepEqual(labels.slice(1, 3).sort(), ['Demo take', 'Other #2 + 50% — ü']);
  assert.equal(labels.at(-1), 'Show this project in Files');
  await shot('editor-projects-menu');
  const known = await s.handles();
  await s.run(() => [...document.querySelectorAll('#menu > button')].find((b) => b.textContent.startsWith('Other')).click());
  const h = await s.waitForNewHandle(known);
  await s.switchTo(h);
  await settled();
  // A folder name with "#", "+", "%" and non-ASCII letters reaches every command and frame.
  assert.equal(await text('title'), 'Other #2 + 50% — ü');
  await waitFor(async () => (await shownFrame()) === 0, 10000, 'the other take painted');
  await closeEditor();
  await windowGone(h);
});

test('Space: a tap toggles playback; held, it plays at double speed until released', async () => {
  await s.switchTo(editor);
  await press('q');
  const rate = () => s.run(async () => (await import('/js/editor/playback.js')).playRate());
  const key = (type) => s.call('POST', '/actions', { actions: [{ type: 'key', id: 'kb', actions: [{ type, value: ' ' }] }] });
  await key('keyDown');
  await waitFor(async () => (await state()).playing && (await rate()) === 2, 5000, 'double speed while held');
  await waitFor(async () => (await state()).tOut > 100, 5000, 'the playhead to move');
  await key('keyUp');
  assert.deepEqual([(await state()).playing, await rate()], [false, 1]);

  await press(' ');
  assert.equal((await state()).playing, true);
  await press(' ');
  assert.equal((await state()).playing, false);
  await s.call('DELETE', '/actions');
});

test('the dividers resize the timeline and the panel, within limits, and remember it', async () => {
  await s.switchTo(editor);
  const sizes = () => s.run(() => ({
    tl: Math.round(document.getElementById('timeline').getBoundingClientRect().height),
    side: Math.round(document.getElementById('side').getBoundingClientRect().width),
    inner: innerHeight,
    stored: [localStorage.getItem('kv-tl-h'), localStorage.getItem('kv-side-w')],
  }));
  // A stored height too tall for the window is held to the window's limit.
  await s.run(() => localStorage.setItem('kv-tl-h', '1000'));
  await load(editorUrl(fx.dir));
  await settled();
  let z = await sizes();
  assert.equal(z.tl, Math.max(240, z.inner - 278));
  assert.equal(z.side, 340);

  // Dragging the timeline's divider down 120 px makes it 120 px lower, and stores both sizes.
  const bar = await s.call('POST', '/element', { using: 'css selector', value: '#splitV' });
  await s.call('POST', '/actions', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [
    { type: 'pointerMove', origin: bar, x: 0, y: 0 },
    { type: 'pointerDown', button: 0 },
    { type: 'pointerMove', origin: 'pointer', x: 0, y: 60, duration: 50 },
    { type: 'pointerMove', origin: 'pointer', x: 0, y: 60, duration: 50 },
    { type: 'pointerUp', button: 0 },
  ] }] });
  const dragged = await sizes();
  assert.equal(dragged.tl, z.tl - 120);
  assert.deepEqual(dragged.stored, [String(z.tl - 120), '340']);

  // A double-click puts the default back and leaves the panel's width alone.
  await s.run(() => localStorage.setItem('kv-side-w', '300'));
  await s.run(() => document.getElementById('splitV').dispatchEvent(new MouseEvent('dblclick', { bubbles: true })));
  z = await sizes();
  assert.equal(z.tl, 350);
  assert.deepEqual(z.stored, ['350', '300']);
  await s.run(() => localStorage.clear());
});

test('menus: raw files, replacing one menu with another, closing by a press outside, the left edge', async () => {
  await s.switchTo(editor);
  const menu = () => s.run(() => {
    const m = document.getElementById('menu');
    return { open: !m.hidden, left: Math.round(m.getBoundingClientRect().left), items: [...m.children].map((e) => e.textContent) };
  });
  await click('#btnRaw');
  assert.deepEqual((await menu()).items, ['Raw recording files', 'Save raw screen video as…', '', 'Show raw files in Files',
    'Open raw video in compressor…']);
  await shot('editor-raw-menu');
  await click('#btnPresets');
  assert.deepEqual((await menu()).items.slice(0, 4), ['Clean', 'Minimal', 'Vivid', 'Sunset']);
  await click('#tlTools');
  assert.equal((await menu()).open, false);
  await click('#btnFolder');
  await waitFor(async () => (await menu()).open, 5000, 'the Projects menu');
  assert.equal((await menu()).left, 8);
  await press('\uE00C');
  assert.equal((await menu()).open, false);
});

test('saving a preset names it, the manage view renames and deletes it', async () => {
  await s.switchTo(editor);
  await s.run(() => localStorage.setItem('kv-presets', JSON.stringify({ 'My preset 1': {}, Demo: {} })));
  await click('#btnPresets');
  await click('#menu .save');
  await waitFor(async () => s.run(() => document.activeElement && document.activeElement.value === 'My preset 3'), 5000,
    'the new preset focused');
  await shot('editor-presets-manage');
  await press(...'Talk');
  await press('\uE007');
  assert.deepEqual(await s.run(() => Object.keys(JSON.parse(localStorage.getItem('kv-presets')))), ['My preset 1', 'Demo', 'Talk']);
  // A name that is taken is refused.
  await s.run(() => {
    const input = [...document.querySelectorAll('#menu input')].find((i) => i.value === 'Talk');
    input.focus();
    input.value = 'Demo';
    input.blur();
  });
  assert.deepEqual(await s.run(() => [...document.querySelectorAll('#menu input')].map((i) => i.value)), ['My preset 1', 'Demo', 'Talk']);
  for (let i = 0; i < 3; i++) await click('#menu .del');
  assert.equal(await s.run(() => document.querySelector('#menu .menu-note').textContent), 'No saved presets yet. Use Save Preset first.');
  assert.equal(await s.run(() => localStorage.getItem('kv-presets')), '{}');
  await press('\uE00C');
});

test('renaming from the title moves the project folder and reopens it there', async () => {
  await s.switchTo(editor);
  await click('#btnPresets');
  await menuItem('Sunset');
  await click('#title');
  assert.equal(await s.run(() => document.getElementById('title').classList.contains('editing')), true);
  await press(...'Renamed take');
  await press('\uE007');
  const moved = join(home.dir, 'Kestrelvane Projects', 'Renamed take.kestrelvane');
  await waitFor(async () => (await s.url()) === editorUrl(moved), 10000, 'the editor on the new folder');
  await settled();
  assert.equal(await text('title'), 'Renamed take');
  assert.ok(existsSync(moved));
  assert.ok(!existsSync(fx.dir));
  // The edits made before the rename travelled with it.
  assert.equal(project(moved).config.styles.cornerRadius, 18);
  assert.equal(project(moved).name, 'Renamed take');
  fx.dir = moved;

  // The renamed project still has one editor: opening it again focuses this window.
  await s.switchTo(recorder);
  const editors = async () => (await s.invoke('plugin:window|get_all_windows')).filter((l) => l.startsWith('editor-'));
  const open = await editors();
  await s.invoke('open_editor', { dir: moved });
  assert.deepEqual(await editors(), open);
  await s.switchTo(editor);

  // Escape while renaming keeps the name and calls nothing.
  await click('#title');
  await press(...'Nope');
  await press('\uE00C');
  assert.equal(await text('title'), 'Renamed take');
  assert.ok(existsSync(moved));
});

test('while a rename is being committed the page takes no edits, so none is lost with the reload', async () => {
  await s.switchTo(editor);
  await settled();
  const zooms = (await s.run(async () => (await import('/js/editor/state.js')).P().scene.zooms.length));
  await click('#title');
  await press(...'Held take');
  // The commit starts as the title loses the focus; in the same moment, keys that edit.
  const during = await s.run(async () => {
    const { S } = await import('/js/editor/state.js');
    const steps = S.history.length;
    document.getElementById('title').blur();
    const inert = document.getElementById('app').inert;
    for (const init of [{ key: 'z', code: 'KeyZ' }, { key: 'z', code: 'KeyZ', ctrlKey: true }, { key: 'd', code: 'KeyD', ctrlKey: true }]) {
      window.dispatchEvent(new KeyboardEvent('keydown', { ...init, bubbles: true, cancelable: true }));
    }
    return { inert, edits: S.history.length - steps };
  });
  assert.deepEqual(during, { inert: true, edits: 0 });
  const moved = join(home.dir, 'Kestrelvane Projects', 'Held take.kestrelvane');
  await waitFor(async () => (await s.url()) === editorUrl(moved), 10000, 'the editor on the new folder');
  await settled();
  assert.equal(project(moved).scene.zooms.length, zooms);
  assert.equal((await state()).dirty, false);
  fx.dir = moved;
});

test('a missing project says it could not be opened; a page without a project says so', async () => {
  const h = await openEditor(join(home.dir, 'Kestrelvane Projects', 'Gone.kestrelvane'));
  await waitFor(async () => (await text('loading')).startsWith('Could not open project: '), 10000, 'the error');
  assert.equal(await s.run(() => document.getElementById('prep').hidden), true);
  await shot('editor-missing');
  await closeEditor();
  await windowGone(h);

  await s.switchTo(editor);
  await load('kestrelvane://localhost/editor.html');
  await waitFor(async () => (await text('loading')) === 'No project specified.', 10000, 'the page without a project');
});
