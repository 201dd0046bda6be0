// The recorder bar in the real app under Xvfb: its first render, its menus in
// the menu window, the area picker and border, and whole takes with the mock
// camera and microphone, stopped by button and by Ctrl+Shift+2. The mock
// microphone has no source of the sound server behind it: a take records the
// server's default input instead, the null output's monitor.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Driver, makeHome, PageError, waitFor, sleep } from './webdriver.mjs';
import { startWindowManager, startSoundServer, openTestWindow, setCardinal, key, x, viewableWindow } from './desktop.mjs';

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
const SHOTS = process.env.KV_BUILD ? join(process.env.KV_BUILD, 'screenshots') : null;

let driver, s, home, stopWm, sound, bar, barUrl;
const opened = [];

before(async () => {
  stopWm = await startWindowManager();
  sound = await startSoundServer();
  home = makeHome();
  driver = await Driver.start({ ...home.env, ...sound.env });
  s = await driver.session();
  bar = await s.handle();
  await waitFor(async () => (await s.url()).endsWith('/recorder.html'), 10000, 'recorder page');
  barUrl = await s.url();
  await waitFor(async () => s.run(() => document.getElementById('quality-label').textContent !== ''), 10000, 'first render');
});

after(async () => {
  for (const w of opened) w.close();
  if (s) await s.close();
  if (driver) driver.stop();
  if (sound) await sound.stop();
  if (stopWm) await stopWm();
});

const projectsDir = () => join(home.dir, 'Kestrelvane Projects');
const takes = () => (existsSync(projectsDir()) ? readdirSync(projectsDir()).filter((n) => n.endsWith('.kestrelvane')) : []);
const win = (cmd, label, args = {}) => s.invoke(`plugin:window|${cmd}`, { label, ...args });
const labels = async () => s.invoke('plugin:window|get_all_windows');

function editorLabel(dir) {
  let h = 5381n;
  for (const b of Buffer.from(dir, 'utf8')) h = ((h * 33n) & 0xffffffffffffffffn) ^ BigInt(b);
  return `editor-${h}`;
}

async function find(css) {
  const r = await s.call('POST', '/element', { using: 'css selector', value: css });
  return r[ELEMENT];
}

async function click(css) {
  await s.call('POST', `/element/${await find(css)}/click`, {});
}

/** The bar's look: which mode is active, the option texts, the phase classes. */
function look() {
  return s.run(() => {
    const $ = (id) => document.getElementById(id);
    return {
      mode: ['display', 'window', 'area'].find((m) => $(`mode-${m}`).classList.contains('active')),
      camera: $('camera-label').textContent,
      mic: $('mic-label').textContent,
      sys: $('sys-label').textContent,
      quality: $('quality-label').textContent,
      record: $('record').disabled ? 'disabled' : 'enabled',
      phase: document.body.classList.contains('countdown') ? 'countdown'
        : document.body.classList.contains('hud') ? 'hud' : 'idle',
      timer: $('timer').textContent,
      count: $('count').textContent,
      stop: $('stop').textContent,
      error: $('error').hidden ? '' : $('error').textContent,
      live: $('opt-camera').classList.contains('live'),
      listening: $('opt-mic').classList.contains('listening'),
      micLevel: parseFloat($('mic-meter').style.width) || 0,
    };
  });
}

/** The seconds a timer text such as "1:05" shows. */
const seconds = (text) => {
  const [m, sec] = text.split(':').map(Number);
  return m * 60 + sec;
};

/** Waits until the bar's look matches `want` in every key it names. */
async function waitLook(want, timeoutMs = 15000) {
  let last;
  try {
    await waitFor(async () => {
      last = await look();
      return Object.entries(want).every(([k, v]) => (typeof v === 'function' ? v(last[k]) : last[k] === v));
    }, timeoutMs, JSON.stringify(want, (k, v) => (typeof v === 'function' ? String(v) : v)));
  } catch (e) {
    throw new Error(`${e.message}; the bar shows ${JSON.stringify(last)}`);
  }
  return last;
}

async function frameOf(page) {
  for (const h of await s.handles()) {
    await s.switchTo(h);
    if ((await s.url()).includes(`/${page}`)) return h;
  }
  return null;
}

/** Runs fn with the session on the window showing `page`; comes back to the bar. */
async function onPage(page, fn) {
  try {
    const h = await waitFor(() => frameOf(page), 10000, page);
    await s.switchTo(h);
    return await fn();
  } finally {
    await s.switchTo(bar);
  }
}

