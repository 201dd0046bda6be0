// The app killed (SIGKILL) ten seconds into a take, while a video plays on
// the screen, a tone plays on the speakers, the microphone records and the
// pointer clicks: at the next start the take is in the Projects menu and
// opens in the editor with its picture, its sound and its input.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Driver, makeHome, waitFor } from './webdriver.mjs';
import { startWindowManager, startSoundServer, appPid, alive, x } from './desktop.mjs';
import { clickCss } from './editor-window.mjs';
import { onPage, openMenu, pickItem } from './barmenu.mjs';

const SHOTS = process.env.KV_BUILD ? join(process.env.KV_BUILD, 'screenshots') : null;

let stopWm, sound, home, driver, s, player, tone;

before(async () => {
  stopWm = await startWindowManager();
  sound = await startSoundServer();
  home = makeHome();
});

after(async () => {
  if (s) await s.close();
  if (driver) driver.stop();
  for (const p of [player, tone]) if (p) p.kill('SIGKILL');
  if (sound) await sound.stop();
  if (stopWm) await stopWm();
});

const projectsDir = () => join(home.dir, 'Kestrelvane Projects');
const takes = () => (existsSync(projectsDir()) ? readdirSync(projectsDir()).filter((n) => n.endsWith('.kestrelvane')) : []);

async function start() {
  driver = await Driver.start({ ...home.env, ...sound.env });
  s = await driver.session();
  await waitFor(async () => (await s.url()).endsWith('/recorder.html'), 10000, 'recorder page');
  await waitFor(async () => s.run(() => document.getElementById('quality-label').textContent !== ''), 10000, 'first render');
}

const barState = () => s.run(() => ({
  phase: document.body.classList.contains('hud') ? 'hud'
    : document.body.classList.contains('countdown') ? 'countdown' : 'idle',
  timer: document.getElementById('timer').textContent,
  mic: document.getElementById('mic-label').textContent,
  sys: document.getElementById('sys-label').textContent,
}));

