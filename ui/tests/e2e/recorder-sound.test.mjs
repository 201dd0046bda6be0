// The microphone of a take in the real app, with the real devices of the
// test's own sound server (WebKit's mock devices off): a sine source picked in
// the menu, and a null output's monitor while a tone plays on it. The microphone's file holds
// the sound without gaps from the take's first frame to its stop, and decodes
// to its end.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { Driver, makeHome, waitFor, sleep } from './webdriver.mjs';
import { startWindowManager, startSoundServer } from './desktop.mjs';
import { clickCss } from './editor-window.mjs';
import { openMenu, pickItem } from './barmenu.mjs';

const RATE = 48000;

let driver, s, home, stopWm, sound, tone;

before(async () => {
  stopWm = await startWindowManager();
  sound = await startSoundServer();
  execFileSync('pactl', ['load-module', 'module-sine-source', 'source_name=kvsine', 'frequency=440'],
    { env: { ...process.env, ...sound.env }, stdio: 'ignore' });
  home = makeHome();
  driver = await Driver.start({ ...home.env, ...sound.env, KV_MOCK_MEDIA: '0' });
  s = await driver.session();
  await waitFor(async () => (await s.url()).endsWith('/recorder.html'), 10000, 'recorder page');
  await waitFor(async () => s.run(() => document.getElementById('quality-label').textContent !== ''), 10000, 'first render');
});

after(async () => {
  if (tone) tone.kill('SIGKILL');
  if (s) await s.close();
  if (driver) driver.stop();
  if (sound) await sound.stop();
  if (stopWm) await stopWm();
});

const projectsDir = () => join(home.dir, 'Kestrelvane Projects');
const takes = () => (existsSync(projectsDir()) ? readdirSync(projectsDir()).filter((n) => n.endsWith('.kestrelvane')) : []);
const win = (cmd, label, args = {}) => s.invoke(`plugin:window|${cmd}`, { label, ...args });
const labels = async () => s.invoke('plugin:window|get_all_windows');

const barState = () => s.run(() => ({
  phase: document.body.classList.contains('hud') ? 'hud'
    : document.body.classList.contains('countdown') ? 'countdown' : 'idle',
  timer: document.getElementById('timer').textContent,
  mic: document.getElementById('mic-label').textContent,
  error: document.getElementById('error').hidden ? '' : document.getElementById('error').textContent,
}));

/** Picks the microphone whose menu label matches `pattern`; answers that label. */
async function chooseMic(pattern) {
  const rows = await openMenu(s, '#opt-mic');
  const label = rows.find((l) => pattern.test(l));
  assert.ok(label, `no microphone like ${pattern} in ${JSON.stringify(rows)}`);
  await pickItem(s, label);
  await waitFor(async () => (await barState()).mic === label, 10000, 'the microphone chosen');
  return label;
}

/**
 * Records about `seconds` seconds (running `during` once the take started)
 * and answers the take's folder once its editor opened (then closes it).
 */
async function take(seconds, during = async () => {}) {
  const before = takes();
  const known = new Set(await labels());
  await clickCss(s, '#record');
  await waitFor(async () => (await barState()).phase === 'hud', 20000, 'the take to start');
  await during();
  const shown = (t) => t.split(':').reduce((m, x) => m * 60 + Number(x), 0);
  await waitFor(async () => shown((await barState()).timer) >= seconds, 20000, `${seconds} s of recording`);
  const bar = await barState();
  assert.equal(bar.error, '', 'no note about the microphone');
  await clickCss(s, '#stop');
  const editor = await waitFor(async () => (await labels()).find((l) => l.startsWith('editor-') && !known.has(l)),
    30000, 'the editor window');
  await win('destroy', editor);
  await waitFor(async () => win('is_visible', 'recorder'), 10000, 'the bar back');
  await waitFor(async () => (await barState()).phase === 'idle', 10000, 'the bar idle');
  const fresh = takes().filter((n) => !before.includes(n));
  assert.equal(fresh.length, 1, JSON.stringify(fresh));
  return join(projectsDir(), fresh[0]);
}

const db = (v) => 20 * Math.log10(Math.max(v, 1e-10));

/** The first channel of a file's sound at 48 kHz. */
function decode(file) {
  const raw = execFileSync('ffmpeg', ['-v', 'error', '-i', file, '-vn', '-af', 'pan=mono|c0=c0', '-ar', String(RATE),
    '-f', 'f32le', '-'], { maxBuffer: 1 << 28 });
  return new Float32Array(raw.buffer, raw.byteOffset, raw.length / 4);
}

/** Seconds to the first sample louder than `level`. */
function onset(samples, level) {
  const i = samples.findIndex((v) => Math.abs(v) > level);
  return i < 0 ? null : i / RATE;
}

/**
 * Checks the take's microphone: no decoding errors, the length of the take,
 * and every 100 ms above −40 dB from the start to 50 ms before the stop.
 */