/** Waits for the menu window to show; answers its rows as "✓ label | sub" and "# header". */
async function menuRows() {
  await waitFor(async () => win('is_visible', 'menu'), 10000, 'menu window shown');
  return onPage('menu.html', () => s.run(() => [...document.getElementById('card').children].map((el) =>
    (el.classList.contains('header') ? `# ${el.textContent}`
      : `${el.querySelector('.check').textContent || ' '} ${el.querySelector('.label').textContent}` +
        `${el.querySelector('.sub') ? ` | ${el.querySelector('.sub').textContent}` : ''}`))));
}

/** Clicks the menu item with that label, as a person would. */
async function pickItem(label) {
  await onPage('menu.html', async () => {
    const n = await s.run((l) => [...document.getElementById('card').children]
      .findIndex((el) => el.classList.contains('item') && el.querySelector('.label').textContent === l), label);
    if (n < 0) throw new Error(`no menu item ${label}`);
    await click(`#card > :nth-child(${n + 1})`);
  });
  await waitFor(async () => !(await win('is_visible', 'menu')), 10000, 'menu window hidden');
  lastClose = Date.now();
}

// The bar ignores its menu button for 350 ms after that menu closed (the
// dismissing click lands on it too); a person reopens later than that.
let lastClose = 0;
async function pressOption(button) {
  const wait = lastClose + 400 - Date.now();
  if (wait > 0) await sleep(wait);
  await click(button);
}

async function choose(button, label) {
  await pressOption(button);
  const rows = await menuRows();
  await pickItem(label);
  return rows;
}

function screenshotPage(name) {
  if (!SHOTS) return Promise.resolve();
  mkdirSync(SHOTS, { recursive: true });
  return s.run(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))))
    .then(() => s.screenshot())
    .then((png) => writeFileSync(join(SHOTS, `${name}.png`), Buffer.from(png, 'base64')));
}

/** The screen around the bar, with whatever windows lie over it (the menu). */
function screenshotScreen(name, crop) {
  if (!SHOTS) return;
  mkdirSync(SHOTS, { recursive: true });
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'x11grab', '-video_size', '1920x1080', '-i', process.env.DISPLAY,
    '-frames:v', '1', '-vf', `crop=${crop}`, join(SHOTS, `${name}.png`)]);
}

const probe = (file, entries) => JSON.parse(execFileSync('ffprobe', ['-v', 'error', '-show_entries', entries,
  '-of', 'json', file], { encoding: 'utf8' }));

/** Ends a take with the bar's Stop (or the shortcut) and answers its folder once the editor opened for it. */
async function finishTake(stop, before) {
  const known = new Set(await labels());
  await stop();
  const label = await waitFor(async () => (await labels()).find((l) => l.startsWith('editor-') && !known.has(l)),
    30000, 'the editor window');
  const fresh = takes().filter((n) => !before.includes(n));
  assert.equal(fresh.length, 1, JSON.stringify(fresh));
  const dir = join(projectsDir(), fresh[0]);
  assert.equal(label, editorLabel(dir), 'the editor opened for the new take');
  assert.equal(await win('is_visible', 'recorder'), false);
  // Hidden, the bar lets its camera and microphone go.
  await waitFor(async () => (await s.run(() => document.visibilityState)) === 'hidden', 10000, 'the bar hidden');
  await waitLook({ live: false, listening: false });
  await win('destroy', label);
  await waitFor(async () => win('is_visible', 'recorder'), 10000, 'the bar back');
  await waitLook({ phase: 'idle', timer: '0:00' });
  // Back at its full size where it was: bottom-centred on the display.
  const rect = async () => {
    const [p, z] = [await win('outer_position', 'recorder'), await win('outer_size', 'recorder')];
    return { x: p.x, y: p.y, width: z.width, height: z.height };
  };
  try {
    await waitFor(async () => JSON.stringify(await rect()) === JSON.stringify({ x: 410, y: 914, width: 1100, height: 76 }),
      10000, 'the bar in its place');
  } catch (e) {
    throw new Error(`${e.message}: ${JSON.stringify(await rect())}`);
  }
  return dir;
}

