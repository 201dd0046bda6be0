// Auto captions in an app that finds no speech-engine module for its
// processor (the test-only setting KV_TEST_WHISPER_CPU names one that does not
// exist): the click answers a clear alert, and the editor window lives on with
// its unsaved edits and can still be worked with.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { makeHome, waitFor } from './webdriver.mjs';
import { makeProject } from './fixture-project.mjs';
import { installRandomModel, startOnCaptions } from './captions-app.mjs';

let driver, s, home, fx, stopWm;

before(async () => {
  home = makeHome();
  fx = makeProject(home.dir, { name: 'No engine', seconds: 2, mic: true });
  installRandomModel(home.env.XDG_DATA_HOME, 'ggml-small.en.bin');
  ({ driver, s, stopWm } = await startOnCaptions({ ...home.env, KV_TEST_WHISPER_CPU: 'none' }, fx.dir));
});

after(async () => {
  if (s) await s.close();
  if (driver) driver.stop();
  if (stopWm) await stopWm();
});

const page = () => s.run(async () => {
  const { S } = await import('/js/editor/state.js');
  const { whisper } = await import('/js/editor/panels/captions.js');
  return { captions: (S.project.scene.subtitles || []).map((c) => c.text), dirty: S.dirty, busy: whisper.busy };
});

async function button(text) {
  const el = await s.call('POST', '/element', { using: 'xpath', value: `//div[@id="panel"]//button[normalize-space(.)="${text}"]` });
  return Object.values(el)[0];
}

test('without an engine for the processor, captions fail with an alert and the editor keeps its edits', async () => {
  // An unsaved edit first: a caption typed by hand.
  await s.call('POST', `/element/${await button('Add caption')}/click`, {});
  await waitFor(async () => (await page()).captions.length === 1, 5000, 'the added caption');

  await s.call('POST', `/element/${await button('Generate captions')}/click`, {});
  const alert = await waitFor(async () => {
    try {
      return await s.call('GET', '/alert/text');
    } catch (e) {
      return null;
    }
  }, 60000, 'the failure alert');
  assert.match(alert, /^Caption generation failed: transcription is not available: the speech engine's processor module \(libggml-cpu-none\.so\) is missing from \//);
  await s.call('POST', '/alert/accept', {});

  // The same window goes on: idle again, the edit kept, and the panel still works.
  await waitFor(async () => !(await page()).busy, 10000, 'the panel to be idle');
  let now = await page();
  assert.equal(now.dirty, true);
  assert.equal(now.captions.length, 1);
  await s.call('POST', `/element/${await button('Add caption')}/click`, {});
  await waitFor(async () => (await page()).captions.length === 2, 5000, 'a second caption');
  now = await page();
  assert.equal(now.dirty, true);
});