function checkMic(dir, what) {
  const { media } = JSON.parse(readFileSync(join(dir, 'project.json'), 'utf8'));
  assert.equal(media.mic, 'mic.m4a');
  const file = join(dir, media.mic);
  const errors = spawnSync('ffmpeg', ['-v', 'error', '-i', file, '-f', 'null', '-'], { encoding: 'utf8' }).stderr;
  assert.equal(errors, '', `${what}: decoding errors`);
  // One channel: the microphone is mono on both.
  const samples = decode(file);
  // Where the stop lies in the microphone's file.
  const stopMs = media.durationMs + media.micOffsetMs;
  const lengthMs = (samples.length / RATE) * 1000;
  assert.ok(Math.abs(lengthMs - stopMs) <= 50, `${what}: ${lengthMs} ms of microphone for a stop at ${stopMs} ms`);
  assert.ok(media.micOffsetMs <= 0, `${what}: the microphone starts after the first frame (${media.micOffsetMs} ms)`);
  const window = RATE / 10;
  const levels = [];
  const first = Math.round((-media.micOffsetMs / 1000) * RATE);
  for (let at = first; at + window <= ((stopMs - 50) / 1000) * RATE; at += window) {
    let sum = 0;
    for (let i = at; i < at + window; i++) sum += samples[i] * samples[i];
    levels.push(db(Math.sqrt(sum / window)));
  }
  assert.ok(levels.length >= 20, `${what}: ${levels.length} windows`);
  const sorted = [...levels].sort((a, b) => a - b);
  const median = sorted[sorted.length >> 1];
  console.log(`# ${what}: ${levels.length} windows of 100 ms, RMS min ${sorted[0].toFixed(1)} dB, median ${median.toFixed(1)} dB`);
  const quiet = levels.map((v, i) => [i, v]).filter(([, v]) => v <= -40);
  assert.deepEqual(quiet, [], `${what} (${dir}): windows at or under −40 dB (index, dB)`);
  return { media, samples };
}

test('a sine source as the microphone is in the take from its first frame to its stop', async () => {
  await chooseMic(/sine/i);
  const dir = await take(3);
  checkMic(dir, 'sine source');
});

test('an output monitor playing a tone as the microphone is in the take without gaps, in step with the system audio', async () => {
  const env = { ...process.env, ...sound.env };
  const wav = join(home.dir, 'tone.wav');
  execFileSync('sox', ['-n', '-r', '48000', '-c', '2', wav, 'synth', '30', 'sine', '330', 'vol', '0.05']);
  const burst = join(home.dir, 'burst.wav');
  execFileSync('sox', ['-n', '-r', '48000', '-c', '2', burst, 'synth', '1', 'sine', '880', 'vol', '0.4']);
  tone = spawn('paplay', ['-d', sound.sink, wav], { env, stdio: 'ignore' });
  await waitFor(async () => execFileSync('pactl', ['list', 'short', 'sink-inputs'],
    { env: { ...process.env, ...sound.env }, encoding: 'utf8' }).trim() !== '', 10000, 'the tone playing');
  // The web view lists no monitors; the name stored as the bar's choice
  // (as a sound server that listed one would have left it) picks it.
  const url = await s.url();
  await s.run(() => {
    const prefs = JSON.parse(localStorage.getItem('kv-recorder') || '{}');
    localStorage.setItem('kv-recorder', JSON.stringify({ ...prefs, mic: true, micId: null, micName: 'Monitor of Null Output',
      sys: true }));
  });
  await s.navigate(url);
  await waitFor(async () => s.run(() => document.getElementById('quality-label').textContent !== ''), 10000, 'render');
  await waitFor(async () => (await barState()).mic === 'Monitor of Null Output', 10000, 'the stored microphone');
  // A louder tone a second into the take: the microphone and the system
  // audio (the same output, recorded with the screen) hear it begin at once.
  const dir = await take(3, async () => {
    await sleep(1000);
    spawn('paplay', ['-d', sound.sink, burst], { env, stdio: 'ignore' });
  });
  tone.kill('SIGKILL');
  tone = null;
  const { media, samples } = checkMic(dir, 'output monitor');
  assert.equal(media.hasSystemAudio, true);
  const inMic = onset(samples, 0.5) - media.micOffsetMs / 1000;
  const inScreen = onset(decode(join(dir, 'screen.mp4')), 0.3);
  console.log(`# the louder tone begins at ${inScreen.toFixed(3)} s in the system audio, ${inMic.toFixed(3)} s in the microphone`);
  assert.ok(inScreen > 0.5, `${inScreen}`);
  // Within a few milliseconds on an idle machine; a starved one leaves short
  // gaps in the system audio (placed packet by packet), which move it later.
  assert.ok(Math.abs(inMic - inScreen) <= 0.3, `microphone ${inMic} s, system audio ${inScreen} s`);
});