test('the first render follows the defaults, then the stored preferences', async () => {
  const first = await look();
  assert.deepEqual(first, {
    mode: 'display', camera: 'No camera', mic: 'No microphone', sys: 'No system audio', quality: '2560 · 30 fps',
    record: 'enabled', phase: 'idle', timer: '0:00', count: '', stop: 'Stop', error: '', live: false,
    listening: false, micLevel: 0,
  });
  assert.deepEqual(await win('outer_size', 'recorder'), { width: 1100, height: 76 });
  await screenshotPage('recorder-idle');

  await s.run(() => localStorage.setItem('kv-recorder', JSON.stringify({
    mode: 'window', camera: false, cameraId: null, cameraLabel: '', mic: true, micId: null,
    micName: 'Mock audio device 2', micBtOk: false, sys: false, resolution: 2000, fps: 60,
  })));
  await s.navigate(barUrl);
  const stored = await waitLook({ listening: true });
  assert.deepEqual([stored.mode, stored.mic, stored.quality, stored.camera, stored.sys],
    ['window', 'Mock audio device 2', '1080p · 60 fps', 'No camera', 'No system audio']);
  // The mock microphone's tone moves the meter.
  await waitLook({ micLevel: (v) => v > 0 });

  // Unreadable preferences give the defaults.
  await s.run(() => localStorage.setItem('kv-recorder', '{"mode":'));
  await s.navigate(barUrl);
  await waitLook({ mode: 'display', mic: 'No microphone', quality: '2560 · 30 fps', listening: false });
});

test('a reloaded page hears each event once', async () => {
  const count = () => s.run(async () => {
    window.__heard = 0;
    await window.__KV__.event.listen('kv-test-ping', () => { window.__heard += 1; });
    await window.__KV__.event.emit('kv-test-ping', null);
    await new Promise((r) => setTimeout(r, 300));
    return window.__heard;
  });
  assert.equal(await count(), 1);
  await s.navigate(barUrl);
  assert.equal(await count(), 1);
});

test('each menu opens in the menu window and its pick reaches the bar', async () => {
  assert.deepEqual(await choose('#opt-quality', '1080p class · 1920 px'), [
    '# Resolution', '  Native | 1920 × 1080', '✓ 2560 px | 2560 × 1440', '  1080p class · 1920 px | 1920 × 1080',
    '  1600 px | 1600 × 900', '  720p class · 1280 px | 1280 × 720',
    '# Frame rate', '✓ 30 fps | Lighter to record and edit', '  60 fps | Smoother motion, larger files',
  ]);
  await waitLook({ quality: '1080p · 30 fps' });
  await choose('#opt-quality', '60 fps');
  await waitLook({ quality: '1080p · 60 fps' });

  assert.deepEqual(await choose('#opt-sys', 'System audio'),
    ['# Device audio', '✓ Off', '  System audio | Everything your PC is playing (all apps)']);
  await waitLook({ sys: 'System audio' });

  const mics = await choose('#opt-mic', 'Mock audio device 1');
  assert.deepEqual(mics.slice(0, 3), ['# Microphone', '✓ No microphone', '  Mock audio device 1']);
  await waitLook({ mic: 'Mock audio device 1', listening: true });

  // The second camera, so the preview must follow a change of camera below.
  const cams = await choose('#opt-camera', 'Mock video device 2');
  assert.deepEqual(cams, ['# Camera', '✓ No camera', '  Mock video device 1', '  Mock video device 2']);
  await waitLook({ camera: 'Mock video device 2', live: true });
  assert.deepEqual((await choose('#opt-camera', 'Mock video device 1')).slice(1),
    ['  No camera', '  Mock video device 1', '✓ Mock video device 2']);
  await waitLook({ camera: 'Mock video device 1', live: true });
  const deviceOfPreview = () => s.run(() => {
    const v = document.getElementById('camvideo');
    return v.srcObject ? v.srcObject.getVideoTracks()[0].label : null;
  });
  await waitFor(async () => (await deviceOfPreview()) === 'Mock video device 1', 10000, 'the preview on the new camera');

  // The options come back after a reload from what was stored.
  await s.navigate(barUrl);
  await waitLook({ camera: 'Mock video device 1', mic: 'Mock audio device 1', sys: 'System audio',
    quality: '1080p · 60 fps', live: true, listening: true, record: 'enabled' });

  // A menu's own button closes it and does not open it again.
  await click('#opt-projects');
  const projects = await menuRows();
  assert.deepEqual(projects, ['# Recent Projects', '  No projects yet', '# Raw recordings folder',
    `  Open recordings folder | ${projectsDir()}`, '  Choose recordings folder…']);
  screenshotScreen('recorder-menu', '1120:520:400:470');
  await click('#opt-projects');
  await waitFor(async () => !(await win('is_visible', 'menu')), 10000, 'menu closed by its button');
  await sleep(500);
  assert.equal(await win('is_visible', 'menu'), false);

  // Escape in the menu window dismisses it.
  await click('#opt-sys');
  await menuRows();
  await onPage('menu.html', () => s.run(() => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))));
  await waitFor(async () => !(await win('is_visible', 'menu')), 10000, 'menu closed by Escape');
  await waitLook({ sys: 'System audio' });
});

