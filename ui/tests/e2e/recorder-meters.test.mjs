// The bar's level meters in the real app with the real devices of the test's
// own sound server (WebKit's mock devices off): the microphone meter follows a
// microphone (a source that hears a tone played on a null output), the system
// meter what plays on the default output; both fall when the sound stops.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { Driver, makeHome, waitFor } from './webdriver.mjs';
import { startWindowManager, startSoundServer } from './desktop.mjs';
import { openMenu, pickItem } from './barmenu.mjs';

// A meter shows −60 dBFS and below as empty and 0 dBFS as full; a tone at
// about −6 dBFS shows near 90 %.
const LOUD = 50;
const QUIET = 10;

let driver, s, home, stopWm, sound;

const pactl = (...args) => execFileSync('pactl', args, { env: { ...process.env, ...sound.env }, encoding: 'utf8' }).trim();

before(async () => {
  stopWm = await startWindowManager();
  sound = await startSoundServer();
  // A microphone as the desktop shows one: a source (remapped from a null
  // output's monitor, so a tone played there is what it hears).
  pactl('load-module', 'module-null-sink', 'sink_name=kvmic', 'rate=48000');
  pactl('load-module', 'module-remap-source', 'master=kvmic.monitor', 'source_name=kvmicsrc',
    'source_properties=device.description=KV-Microphone');
  home = makeHome();
  driver = await Driver.start({ ...home.env, ...sound.env, KV_MOCK_MEDIA: '0' });
  s = await driver.session();
  await waitFor(async () => (await s.url()).endsWith('/recorder.html'), 10000, 'recorder page');
  await waitFor(async () => s.run(() => document.getElementById('quality-label').textContent !== ''), 10000, 'first render');
});

after(async () => {
  if (s) await s.close();
  if (driver) driver.stop();
  if (sound) await sound.stop();
  if (stopWm) await stopWm();
});

/** Opens an option's menu and picks the first item whose label matches. */
async function pick(button, pattern) {
  const label = (await openMenu(s, button)).find((l) => pattern.test(l));
  assert.ok(label, `no item ${pattern}`);
  await pickItem(s, label);
}

/** How full each meter is drawn, in percent of its track (as laid out, not as asked). */
const meters = () => s.run(() => {
  const drawn = (id) => {
    const fill = document.getElementById(id);
    const track = fill.parentElement.getBoundingClientRect().width;
    return track > 0 ? (100 * fill.getBoundingClientRect().width) / track : 0;
  };
  return { mic: drawn('mic-meter'), sys: drawn('sys-meter') };
});

/** Waits until the meter holds `ok` on every reading for a second. */
async function meterHolds(which, ok, what) {
  let since = null;
  let last;
  await waitFor(async () => {
    last = (await meters())[which];
    if (!ok(last)) {
      since = null;
      return false;
    }
    since ??= Date.now();
    return Date.now() - since >= 1000;
  }, 15000, `${which} meter ${what}`).catch((e) => {
    throw new Error(`${e.message}; last ${last}%`);
  });
}

test('the microphone and system meters follow the sound and fall when it stops', async () => {
  await pick('#opt-mic', /^KV-Microphone$/);
  await pick('#opt-sys', /^System audio$/);
  await meterHolds('mic', (v) => v < QUIET, 'quiet before the tone');
  await meterHolds('sys', (v) => v < QUIET, 'quiet before the tone');

  const micTone = pactl('load-module', 'module-sine', 'sink=kvmic', 'frequency=440');
  await meterHolds('mic', (v) => v > LOUD, 'up with the microphone\'s tone');
  assert.ok((await meters()).sys < QUIET, 'the system meter stays down while only the microphone sounds');
  const sysTone = pactl('load-module', 'module-sine', 'sink=kvtest', 'frequency=660');
  await meterHolds('sys', (v) => v > LOUD, 'up with what plays');

  pactl('unload-module', micTone);
  pactl('unload-module', sysTone);
  await meterHolds('mic', (v) => v < QUIET, 'down in silence');
  await meterHolds('sys', (v) => v < QUIET, 'down in silence');
});
