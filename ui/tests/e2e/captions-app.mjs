// The app started for the Captions tests: a window manager, the app (through
// WebKitWebDriver) with `env`, the editor of the project in `dir`, and its
// side panel on the Captions tab.
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Driver, waitFor } from './webdriver.mjs';
import { startWindowManager } from './desktop.mjs';

const ROOT = join(dirname(fileURLToPath(import.meta.url)), '../../..');

/** Writes a random-weight speech model under `file` into the models folder of the data folder `dataHome`. */
export function installRandomModel(dataHome, file) {
  const models = join(dataHome, 'app.kestrelvane', 'models');
  mkdirSync(models, { recursive: true });
  execFileSync('python3', [join(ROOT, 'app/tests/whisper/make_random_model.py'), join(models, file)]);
}

/** Answers {driver, s, stopWm}; the session `s` is switched to the editor window. */
export async function startOnCaptions(env, dir) {
  const stopWm = await startWindowManager();
  const driver = await Driver.start(env);
  const s = await driver.session();
  const known = await s.handles();
  await s.invoke('open_editor', { dir });
  const h = await s.waitForNewHandle(known);
  await s.switchTo(h);
  await waitFor(async () => s.run(async () => {
    const { S } = await import('/js/editor/state.js');
    return !!S.track && document.getElementById('prep').hidden;
  }), 30000, 'the editor to be ready');
  // The side panel shows the Captions tab, picked on the rail.
  await s.run(() => document.querySelector('#rail [data-tab="captions"]').click());
  await waitFor(async () => s.run(() => !!document.querySelector('#rail .on[data-tab="captions"]')), 10000, 'the Captions tab');
  return { driver, s, stopWm };
}
