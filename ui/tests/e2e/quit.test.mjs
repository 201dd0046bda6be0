// Quitting waits for the editors: one that holds its close back keeps the
// program running; once it lets go, the program ends.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { Driver, makeHome, waitFor, sleep } from './webdriver.mjs';
import { startWindowManager, startSessionBus, appPid, alive, gdbus, busNameOf } from './desktop.mjs';

let driver, s, stopWm, bus, recorder, editor, pid;

before(async () => {
  stopWm = await startWindowManager();
  bus = await startSessionBus();
  const home = makeHome();
  driver = await Driver.start({ ...home.env, DBUS_SESSION_BUS_ADDRESS: bus.address });
  s = await driver.session();
  recorder = await s.handle();
  pid = appPid(driver);
});

after(async () => {
  if (s) await s.close();
  if (driver) driver.stop();
  if (bus) bus.stop();
  if (stopWm) await stopWm();
});

const win = (cmd, label, args = {}) => s.invoke(`plugin:window|${cmd}`, { label, ...args });
const hasWindow = async (label) => (await s.invoke('plugin:window|get_all_windows')).includes(label);

async function inEditor(fn, ...args) {
  await s.switchTo(editor);
  try {
    return await s.run(fn, ...args);
  } finally {
    await s.switchTo(recorder);
  }
}

test('an editor that holds its close back keeps the program running', async () => {
  const known = await s.handles();
  await s.invoke('open_editor', { dir: '/tmp/kv quit/Unsaved.kestrelvane' });
  editor = await s.waitForNewHandle(known);
  // The folder holds no project: the editor page says so and installs no guard of its own.
  await s.switchTo(editor);
  await waitFor(async () => (await s.url()).includes('/editor.html') &&
    (await s.run(() => document.readyState)) === 'complete', 10000, 'the editor page');
  await s.switchTo(recorder);
  // The editor page asks the user, who cancels.
  await inEditor(async () => {
    window.__asked = 0;
    window.__veto = true;
    await window.__KV__.window.getCurrentWindow().onCloseRequested(async (e) => {
      window.__asked += 1;
      if (!window.__veto) return;
      e.preventDefault();
      await window.__KV__.core.invoke('cancel_quit');
    });
  });
  await s.invoke('show_area_frame', { rect: { x: 10, y: 10, width: 300, height: 200 } });

  assert.equal(await s.invoke('quit_app'), null);
  await waitFor(async () => (await inEditor(() => window.__asked)) === 1, 10000, 'the editor asked');
  await sleep(300);
  assert.ok(alive(pid));
  assert.equal((await s.invoke('plugin:window|get_all_windows')).filter((l) => l.startsWith('editor-')).length, 1);
  assert.equal(await win('is_visible', 'recorder'), false);
  assert.ok(!(await hasWindow('frame-border')), 'the area frame closes on quit');

  // The shell's exit request (SIGTERM) takes the same path.
  process.kill(pid, 'SIGTERM');
  await waitFor(async () => (await inEditor(() => window.__asked)) === 2, 10000, 'the editor asked again');
  await sleep(300);
  assert.ok(alive(pid));
  assert.equal((await s.invoke('plugin:window|get_all_windows')).filter((l) => l.startsWith('editor-')).length, 1);
});

test("the tray's Quit ends the program once the editor lets its window close, finishing the recording", async () => {
  await inEditor(() => { window.__veto = false; });
  const { dir } = await s.invoke('start_recording',
    { args: { mode: 'display', systemAudio: false, microphone: false, fps: 30 } });
  await sleep(1200);
  const path = '/org/ayatana/NotificationItem/tray/Menu';
  const name = await busNameOf(bus.address, pid, path, 'com.canonical.dbusmenu');
  const layout = gdbus(bus.address, name, path, 'com.canonical.dbusmenu.GetLayout', '0', '--', '-1', '[]');
  const quitId = /\((\d+), \{[^}]*'label': <'Quit Kestrelvane'>/.exec(layout)[1];
  gdbus(bus.address, name, path, 'com.canonical.dbusmenu.Event', quitId, 'clicked', '<0>', '0');
  await waitFor(async () => !alive(pid), 15000, 'the program to end');
  // The take was finished before the exit: a playable video and its input log.
  const probe = execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'format=duration', '-of', 'csv=p=0',
    join(dir, 'screen.mp4')], { encoding: 'utf8' });
  assert.ok(Number(probe) > 0.5, probe);
  assert.ok(existsSync(join(dir, 'input.json')));
});