test('Window lists the capturable windows; a title from disk reaches the page only as text', async () => {
  const w = await openTestWindow('<b>KV pick me</b>', '420x240+200+200');
  opened.push(w);
  setCardinal(w.xid, '_NET_WM_PID', w.pid);
  await click('#mode-window');
  const rows = await menuRows();
  assert.ok(rows.includes('  xmessage — <b>KV pick me</b> | ' + rows.find((r) => r.includes('KV pick me')).split(' | ')[1]),
    JSON.stringify(rows));
  assert.equal(await onPage('menu.html', () => s.run(() => document.querySelectorAll('#card b').length)), 0);
  await pickItem('xmessage — <b>KV pick me</b>');
  await waitLook({ mode: 'window' });
  // Display: one display, so no menu opens.
  await click('#mode-display');
  await waitLook({ mode: 'display' });
  await sleep(500);
  assert.equal(await win('is_visible', 'menu'), false);
});

/** Drags on the area picker with the real pointer. */
function drag(from, to) {
  x('xdotool', 'mousemove', String(from[0]), String(from[1]));
  x('xdotool', 'mousedown', '1');
  x('xdotool', 'mousemove', String((from[0] + to[0]) >> 1), String((from[1] + to[1]) >> 1));
  x('xdotool', 'mousemove', String(to[0]), String(to[1]));
  x('xdotool', 'mouseup', '1');
}

const frameQuery = async () => {
  const h = await waitFor(() => frameOf('frame.html'), 10000, 'area border');
  await s.switchTo(h);
  const q = await s.run(() => ({
    search: location.search,
    right: document.getElementById('right').getBoundingClientRect().width,
    top: document.getElementById('top').getBoundingClientRect().height,
  }));
  await s.switchTo(bar);
  return q;
};

test('Area opens the picker; a drag selects and shows the border; a click keeps the last area', async () => {
  const known = await s.handles();
  await click('#mode-area');
  await waitFor(async () => (await labels()).includes('area'), 10000, 'the picker');
  await waitFor(async () => (await s.handles()).some((h) => !known.includes(h)), 10000, 'the picker page');
  await onPage('area.html', () => waitFor(() => s.run(() => document.readyState === 'complete'), 10000, 'loaded'));
  await viewableWindow('Select area');
  drag([300, 200], [700, 500]);
  await waitFor(async () => !(await labels()).includes('area'), 10000, 'the picker closes');
  await waitLook({ mode: 'area' });
  // Without a compositor the border's window is only the outline, 3 px around the area.
  assert.deepEqual(await frameQuery(), { search: '?x=3&y=3&w=400&h=300', right: 3, top: 3 });

  // A plain click in the picker cancels; the kept area is framed again.
  await click('#mode-area');
  await waitFor(async () => (await labels()).includes('area') && !(await labels()).includes('frame-border'), 10000, 'picker');
  await onPage('area.html', () => waitFor(() => s.run(() => document.readyState === 'complete'), 10000, 'loaded'));
  await viewableWindow('Select area');
  drag([900, 600], [910, 620]);
  await waitFor(async () => !(await labels()).includes('area') && (await labels()).includes('frame-border'), 10000, 'frame back');
  assert.equal((await frameQuery()).search, '?x=3&y=3&w=400&h=300');
  assert.deepEqual({ ...(await win('outer_position', 'frame-border')), ...(await win('outer_size', 'frame-border')) },
    { x: 297, y: 197, width: 406, height: 306 });

  // Display takes the border away.
  await click('#mode-display');
  await waitFor(async () => !(await labels()).includes('frame-border'), 10000, 'frame gone');
  await waitLook({ mode: 'display' });
});