async function screenshot(name) {
  if (!SHOTS) return;
  mkdirSync(SHOTS, { recursive: true });
  await s.run(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  writeFileSync(join(SHOTS, `${name}.png`), Buffer.from(await s.screenshot(), 'base64'));
}

/** The types of the file's top-level boxes. */
function boxes(file) {
  const b = readFileSync(file);
  const out = [];
  for (let pos = 0; pos + 8 <= b.length;) {
    let size = b.readUInt32BE(pos);
    if (size === 1) size = Number(b.readBigUInt64BE(pos + 8));
    out.push(b.toString('latin1', pos + 4, pos + 8));
    if (size < 8) break;
    pos += size;
  }
  return out;
}

test('a take killed ten seconds in opens at the next start with its picture, sound and input', async () => {
  await start();
  await openMenu(s, '#opt-mic');
  await pickItem(s, 'Mock audio device 1');
  await openMenu(s, '#opt-sys');
  await pickItem(s, 'System audio');
  await waitFor(async () => {
    const b = await barState();
    return b.mic === 'Mock audio device 1' && b.sys === 'System audio';
  }, 10000, 'the inputs chosen');

  // A video playing and a tone sounding all through the take.
  player = spawn('ffplay', ['-loglevel', 'quiet', '-an', '-noborder', '-left', '100', '-top', '100',
    '-window_title', 'kv-moving', '-f', 'lavfi', 'testsrc2=size=800x450:rate=30'], { stdio: 'ignore' });
  await waitFor(async () => {
    try {
      return x('xdotool', 'search', '--onlyvisible', '--name', '^kv-moving$').trim() !== '';
    } catch (e) {
      return false; // not there yet
    }
  }, 20000, 'the video on the screen');
  const wav = join(home.dir, 'tone.wav');
  execFileSync('sox', ['-n', '-r', '48000', '-c', '2', wav, 'synth', '40', 'sine', '440', 'vol', '0.5']);
  tone = spawn('paplay', [wav], { env: { ...process.env, ...sound.env }, stdio: 'ignore' });

  await clickCss(s, '#record');
  await waitFor(async () => (await barState()).phase === 'hud', 20000, 'the take to start');
  const dir = join(projectsDir(), takes()[0]);
  // Clicks at known places, each followed by a key.
  const clicks = [[300, 200], [500, 260], [700, 320], [900, 380], [1100, 440], [1300, 500]];
  const script = ['sleep', '0.5'];
  for (const [x, y] of clicks) script.push('mousemove', String(x), String(y), 'sleep', '0.1', 'click', '1', 'key', 'ctrl+z', 'sleep', '0.9');
  const input = spawn('xdotool', script, { stdio: 'ignore' });

  await waitFor(async () => (await barState()).timer === '0:10', 20000, 'ten seconds of recording');
  const pid = appPid(driver);
  process.kill(pid, 'SIGKILL');
  const killedAt = Date.now();
  await waitFor(async () => !alive(pid), 10000, 'the app to die');
  input.kill();
  driver.stop();
  driver = s = null;
  assert.ok(existsSync(join(dir, 'screen.mp4')));
  assert.ok(!existsSync(join(dir, 'project.json')));
  // How long the take ran: from its first frame, as its input journal says.
  const ranMs = killedAt - JSON.parse(readFileSync(join(dir, 'input.journal'), 'utf8').split('\n')[0]).startedUnixMs;
  assert.ok(ranMs > 10000 && ranMs < 30000, `ran ${ranMs} ms`);

  // The next start: the take is listed once it is a project, and opens.
  await start();
  await waitFor(async () => (await s.invoke('recent_projects')).some((p) => p.dir === dir), 30000, 'the take listed');
  const name = dir.slice(dir.lastIndexOf('/') + 1, -'.kestrelvane'.length);
  assert.ok((await openMenu(s, '#opt-projects')).includes(name));
  await onPage(s, 'menu.html', () => screenshot('killed-take-projects-menu'));
  const known = await s.handles();
  await pickItem(s, name);
  const editor = await s.waitForNewHandle(known);
  await s.switchTo(editor);
  await waitFor(async () => (await s.url()).includes('editor.html'), 10000, 'the editor page');
  await waitFor(() => s.run(async () => {
    const { S } = await import('/js/editor/state.js');
    const { audioState: A } = await import('/js/editor/audio.js');
    return !!S.track && document.getElementById('prep').hidden && !!A.bufs.dev;
  }), 60000, 'the editor with its picture and sound');
  const seen = await s.run(async () => {
    const { S } = await import('/js/editor/state.js');
    const { audioState: A } = await import('/js/editor/audio.js');
    // The recordings as the preview reads them, piece by piece: their length and loudest sample.
    const measure = async (rec) => {
      let peak = 0;
      let frames = 0;
      for (;;) {
        const p = await rec.fetch(frames, 480000);
        for (let i = 0; i < p.frames; i += 7) peak = Math.max(peak, Math.abs(p.data[0][i]));
        frames += p.frames;
        if (p.ended || !p.frames) break;
      }
      return { seconds: frames / rec.rate, peak };
    };
    const dev = await measure(A.bufs.dev);
    return {
      media: S.project.media,
      clicks: S.track.clicks.length,
      keys: S.track.keys.length,
      devSeconds: dev.seconds,
      devPeak: dev.peak,
      micSeconds: A.bufs.mic ? (await measure(A.bufs.mic)).seconds : 0,
    };
  });
  await screenshot('killed-take-editor');

  const { media } = seen;
  // Up to the last whole second before the kill, and what the encoder had in flight.
  assert.ok(media.durationMs > ranMs - 2500 && media.durationMs <= ranMs, `duration ${media.durationMs} of ${ranMs}`);
  assert.equal(media.hasSystemAudio, true);
  assert.ok(seen.devSeconds > 7.5 && seen.devPeak > 0.3, JSON.stringify(seen));
  // Every click of the first eight seconds or so, with its key.
  assert.ok(seen.clicks >= 5 && seen.clicks <= clicks.length, `clicks ${seen.clicks}`);
  assert.ok(seen.keys >= 5, `keys ${seen.keys}`);
  // The microphone (the mock one has no source behind it: the default input, the output's monitor)
  // up to its last whole second is there, readable, and starts at the first frame.
  assert.equal(media.mic, 'mic.m4a');
  assert.ok(seen.micSeconds > 5, `microphone ${seen.micSeconds} s`);
  assert.equal(media.micOffsetMs, 0);
  assert.ok(!boxes(join(dir, 'mic.m4a')).includes('moof'), 'the microphone in its plain form');
  // The video has its plain form again, and the picture moved.
  const kinds = boxes(join(dir, 'screen.mp4'));
  assert.ok(!kinds.includes('moof') && kinds.filter((k) => k === 'moov').length === 1, kinds.join(' '));
  const frames = execFileSync('ffprobe', ['-v', 'error', '-select_streams', 'v', '-count_packets',
    '-show_entries', 'stream=nb_read_packets', '-of', 'csv=p=0', join(dir, 'screen.mp4')], { encoding: 'utf8' });
  // A still screen gives two or three frames a second (repeats, the bar's timer); a starved machine fewer than 30.
  assert.ok(Number(frames) > 5 * media.durationMs / 1000, `frames ${frames}`);
});
