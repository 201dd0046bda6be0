// The "Pace & transitions" panel in the real engine, with the editor's own
// state, undo history and control builders, and the native idle analysis.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Driver, makeHome, waitFor } from './webdriver.mjs';
import { makeProject } from '../compositor-fixtures.mjs';

let driver, s, dir;

before(async () => {
  const home = makeHome();
  dir = join(home.dir, 'Kestrelvane Projects', 'Pace "test" & 100% ü #1.kestrelvane');
  mkdirSync(dir, { recursive: true });
  // Clicks at 0.5 s and 9.5 s of a 10 s recording: idle in between.
  writeFileSync(join(dir, 'input.json'), JSON.stringify({
    bounds: { x: 0, y: 0, width: 1920, height: 1080 }, moves: [], keys: [], carets: [],
    clicks: [500, 9500].flatMap((t) => [{ t, x: 10, y: 10, button: 'left', down: true }, { t: t + 80, x: 10, y: 10, button: 'left', down: false }]),
  }));
  driver = await Driver.start(home.env);
  s = await driver.session();
  await waitFor(async () => (await s.url()).startsWith('kestrelvane://localhost/'), 10000, 'an app page');
  // The editor's state reads the project folder from the address.
  await s.navigate(`kestrelvane://localhost/recorder.html?dir=${encodeURIComponent(dir)}`);
  await s.run(async () => {
    const link = document.createElement('link');
    link.rel = 'stylesheet';
    link.href = '/editor.css';
    document.head.append(link);
    const [state, panel, history] = await Promise.all([import('/js/editor/state.js'), import('/js/editor/panels/pace.js'), import('/js/editor/history.js')]);
    const box = document.createElement('div');
    box.id = 'panel';
    box.style.cssText = 'width:300px;padding:12px;background:#16181f;position:fixed;left:0;top:0;bottom:0;overflow:auto';
    document.body.append(box);
    state.hooks.renderPanel = () => {
      box.textContent = '';
      panel.panelPace(box);
    };
    window.__p = { state, panel, history, box };
    return null;
  });
});

after(async () => {
  if (s) await s.close();
  if (driver) driver.stop();
});

// Sets the project (and selection, playhead) and shows the panel; answers its texts.
function show(project, selected = null, tOut = 0) {
  return s.run((project, selected, tOut) => {
    const { state } = window.__p;
    state.S.project = project;
    state.S.selected = selected;
    state.S.tOut = tOut;
    state.S.history = [];
    state.hooks.renderPanel();
    return texts();
    function texts() {
      return [...window.__p.box.querySelectorAll('h3, .hint, button, .name')].map((e) => e.textContent);
    }
  }, project, selected, tOut);
}

function click(text) {
  return s.run((text) => {
    const b = [...window.__p.box.querySelectorAll('button')].find((x) => x.textContent === text);
    if (!b) throw new Error(`no button ${text}`);
    b.click();
    return null;
  }, text);
}

const slicesOf = () => s.run(() => window.__p.state.S.project.scene.slices.map((x) => [x.sourceStartMs, x.sourceEndMs, x.timeScale, !!x.freeze, !!x.ramp, x.transition && x.transition.kind]));
const status = () => s.run(() => {
  const b = [...window.__p.box.querySelectorAll('button')].find((x) => x.textContent === 'Find and speed up' || x.textContent === 'Looking…');
  return b.nextElementSibling.textContent;
});

function project() {
  const p = makeProject({ media: { durationMs: 10000 } });
  p.scene.slices[0].sourceEndMs = 10000;
  return p;
}

test('the panel shows its sections; the talking toggle only with a microphone', async () => {
  const texts = await show(project());
  for (const t of ['Speed up idle parts', 'Idle for at least', 'Find and speed up', 'Speed ramps', 'Ease all speed changes', 'Freeze frame', 'Freeze at playhead', 'Transition',
    'Click the + on the timeline at a cut between two clips to give it a transition.']) assert.ok(texts.includes(t), t);
  assert.ok(!texts.includes("Keep the parts where I'm talking"));
  const p = project();
  p.media.mic = 'mic.m4a';
  assert.ok((await show(p)).includes("Keep the parts where I'm talking"));
});

test('finding idle parts speeds them up and eases in and out, in two undo steps', async () => {
  await show(project());
  // A quick second press while the analysis runs does nothing.
  await s.run(() => {
    const b = [...window.__p.box.querySelectorAll('button')].find((x) => x.textContent === 'Find and speed up');
    b.click();
    const again = [...window.__p.box.querySelectorAll('button')].find((x) => /Looking|Find and/.test(x.textContent));
    again.click();
    return [again.textContent, again.disabled];
  });
  await waitFor(async () => (await status()).startsWith('Sped up'), 15000, 'the idle pass');
  assert.match(await status(), /^Sped up 1 stretch, eased in and out\. Saved \d+\.\d s\.$/);
  const slices = await slicesOf();
  assert.equal(slices.filter((x) => x[2] === 4).length, 1, JSON.stringify(slices));
  assert.equal(slices.filter((x) => x[4]).length, 16, 'two ramps of eight steps');
  assert.equal(await s.run(() => window.__p.state.S.history.length), 2);
});

test('a failed analysis only sets the status line', async () => {
  const p = project();
  p.media.durationMs = 'long';
  await show(p);
  await click('Find and speed up');
  await waitFor(async () => (await status()).startsWith('Could not'), 15000, 'the failure');
  assert.match(await status(), /^Could not analyse the recording: invalid args `project` for command `find_idle`/);
  assert.deepEqual(await slicesOf(), [[0, 10000, 1, false, false, null]]);
});

test('transitions at a cut and freeze frames', async () => {
  const p = project();
  p.scene.slices = [
    { ...p.scene.slices[0], id: 'a', sourceEndMs: 4000 },
    { ...p.scene.slices[0], id: 'b', sourceStartMs: 6000, sourceEndMs: 10000 },
  ];
  let texts = await show(p, { type: 'slice', id: 'b' });
  assert.ok(texts.includes('At the cut before “clip 2”.'));
  await click('Fade');
  texts = await s.run(() => [...window.__p.box.querySelectorAll('.name, .val')].map((e) => e.textContent));
  assert.ok(texts.includes('Length') && texts.includes('0.5 s'), JSON.stringify(texts));
  await s.run(() => {
    const input = window.__p.box.querySelector('input[aria-label="Length"]');
    input.value = '1.2';
    input.dispatchEvent(new Event('input'));
    return null;
  });
  assert.deepEqual(await s.run(() => window.__p.state.S.project.scene.slices[1].transition), { kind: 'fade', durationMs: 1200 });
  await click('None');
  assert.equal(await s.run(() => window.__p.state.S.project.scene.slices[1].transition), null);

  // Freeze 1 s into the second clip: the freeze frame becomes the selection.
  await show(p, null, 5000);
  await click('Freeze at playhead');
  assert.deepEqual(await slicesOf(), [[0, 4000, 1, false, false, null], [6000, 7000, 1, false, false, null], [7000, 7001.5, 0.001, true, false, null], [7000, 10000, 1, false, false, null]]);
  texts = await s.run(() => [...window.__p.box.querySelectorAll('.hint')].map((e) => e.textContent));
  assert.ok(texts.includes('At the cut before “freeze”.'), JSON.stringify(texts));
});