test('Record, countdown, recording, Stop: the take has screen, microphone and camera, and opens in the editor', async () => {
  const before = takes();
  // A tone on the output, which the default input (its monitor) hears.
  const wav = join(home.dir, 'tone.wav');
  execFileSync('sox', ['-n', '-r', '48000', '-c', '2', wav, 'synth', '20', 'sine', '440', 'vol', '0.1']);
  const tone = spawn('paplay', [wav], { env: { ...process.env, ...sound.env }, stdio: 'ignore' });
  await click('#record');
  const counting = await waitLook({ phase: 'countdown' }, 10000);
  assert.equal(counting.stop, 'Cancel');
  assert.ok(['3', '2', '1'].includes(counting.count), counting.count);
  // The bar asks for its countdown size as the countdown shows; the window follows a moment later.
  await waitFor(async () => (await win('outer_size', 'recorder')).width === 240, 3000, 'the countdown size');
  assert.deepEqual(await win('outer_size', 'recorder'), { width: 240, height: 60 });
  await waitLook({ phase: 'hud', stop: 'Stop' }, 15000);
  await waitFor(async () => (await win('outer_size', 'recorder')).width === 330, 10000, 'the recording size');
  // A slow poll can miss a second the timer shows: it counts on past it.
  await waitLook({ timer: (t) => seconds(t) >= 1 });
  await waitLook({ timer: (t) => seconds(t) >= 2 });
  await screenshotPage('recorder-recording');
  const dir = await finishTake(() => click('#stop'), before);
  tone.kill('SIGKILL');

  const files = readdirSync(dir);
  for (const f of ['screen.mp4', 'mic.m4a', 'camera.mp4', 'input.json', 'project.json']) assert.ok(files.includes(f), f);
  const screen = probe(join(dir, 'screen.mp4'), 'stream=codec_type,width,height:format=duration');
  assert.deepEqual(screen.streams.map((x) => x.codec_type).sort(), ['audio', 'video']);
  assert.equal(Math.max(...screen.streams.filter((x) => x.width).map((x) => x.width)), 1920);
  const mic = probe(join(dir, 'mic.m4a'), 'stream=codec_type,codec_name,channels:format=duration');
  assert.deepEqual(mic.streams.map((x) => [x.codec_type, x.codec_name, x.channels]), [['audio', 'aac', 2]]);
  assert.ok(Number(mic.format.duration) > 1, mic.format.duration);
  // The tone is in the file, four times louder and limited.
  const levels = spawnSync('ffmpeg', ['-hide_banner', '-i', join(dir, 'mic.m4a'), '-af', 'volumedetect', '-f', 'null', '-'],
    { encoding: 'utf8' }).stderr;
  const loudest = Number(/max_volume: (-?[\d.]+) dB/.exec(levels)[1]);
  assert.ok(loudest > -10 && loudest <= 0, levels);
  const cam = probe(join(dir, 'camera.mp4'), 'stream=codec_type,codec_name:format=duration');
  assert.deepEqual(cam.streams.map((x) => [x.codec_type, x.codec_name]), [['video', 'h264']]);
  assert.ok(Number(cam.format.duration) > 1, cam.format.duration);
  const media = JSON.parse(readFileSync(join(dir, 'project.json'), 'utf8')).media;
  assert.deepEqual([media.mic, media.camera, media.hasSystemAudio], ['mic.m4a', 'camera.mp4', true]);
  // The microphone starts at the first frame; the page's camera recorder after it, within the countdown's reach.
  assert.equal(media.micOffsetMs, 0);
  assert.ok(media.cameraOffsetMs <= 0 && media.cameraOffsetMs > -3000, `cameraOffsetMs ${media.cameraOffsetMs}`);
});

test('a stop during the countdown starts nothing', async () => {
  // The countdown lasts three seconds; driver round trips on a starved machine can take longer,
  // and a driver click aimed while the bar shrinks can miss the button. So the page itself presses
  // Cancel in the first frame that shows the countdown, and the test only reads what follows.
  const before = takes();
  await s.run(() => {
    window.__cancelPressed = new Promise((done) => {
      const pressWhenLaidOut = () => requestAnimationFrame(() => {
        const stop = document.getElementById('stop');
        if (!document.body.classList.contains('countdown') || stop.hidden) {
          pressWhenLaidOut();
          return;
        }
        stop.click();
        done(true);
      });
      pressWhenLaidOut();
    });
  });
  await click('#record');
  await s.run(() => window.__cancelPressed);
  await waitLook({ phase: 'idle' }, 5000);
  await waitFor(async () => (await win('outer_size', 'recorder')).width === 1100, 10000, 'the idle size');
  await sleep(3500);
  assert.equal((await look()).phase, 'idle');
  assert.deepEqual(takes(), before);
  await assert.rejects(s.invoke('stop_recording', { cameraStartedUnixMs: null }),
    (e) => e instanceof PageError && e.message === 'not recording');
});

