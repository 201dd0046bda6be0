// The Captions panel in the real app on a recorded project with speech: auto
// captions from the microphone with a random-weight model through the real
// transcription command (progress shown, captions placed and drawn), an SRT
// file imported through the file dialog, a caption edited, and the captions
// exported through the save dialog to an SRT file whose bytes are checked.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { makeHome, waitFor, sleep } from './webdriver.mjs';
import { x } from './desktop.mjs';
import { makeProject } from './fixture-project.mjs';
import { installRandomModel, startOnCaptions } from './captions-app.mjs';

const SHOTS = process.env.KV_SHOTS;  // a folder: save screenshots of the main states there

let driver, s, home, fx, stopWm;

before(async () => {
  home = makeHome();
  fx = makeProject(home.dir, { name: 'Talk: intro', seconds: 3, mic: true });
  installRandomModel(home.env.XDG_DATA_HOME, 'ggml-tiny.en.bin');
  ({ driver, s, stopWm } = await startOnCaptions(home.env, fx.dir));
});

after(async () => {
  if (s) await s.close();
  if (driver) driver.stop();
  if (stopWm) await stopWm();
});

async function shot(name) {
  if (!SHOTS) return;
  await s.run(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const png = await s.screenshot();
  mkdirSync(SHOTS, { recursive: true });
  writeFileSync(join(SHOTS, `captions-${name}.png`), Buffer.from(png, 'base64'));
}

const page = () => s.run(async () => {
  const { S } = await import('/js/editor/state.js');
  const { whisper } = await import('/js/editor/panels/captions.js');
  return {
    captions: S.project.scene.subtitles, style: S.project.config.subtitles, history: S.history.length,
    dirty: S.dirty, playing: S.playing, busy: whisper.busy, selected: S.selected,
  };
});

async function find(xpath) {
  const el = await s.call('POST', '/element', { using: 'xpath', value: xpath });
  return Object.values(el)[0];
}
const button = (text) => find(`//div[@id="panel"]//button[normalize-space(.)="${text}"]`);
const click = async (id) => s.call('POST', `/element/${id}/click`, {});
const panelText = () => s.run(() => document.getElementById('panel').textContent);

/** Answers a GTK file dialog titled `title` with `path`, typed as a person would. */
async function answerFileDialog(title, path) {
  const win = await waitFor(async () => {
    try {
      return x('xdotool', 'search', '--onlyvisible', '--name', `^${title}$`).trim().split('\n')[0];
    } catch (e) {
      return '';
    }
  }, 15000, `the ${title} dialog`);
  x('xdotool', 'windowactivate', '--sync', win);
  await sleep(500);  // the dialog takes keys once its entry is drawn
  // Open: Ctrl+L shows the location entry. Save: the name entry has the focus.
  if (title === 'Open') x('xdotool', 'key', '--clearmodifiers', 'ctrl+l');
  await sleep(150);
  x('xdotool', 'key', '--clearmodifiers', 'ctrl+a');
  x('xdotool', 'type', '--delay', '10', path);
  await sleep(300);
  x('xdotool', 'key', '--clearmodifiers', 'Return');
}

/** White or yellow (the spoken word) pixels in the caption band (70-90 % of the height) of the preview. */
const captionInk = () => s.run(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => {
  const c = document.getElementById('preview');
  const d = c.getContext('2d').getImageData(0, Math.floor(c.height * 0.7), c.width, Math.floor(c.height * 0.2)).data;
  let n = 0;
  for (let i = 0; i < d.length; i += 4) if (d[i] > 220 && d[i + 1] > 200) n++;
  resolve(n);
}))));

const seek = (t) => s.run(async (ms) => {
  const { hooks } = await import('/js/editor/state.js');
  hooks.seek(ms);
}, t);

/** Presses keys (WebDriver key values) in order, then releases everything. */
async function press(...seq) {
  const actions = [];
  for (const k of seq) actions.push({ type: 'keyDown', value: k });
  for (const k of [...seq].reverse()) actions.push({ type: 'keyUp', value: k });
  await s.call('POST', '/actions', { actions: [{ type: 'key', id: 'kb', actions }] });
}
const CTRL = '\uE009';
const SHIFT = '\uE008';

const chooseModel = async (id) => click(await find(`//div[@id="panel"]//select/option[@value="${id}"]`));

