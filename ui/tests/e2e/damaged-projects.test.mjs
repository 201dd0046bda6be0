// Projects that say more than their recording holds, or hold what the program
// cannot use, opened in the real app: each opens to a preview as long as its
// recording and says what it cut, keeping the file as it was until the person
// edits the clips, or says why it cannot be opened. None leaves the editor
// waiting or the app stuck.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, rmSync, statSync, truncateSync, renameSync } from 'node:fs';
import { join } from 'node:path';
import { Driver, makeHome, waitFor } from './webdriver.mjs';
import { makeProject } from './fixture-project.mjs';
import { openEditor, editorReady, closeEditor, clickCss, menuItem } from './editor-window.mjs';

let driver, s, home, recorder;

before(async () => {
  home = makeHome();
  driver = await Driver.start(home.env);
  s = await driver.session();
  recorder = await s.handle();
});

after(async () => {
  if (s) await s.close();
  if (driver) driver.stop();
});

const projectFile = (dir) => JSON.parse(readFileSync(join(dir, 'project.json'), 'utf8'));
const text = (id) => s.run((i) => document.getElementById(i).textContent, id);

async function pressCtrl(key) {
  const actions = [{ type: 'keyDown', value: '\uE009' }, { type: 'keyDown', value: key }, { type: 'keyUp', value: key },
    { type: 'keyUp', value: '\uE009' }];
  await s.call('POST', '/actions', { actions: [{ type: 'key', id: 'kb', actions }] });
}

const oneClip = (end) => ({ id: 'slice-0', sourceStartMs: 0, sourceEndMs: end, timeScale: 1, volume: 1, freeze: false, ramp: false, transition: null });

/** Rewrites the recording with its index first (as a streaming-friendly file is), then cuts it at half its bytes. */
function cutInHalf(fx) {
  const whole = join(fx.dir, 'whole.mp4');
  execFileSync('ffmpeg', ['-nostdin', '-v', 'error', '-y', '-i', fx.files.screen, '-c', 'copy', '-movflags', '+faststart', whole]);
  renameSync(whole, fx.files.screen);
  truncateSync(fx.files.screen, Math.floor(statSync(fx.files.screen).size / 2));
}

function pipeAsRecording(fx) {
  rmSync(fx.files.screen);
  execFileSync('mkfifo', [fx.files.screen]);
}

const CASES = [
  {
    name: 'a clip that ends 90 hours into a 3 s take',
    seconds: 3, scene: { slices: [oneClip(324000000)] },
    opens: { ms: [3000, 3000], notice: /^Some clips reach past the end of the recording \(0:03\.0\)/ },
    kept: { sliceEnd: 324000000, durationMs: 3000 },
  },
  {
    name: 'a 10-hour clip on a 3 s take',
    seconds: 3, scene: { slices: [oneClip(36000000)] },
    opens: { ms: [3000, 3000], notice: /^Some clips reach past the end/ },
    kept: { sliceEnd: 36000000, durationMs: 3000 },
  },
  {
    name: 'a streaming-friendly 10 s recording cut to half its bytes',
    seconds: 10, damage: cutInHalf,
    opens: { ms: [3500, 6500], notice: /^The recording is shorter than this project says: 0:0\d\.\d of 0:10\.0\./ },
    kept: { sliceEnd: 10000, durationMs: 10000 },
  },
  {
    name: 'a zoom of 1e308',
    seconds: 3,
    zooms: [{ id: 'z', zoom: 1e308, kind: 'follow-cursor', manualTargetPoint: { x: 0.5, y: 0.5 }, isDisabled: false, instant: false, sourceStartMs: 500, sourceEndMs: 2500 }],
    fails: /^Could not open project: \S/,
  },
  {
    name: 'a pipe in place of the recording',
    seconds: 1, damage: pipeAsRecording,
    fails: /^Could not open project: open video: That is not a regular file$/,
  },
];

for (const [i, c] of CASES.entries()) {
  test(`damaged project: ${c.name}`, async () => {
    const fx = makeProject(home.dir, {
      name: `Damaged ${i}`, seconds: c.seconds, width: 640, height: 360, tone: 0, zooms: c.zooms || [],
      project: c.scene ? { scene: { zooms: [], cameraLayouts: [], annotations: [], subtitles: [], musicClips: [], ...c.scene } } : {},
    });
    if (c.damage) c.damage(fx);
    const stored = readFileSync(join(fx.dir, 'project.json'), 'utf8');
    const h = await openEditor(s, recorder, fx.dir);

    if (c.fails) {
      await waitFor(async () => (await text('loading')).startsWith('Could not open project'), 30000, 'the error');
      assert.match(await text('loading'), c.fails);
      assert.equal(await s.run(() => document.getElementById('prep').hidden), true);
      assert.equal(readFileSync(join(fx.dir, 'project.json'), 'utf8'), stored);
      await closeEditor(s, recorder, h);
      return;
    }

    await editorReady(s);
    const seen = await s.run(async () => {
      const { S } = await import('/js/editor/state.js');
      return {
        ms: S.track.durationMs, count: S.track.count, dirty: S.dirty, title: document.getElementById('title').textContent,
        notice: document.getElementById('notice').hidden ? null : document.getElementById('noticeText').textContent,
        loading: document.getElementById('loading').hidden,
      };
    });
    // As long as the recording, no longer: the track holds the frames of that length only.
    assert.ok(seen.ms >= c.opens.ms[0] && seen.ms <= c.opens.ms[1], `${seen.ms} ms`);
    assert.ok(seen.count <= Math.floor((seen.ms * 60) / 1000) + 1, `${seen.count} frames`);
    assert.match(seen.notice || '', c.opens.notice);
    assert.equal(seen.loading, true);
    // Opening changed nothing: no unsaved edits, the file as it was.
    assert.equal(seen.dirty, false);
    assert.equal(seen.title, fx.name);
    assert.equal(readFileSync(join(fx.dir, 'project.json'), 'utf8'), stored);

    // An unrelated edit, saved: the clips and the length stay as stored.
    await clickCss(s, '#btnPresets');
    await menuItem(s, 'Minimal');
    await pressCtrl('s');
    await waitFor(async () => s.run(async () => !(await import('/js/editor/state.js')).S.dirty), 10000, 'saved');
    const saved = projectFile(fx.dir);
    assert.equal(saved.config.styles.background.color, '#0b0c12');
    assert.equal(saved.scene.slices[0].sourceEndMs, c.kept.sliceEnd);
    assert.equal(saved.media.durationMs, c.kept.durationMs);

    // Dismissed, the notice goes.
    await clickCss(s, '#noticeClose');
    assert.equal(await s.run(() => document.getElementById('notice').hidden), true);
    await closeEditor(s, recorder, h);
  });
}