test('a microphone that never answers shows as unavailable; Record goes on without it', async () => {
  await waitLook({ mic: 'Mock audio device 1', listening: true });
  // The web view's requests for sound can be made to go unanswered. The
  // prototype is patched: an expando on navigator.mediaDevices goes when the
  // engine collects that wrapper and makes a new one.
  await s.run(() => {
    const proto = MediaDevices.prototype;
    const ask = proto.getUserMedia;
    window.__kvSilent = false;
    proto.getUserMedia = function (c) {
      return window.__kvSilent && c && c.audio ? new Promise(() => {}) : ask.call(this, c);
    };
  });
  const unavailable = () => s.run(() => document.getElementById('opt-mic').classList.contains('unavailable'));
  const micLook = () => s.run(() => `${document.visibilityState} ${document.getElementById('opt-mic').className}`);
  await choose('#opt-mic', 'No microphone');
  await waitLook({ mic: 'No microphone', listening: false });
  // The microphone is listed, and once chosen it never answers.
  await pressOption('#opt-mic');
  await menuRows();
  await s.run(() => { window.__kvSilent = true; });
  await pickItem('Mock audio device 1');
  await waitFor(unavailable, 20000, 'the microphone marked unavailable');
  await waitLook({ record: 'enabled', mic: 'Mock audio device 1', listening: false });
  await screenshotPage('recorder-mic-unavailable');

  const before = takes();
  await click('#record');
  const recording = await waitLook({ phase: 'hud' }, 15000);
  assert.match(recording.error, /^Microphone unavailable \(Microphone timed out\)\./);
  // The note covers the bar until it is clicked away.
  await click('#error');
  await waitLook({ error: '' });
  const dir = await finishTake(() => click('#stop'), before);
  const files = readdirSync(dir);
  assert.ok(files.includes('camera.mp4') && !files.some((f) => f.startsWith('mic.')), JSON.stringify(files));

  // Chosen again once it answers, it is measured again.
  await waitFor(unavailable, 20000, 'still unavailable after the take').catch(async (e) => {
    throw new Error(`${e.message}: ${await micLook()}`);
  });
  await s.run(() => { window.__kvSilent = false; });
  await choose('#opt-mic', 'Mock audio device 1');
  await waitLook({ listening: true, micLevel: (v) => v > 0 });
  assert.equal(await unavailable(), false);
});

test('Ctrl+Shift+2 starts and stops a take of a dragged area', async () => {
  // No inputs this time: the take is the area's picture alone.
  await choose('#opt-camera', 'No camera');
  await choose('#opt-mic', 'No microphone');
  await choose('#opt-sys', 'Off');
  await click('#mode-area');
  await waitFor(async () => (await labels()).includes('area'), 10000, 'the picker');
  await onPage('area.html', () => waitFor(() => s.run(() => document.readyState === 'complete'), 10000, 'loaded'));
  await viewableWindow('Select area');
  drag([101, 101], [741, 581]);
  await waitFor(async () => (await labels()).includes('frame-border'), 10000, 'the area border');

  const before = takes();
  key('ctrl+shift+2');
  await waitLook({ phase: 'countdown' }, 10000);
  await waitLook({ phase: 'hud' }, 15000);
  await waitLook({ timer: (t) => seconds(t) >= 1 });
  const dir = await finishTake(() => key('ctrl+shift+2'), before);
  const files = readdirSync(dir);
  assert.ok(!files.some((f) => f.startsWith('mic.') || f.startsWith('camera.')), JSON.stringify(files));
  const screen = probe(join(dir, 'screen.mp4'), 'stream=codec_type,width,height');
  assert.deepEqual(screen.streams.map((x) => [x.codec_type, x.width, x.height]), [['video', 640, 480]]);
  // The border lies outside the area: the take does not show it.
  const rgb = execFileSync('ffmpeg', ['-v', 'error', '-ss', '0.5', '-i', join(dir, 'screen.mp4'), '-frames:v', '1',
    '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-'], { maxBuffer: 1 << 24 });
  let dashes = 0;
  for (let y = 0; y < 480; y++) {
    for (let x = 0; x < 640; x++) {
      if (x > 2 && x < 637 && y > 2 && y < 477) continue; // only the picture's edges
      const i = (y * 640 + x) * 3;
      if (Math.abs(rgb[i] - 124) < 40 && Math.abs(rgb[i + 1] - 196) < 40 && rgb[i + 2] > 215) dashes += 1;
    }
  }
  assert.equal(dashes, 0, 'pixels of the area border in the take');
  assert.ok(!(await labels()).includes('frame-border'), 'the border goes with the take');
});

