// WebKit's own context menu (Reload, Inspect Element) is for development: the
// app as users start it shows none. Runs the app directly, without automation.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { makeHome, waitFor, sleep } from './webdriver.mjs';
import { x } from './desktop.mjs';

function tryX(cmd, ...args) {
  try {
    return x(cmd, ...args);
  } catch (e) {
    return '';
  }
}

/** Starts the app as a user would, with `env` added; answers a stop function. */
async function startApp(env) {
  const home = makeHome('kv-menu-');
  const app = spawn(process.env.KV_APP, [], { stdio: 'ignore', env: { ...process.env, ...home.env, ...env } });
  await waitFor(async () => {
    for (const id of tryX('xdotool', 'search', '--name', '^Kestrelvane$').trim().split('\n').filter(Boolean))
      if (/"recorder"/.test(tryX('xprop', '-id', id, 'WM_WINDOW_ROLE')) && /IsViewable/.test(tryX('xwininfo', '-id', id)))
        return true;
    return false;
  }, 30000, 'the recorder bar');
  return async () => {
    app.kill('SIGKILL');
    await waitFor(async () => app.exitCode !== null || app.signalCode !== null, 10000, 'the app to end');
  };
}

/** True while a pop-up menu window is shown on the screen. */
function popupMenuShown() {
  const ids = tryX('xwininfo', '-root', '-children').match(/^\s+(0x[0-9a-f]+) /gm) || [];
  return ids.some((id) => /POPUP_MENU/.test(tryX('xprop', '-id', id.trim(), '_NET_WM_WINDOW_TYPE')) &&
    /IsViewable/.test(tryX('xwininfo', '-id', id.trim())));
}

// A right click on the recorder bar (centred 90 above the bottom of 1920x1080).
function rightClickBar() {
  x('xdotool', 'mousemove', '960', '950');
  x('xdotool', 'click', '3');
}

test('a right click shows no WebKit menu outside development', async () => {
  // In development the menu shows: this also tells how long it takes here.
  let stop = await startApp({ KV_DEV: '1' });
  let took;
  try {
    const start = Date.now();
    rightClickBar();
    await waitFor(async () => popupMenuShown(), 30000, 'the development menu');
    took = Date.now() - start;
    x('xdotool', 'key', 'Escape');
  } finally {
    await stop();
  }

  stop = await startApp({ KV_DEV: '' });
  try {
    rightClickBar();
    // Watch well past the time the menu took to show above.
    const until = Date.now() + Math.max(3000, 10 * took);
    while (Date.now() < until) {
      assert.equal(popupMenuShown(), false, 'a context menu appeared');
      await sleep(100);
    }
  } finally {
    await stop();
  }
});