test('the model choice decides whether a language is asked', async () => {
  const text = await panelText();
  for (const t of ['Captions', 'Auto captions', 'Model', 'Generate captions', 'whisper.cpp', 'MIT licence', 'Add caption',
    'Import SRT…', 'Export SRT…', 'Style', 'Preset', 'Stroke width', 'Box behind text']) assert.ok(text.includes(t), t);
  assert.ok(!/⌘|macOS|Mac\b|Finder|Retina/.test(text), text);
  assert.ok(!text.includes('Language'), 'small.en is English-only');
  await shot('idle');
  if (SHOTS) {
    await s.run(() => { const p = document.getElementById('panel'); p.scrollTop = p.scrollHeight; });
    await shot('style');
    await s.run(() => { document.getElementById('panel').scrollTop = 0; });
  }

  await chooseModel('base');
  await waitFor(async () => (await panelText()).includes('Language'), 5000, 'the language choice');
  await click(await button('German'));
  await chooseModel('tiny.en');
  await waitFor(async () => !(await panelText()).includes('Language'), 5000, 'the language choice to go');
  await chooseModel('base');
  await waitFor(async () => (await panelText()).includes('Language'), 5000, 'the language choice');
  const lang = await s.run(async () => (await import('/js/editor/panels/captions.js')).whisper.language);
  assert.equal(lang, 'de');
  const on = await s.run(() => document.querySelector('#panel .seg button.on').textContent);
  assert.equal(on, 'German');
  assert.equal((await page()).history, 0, 'choosing a model or language is no edit');
  await chooseModel('tiny.en');
});

test('auto captions: progress while working, then word-timed captions of the take, drawn and undoable', async () => {
  await s.run(async () => {
    const { listen } = await import('/js/bridge.js');
    window.__seen = [];
    window.__unlisten = await listen('whisper-progress', (e) => window.__seen.push(e.payload));
  });
  const before = await page();
  await click(await button('Generate captions'));
  // While it works the button says so and the status line shows the stage.
  const status = await waitFor(async () => s.run(() => {
    const b = [...document.querySelectorAll('#panel button')].find((x) => x.textContent === 'Working…');
    const line = document.getElementById('whisper-status');
    return b && b.disabled && line ? line.textContent : null;
  }), 10000, 'the working state');
  assert.ok(status.length > 0);
  await shot('busy');
  await waitFor(async () => !(await page()).busy, 120000, 'the transcription');

  const after = await page();
  const seen = await s.run(() => { window.__unlisten(); return window.__seen; });
  const stages = seen.map((p) => p.stage).filter((st, i, a) => i === 0 || a[i - 1] !== st);
  assert.deepEqual(stages, ['audio', 'model', 'transcribe', 'done'], JSON.stringify(seen));
  assert.ok(after.captions.length > 0, 'captions were placed');
  for (const c of after.captions) {
    assert.equal(c.wordStarts.length, c.text.split(' ').length, c.text);
    assert.equal(c.wordStarts[0], c.sourceStartMs);
    assert.ok(c.sourceEndMs > c.sourceStartMs);
  }
  assert.equal(after.style.style, 'tiktok', 'the first captions bring the TikTok look');
  assert.equal(after.history, before.history + 1);
  assert.equal(after.dirty, true);
  const text = await panelText();
  assert.ok(text.includes(after.captions.length === 1 ? '1 caption' : `${after.captions.length} captions`), text);
  assert.ok(!text.includes('Working…'));
  await shot('generated');

  // The preview draws the first caption (past its pop-in); undo takes it away again, redo brings it back.
  const first = after.captions[0];
  const at = Math.min(first.sourceStartMs + Math.min(400, (first.sourceEndMs - first.sourceStartMs) / 2), 2900);
  await seek(at);
  await sleep(300);
  const withCaption = await captionInk();
  await press(CTRL, 'z');
  await waitFor(async () => (await page()).captions.length === 0, 5000, 'undo');
  await seek(at + 1);
  await sleep(300);
  const without = await captionInk();
  assert.ok(withCaption > without + 200, `caption pixels ${withCaption} vs ${without}`);
  await press(CTRL, SHIFT, 'z');
  await waitFor(async () => (await page()).captions.length === after.captions.length, 5000, 'redo');
});

