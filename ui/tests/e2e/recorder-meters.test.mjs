// The bar's level meters in the real app with the real devices of the test's
// own sound server (WebKit's mock devices off): the microphone meter follows a
// microphone (a source that hears a tone played on a null output), the system
// meter what plays on the default output; both fall when the sound stops.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { Driver, makeHome, waitFor, sleep } from './webdriver.mjs';
import { startWindowManager, startSoundServer } from './desktop.mjs';

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
// A meter shows −60 dBFS and below as empty and 0 dBFS as full; a tone at
// about −6 dBFS shows near 90 %.
const LOUD = 50;
const QUIET = 10;

let driver, s, home, stopWm, sound, bar;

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
  bar = await s.handle();
  await waitFor(async () => (await s.url()).endsWith('/recorder.html'), 10000, 'recorder page');
  await waitFor(async () => s.run(() => document.getElementById('quality-label').textContent !== ''), 10000, 'first render');
});

after(async () => {
  if (s) await s.close();
  if (driver) driver.stop();
  if (sound) await sound.stop();
  if (stopWm) await stopWm();
});

const win = (cmd, label, args = {}) => s.invoke(`plugin:window|${cmd}`, { label, ...args });

async function click(css) {
  const r = await s.call('POST', '/element', { using: 'css selector', value: css });
  await s.call('POST', `/element/${r[ELEMENT]}/click`, {});
}

async function onMenu(fn) {
  try {
    const h = await waitFor(async () => {
      for (const x of await s.handles()) {
        await s.switchTo(x);
        if ((await s.url()).includes('/menu.html')) return x;
      }
      return null;
    }, 10000, 'the menu page');
    await s.switchTo(h);
    return await fn();
  } finally {
    await s.switchTo(bar);
  }
}

/** Opens an option's menu and picks the first item whose label matches. */
async function pick(button, pattern) {
  await sleep(400); // a menu button is held back for a moment after its menu closed
  await click(button);
  await waitFor(async () => win('is_visible', 'menu'), 10000, 'the menu');
  const n = await onMenu(() => s.run((src) => [...document.getElementById('card').children]
    .findIndex((el) => el.classList.contains('item') && new RegExp(src).test(el.querySelector('.label').textContent)),
  pattern.source));
  assert.ok(n >= 0, `no item ${pattern}`);
  await onMenu(() => click(`#card > :nth-child(${n + 1})`));
  await waitFor(async () => !(await win('is_visible', 'menu')), 10000, 'the menu hidden');
}

const meters = () => s.run(() => ({
  mic: parseFloat(document.getElementById('mic-meter').style.width) || 0,
  sys: parseFloat(document.getElementById('sys-meter').style.width) || 0,
}));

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