test('a take of one window records that window', async () => {
  await click('#mode-window');
  await menuRows();
  await pickItem('xmessage — <b>KV pick me</b>');
  const source = (await s.invoke('list_sources')).windows.find((w) => w.title === '<b>KV pick me</b>');
  const before = takes();
  await click('#record');
  await waitLook({ phase: 'hud' }, 15000);
  await waitFor(async () => (await win('outer_size', 'recorder')).width === 290, 10000, 'the recording size');
  await waitLook({ timer: (t) => seconds(t) >= 1 });
  const dir = await finishTake(() => click('#stop'), before);
  const [video] = probe(join(dir, 'screen.mp4'), 'stream=width,height').streams;
  assert.ok(Math.abs(video.width - source.width) <= 2 && Math.abs(video.height - source.height) <= 2,
    `${JSON.stringify(video)} for ${JSON.stringify(source)}`);
});

test('Projects lists the takes, newest first, and opens the one picked', async () => {
  await pressOption('#opt-projects');
  const rows = await menuRows();
  const names = takes().sort().reverse().map((n) => n.replace(/\.kestrelvane$/, ''));
  assert.equal(names.length, 4); // the takes of the tests above
  assert.deepEqual(rows.slice(0, 1 + names.length).map((r) => r.split(' | ')[0].trim()), ['# Recent Projects', ...names]);
  assert.ok(rows.slice(1, 1 + names.length).every((r) => r.split(' | ')[1]), 'each take shows when it was saved');
  const known = new Set(await labels());
  await pickItem(names[1]);
  const label = await waitFor(async () => (await labels()).find((l) => l.startsWith('editor-') && !known.has(l)),
    10000, 'the editor window');
  assert.equal(label, editorLabel(join(projectsDir(), `${names[1]}.kestrelvane`)));
  assert.equal(await win('is_visible', 'recorder'), false);
  // The shortcut pressed over the editor brings the bar back for its countdown and take.
  const before = takes();
  key('ctrl+shift+2');
  await waitLook({ phase: (p) => p === 'countdown' || p === 'hud' }, 10000);
  await waitFor(async () => win('is_visible', 'recorder'), 5000, 'the bar shown for the countdown');
  await win('destroy', label);
  await waitLook({ phase: 'hud' }, 15000);
  await finishTake(() => key('ctrl+shift+2'), before);
});

test('the bar moves when dragged by its background, not by its buttons', async () => {
  const at = await win('outer_position', 'recorder');
  // Holds the button down and moves up-left in small steps until the bar
  // follows (the drag starts once the page's press reached the native side).
  const drag = async (px, py, steps) => {
    x('xdotool', 'mousemove', String(px), String(py));
    x('xdotool', 'mousedown', '1');
    let now = at;
    for (let i = 1; i <= steps; i++) {
      x('xdotool', 'mousemove', String(px - 6 * i), String(py - 10 * i));
      await sleep(100);
      now = await win('outer_position', 'recorder');
      if (now.x !== at.x || now.y !== at.y) break;
    }
    x('xdotool', 'mouseup', '1');
    return now;
  };
  const button = await s.run(() => document.getElementById('opt-quality').getBoundingClientRect().toJSON());
  assert.deepEqual(await drag(at.x + button.x + 20, at.y + button.y + 10, 10), at);
  const label = await s.run(() => document.querySelector('.glabel').getBoundingClientRect().toJSON());
  const moved = await drag(at.x + label.x + 10, at.y + label.y + 5, 30);
  assert.ok(moved.x < at.x && moved.y < at.y, `${JSON.stringify(moved)} from ${JSON.stringify(at)}`);
  await win('set_position', 'recorder', { value: { type: 'Logical', x: at.x, y: at.y } });
});