test('import an SRT file, edit a caption, export the captions as SRT', async () => {
  const subs = join(home.dir, 'subtitles folder #1');
  mkdirSync(subs, { recursive: true });
  const srt = join(subs, 'talk.srt');
  writeFileSync(srt, '\uFEFF1\r\n00:00:00,500 --> 00:00:01,200\r\nFirst line\r\n\r\n2\r\n00:00:02,000 --> 00:00:02,050\r\n<i>Second</i>\r\n');
  const before = await page();
  await click(await button('Import SRT…'));
  await answerFileDialog('Open', srt);
  await waitFor(async () => (await page()).captions.length === before.captions.length + 2, 15000, 'the import');
  let now = await page();
  const imported = now.captions.slice(-2).map(({ text, sourceStartMs, sourceEndMs, wordStarts }) =>
    ({ text, sourceStartMs, sourceEndMs, wordStarts }));
  assert.deepEqual(imported, [
    { text: 'First line', sourceStartMs: 500, sourceEndMs: 1200, wordStarts: undefined },
    { text: 'Second', sourceStartMs: 2000, sourceEndMs: 2200, wordStarts: undefined },
  ]);
  assert.equal(now.history, before.history + 1);
  assert.deepEqual(now.style, before.style, 'an import leaves the look alone');

  // Select it from the list and type: one undo step, and Space types a space instead of playing.
  await click(await find('//div[@id="panel"]//button[contains(@class,"note-row")][contains(., "First line")]'));
  const area = await waitFor(async () => {
    try {
      return await find('//div[@id="panel"]//textarea');
    } catch (e) {
      return null;
    }
  }, 5000, 'the caption text field');
  assert.ok((await panelText()).includes('Selected caption'));
  await shot('selected');
  await click(area);
  // Keys of one field less than the grouping interval apart make one step.
  // The driver's keys reach a busy page farther apart than a typist's, so
  // the page's edit clock reads them as typed at ten keys a second.
  await s.run(async () => {
    const { clock } = await import('/js/editor/history.js');
    let t = clock.now();
    window.__kvRealClock = clock.now;
    clock.now = () => (t += 100);
  });
  try {
    await s.call('POST', `/element/${area}/value`, { text: ' and more' });
    await waitFor(async () => (await page()).captions.some((c) => c.text === 'First line and more'), 5000, 'the edit');
    // The block on the timeline follows the text once typing pauses, without a rebuild of the tracks.
    await waitFor(async () => s.run(() => [...document.querySelectorAll('#trackCaptions .block .lbl')]
      .some((l) => l.textContent === 'First line and more')), 5000, 'the caption block relabelled');
  } finally {
    await s.run(async () => {
      const { clock } = await import('/js/editor/history.js');
      clock.now = window.__kvRealClock;
    });
  }
  now = await page();
  assert.equal(now.playing, false);
  assert.equal(now.history, before.history + 2);

  // Export: every caption that shows in the output, in order, as SRT bytes.
  const out = join(subs, 'export.srt');
  await click(await button('Export SRT…'));
  await answerFileDialog('Save', out);
  const { captions, slices } = await s.run(async () => {
    const { S } = await import('/js/editor/state.js');
    return { captions: S.project.scene.subtitles, slices: S.project.scene.slices };
  });
  assert.equal(slices.length, 1);
  const clip = slices[0];
  const shown = (t) => t >= clip.sourceStartMs && t <= clip.sourceEndMs;
  const stamp = (ms) => {
    const t = Math.max(0, Math.round(ms));
    const p = (n, w = 2) => String(n).padStart(w, '0');
    return `${p(Math.floor(t / 3600000))}:${p(Math.floor(t / 60000) % 60)}:${p(Math.floor(t / 1000) % 60)},${p(t % 1000, 3)}`;
  };
  const items = captions.filter((c) => shown(c.sourceStartMs) && shown(c.sourceEndMs) && c.text.trim())
    .map((c) => ({ start: c.sourceStartMs - clip.sourceStartMs, end: c.sourceEndMs - clip.sourceStartMs, text: c.text }))
    .sort((a, b) => a.start - b.start);
  assert.ok(items.length >= 2);
  const want = items.map((it, i) => `${i + 1}\n${stamp(it.start)} --> ${stamp(it.end)}\n${it.text}\n`).join('\n');
  await waitFor(async () => existsSync(out) && readFileSync(out, 'utf8') === want, 15000, 'the exported file');
  assert.ok(want.includes('First line and more'));
});

test('a long list shows its first 60 rows; a style naming no preset is repaired without an edit', async () => {
  const r = await s.run(async () => {
    const { S, hooks } = await import('/js/editor/state.js');
    const history = S.history.length;
    S.selected = null;
    S.project.scene.subtitles = Array.from({ length: 75 }, (_, i) => ({
      id: `c${i}`, text: `Caption number ${i}`, sourceStartMs: i * 30, sourceEndMs: i * 30 + 20,
    }));
    S.project.config.subtitles.style = 'karaoke';
    hooks.renderPanel();
    const rows = [...document.querySelectorAll('#panel button.note-row')].map((b) => b.textContent);
    const headings = [...document.querySelectorAll('#panel h3')].map((h) => h.textContent);
    return { rows, headings, style: S.project.config.subtitles.style, size: S.project.config.subtitles.size,
      steps: S.history.length - history };
  });
  assert.equal(r.rows.length, 60);
  assert.equal(r.rows[0], '0:00.0  Caption number 0');
  assert.ok(r.headings.includes('75 captions'), r.headings.join('|'));
  assert.deepEqual([r.style, r.size, r.steps], ['tiktok', 70, 0]);
});
