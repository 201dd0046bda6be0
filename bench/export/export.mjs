// Export benchmark: exports a recorded take (1080p30 with a tone in its screen
// audio and speech in its microphone, the default style) to MP4 in the real
// app, and runs ffmpeg on the comparable job in the same run: decode the
// recording, scale and pad it onto a background, encode H.264 at the same bit
// rate, mix and encode AAC. Reports wall time, frames per second and peak
// memory (VmHWM of the app process and of its web processes; ffmpeg's max
// RSS), and the resident memory sampled during the export. Resident memory
// counts the pages of the engine's libraries too (well over 100 MB), which the
// kernel drops and reads again as it likes; each figure is therefore also
// given as the process's own memory (anonymous and shared-memory pages), which
// is what the export allocates.
//
// Run: bench/export/run.sh. KV_BENCH_SECONDS (60) is the take's length and
// KV_BENCH_TAKE_FPS (30) its frame rate; KV_BENCH_RES (1080) and KV_BENCH_FPS
// (30) the export's; KV_BENCH_FFMPEG=0 leaves out the ffmpeg runs. The
// resident memory is also read 5 s after the export, once it has let go.
// KV_BENCH_SAMPLES names a file for every resident-memory sample.
import { execFileSync, spawnSync } from 'node:child_process';
import { readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Driver, makeHome, waitFor } from '../../ui/tests/e2e/webdriver.mjs';
import { makeProject } from '../../ui/tests/e2e/fixture-project.mjs';
import { appPid } from '../../ui/tests/e2e/desktop.mjs';
import { qualityBitrate } from '../../ui/js/export/exportplan.js';

const SECONDS = Number(process.env.KV_BENCH_SECONDS || 60);
const TAKE_FPS = Number(process.env.KV_BENCH_TAKE_FPS || 30); // the recording's own rate; lower makes long takes quickly
const RES = Number(process.env.KV_BENCH_RES || 1080);
const FPS = Number(process.env.KV_BENCH_FPS || 30);
const QUALITY = 55;

const mb = (kb) => (kb / 1024).toFixed(0);

function status(pid) {
  try {
    const t = readFileSync(`/proc/${pid}/status`, 'utf8');
    const get = (k) => Number((new RegExp(`^${k}:\\s+(\\d+)`, 'm').exec(t) || [0, 0])[1]);
    return { name: (/^Name:\s+(.*)$/m.exec(t) || [0, '?'])[1], rss: get('VmRSS'), hwm: get('VmHWM'), own: get('RssAnon') + get('RssShmem') };
  } catch (e) {
    return null;
  }
}

function children(pid) {
  const out = spawnSync('pgrep', ['-P', String(pid)], { encoding: 'utf8' }).stdout.trim();
  return out ? out.split('\n').map(Number) : [];
}

/** The app and its WebKit web processes, with their resident, peak and own memory (kB). */
function processes(app) {
  const list = [{ pid: app, ...status(app) }];
  for (const c of children(app)) {
    const st = status(c);
    if (st && st.name.startsWith('WebKitWebProces')) list.push({ pid: c, ...st });
  }
  return list;
}

function reuseHome(dir) {
  const env = { HOME: dir, USERPROFILE: dir };
  for (const [k, d] of [['APPDATA', 'appdata'], ['XDG_CONFIG_HOME', 'config'], ['XDG_DATA_HOME', 'data'], ['XDG_CACHE_HOME', 'cache']]) env[k] = join(dir, d);
  return { dir, env };
}

function reuseTake(homeDir) {
  const dir = join(homeDir, 'Kestrelvane Projects', 'Bench take.kestrelvane');
  const project = JSON.parse(readFileSync(join(dir, 'project.json'), 'utf8'));
  if (Math.round(project.media.durationMs / 1000) !== SECONDS) throw new Error(`the take in ${dir} lasts ${project.media.durationMs} ms, not ${SECONDS} s`);
  return { dir, project, files: { screen: join(dir, 'screen.mp4'), mic: join(dir, 'mic.m4a') } };
}

const t0 = Date.now();
// KV_BENCH_HOME: a home folder from an earlier run whose take is used again.
const home = process.env.KV_BENCH_HOME ? reuseHome(process.env.KV_BENCH_HOME) : makeHome('kv-bench-');
const fx = process.env.KV_BENCH_HOME ? reuseTake(home.dir) : makeProject(home.dir, { name: 'Bench take', width: 1920, height: 1080, fps: TAKE_FPS, seconds: SECONDS, mic: true });
const out = join(home.dir, 'Bench take.mp4');
console.log(`fixture: ${SECONDS} s 1920x1080 at ${TAKE_FPS} fps with tone and speech, made in ${((Date.now() - t0) / 1000).toFixed(1)} s`);

// ffmpeg on the comparable job: answers [wall s, max RSS kB].
const W = 2 * Math.round((RES * 16) / 9 / 2); // the take is 16:9
const H = RES;
const bitrate = qualityBitrate(W, H, FPS, QUALITY, false);
function ffmpegJob(name) {
  const ref = join(home.dir, name);
  const pad = Math.round(Math.min(W, H) * 0.06);
  const time = spawnSync('/usr/bin/time', ['-f', '%e %M', 'ffmpeg', '-nostdin', '-v', 'error', '-y',
    '-i', fx.files.screen, '-i', fx.files.mic, '-f', 'lavfi', '-i', `color=c=0x6a3d7a:s=${W}x${H}:r=${FPS}`,
    '-filter_complex',
    `[0:v]fps=${FPS},scale=${W - 2 * pad}:-2[v];[2:v][v]overlay=(W-w)/2:(H-h)/2:shortest=1,format=yuv420p[out];` +
    '[0:a][1:a]amix=inputs=2:duration=first[a]',
    '-map', '[out]', '-map', '[a]', '-c:v', 'libx264', '-profile:v', 'high', '-b:v', String(bitrate),
    '-c:a', 'aac', '-b:a', '160k', '-movflags', '+faststart', ref], { encoding: 'utf8' });
  const [wall, rss] = time.stderr.trim().split('\n').pop().split(' ').map(Number);
  return { wall, rss, size: statSync(ref).size };
}

// ffmpeg runs before and after the export, so that a change of the
// machine's load during the run shows.
const WITH_FFMPEG = process.env.KV_BENCH_FFMPEG !== '0'; // 0: memory runs of long takes skip the comparison
const ffBefore = WITH_FFMPEG ? ffmpegJob('ffmpeg-1.mp4') : null;

const driver = await Driver.start({ ...home.env, KESTRELVANE_TEST_EXPORT_PATH: out });
let s;
let ours;
try {
  s = await driver.session();
  await s.call('POST', '/timeouts', { script: 24 * 3600 * 1000 });
  const app = appPid(driver);
  const known = await s.handles();
  await s.invoke('open_editor', { dir: fx.dir });
  await s.switchTo(await s.waitForNewHandle(known));
  await waitFor(async () => s.run(async () => {
    const { S } = await import('/js/editor/state.js');
    return !!S.track && document.getElementById('prep').hidden;
  }).catch(() => false), 600000, 'the editor');
  // The preview opens the take's sound in the background once the editor
  // shows; the export is measured once that has settled.
  const previewFrom = Date.now();
  await waitFor(async () => s.run(async () => {
    const { P } = await import('/js/editor/state.js');
    const { audioState } = await import('/js/editor/audio.js');
    const m = P().media;
    return (!m.hasSystemAudio || !!audioState.bufs.dev) && (!m.mic || !!audioState.bufs.mic);
  }).catch(() => false), 1800000, 'the preview sound');
  const previewHeld = await s.run(async () => (await import('/js/editor/audio.js')).heldSamples() * 4);
  console.log(`preview sound loaded in ${((Date.now() - previewFrom) / 1000).toFixed(0)} s more; it holds ${(previewHeld / 1048576).toFixed(0)} MB of decoded recorded sound`);
  const before = processes(app);

  // Resident memory, sampled every 250 ms while the export runs.
  const peaks = new Map();
  const samples = []; // [ms since the start, pid, resident kB, own kB]
  const sampler = setInterval(() => {
    const t = Date.now() - started;
    for (const p of processes(app)) {
      const was = peaks.get(p.pid);
      peaks.set(p.pid, { name: p.name, rss: Math.max(p.rss, was?.rss || 0), own: Math.max(p.own, was?.own || 0) });
      samples.push([t, p.pid, p.rss, p.own]);
    }
  }, 250);
  const started = Date.now();
  await s.run(async (dir, res, fps, quality) => {
    const { S } = await import('/js/editor/state.js');
    const { exportMp4 } = await import('/js/export/export.js');
    const { invoke } = await import('/js/bridge.js');
    const path = await invoke('test_export_path');
    const marks = {};
    const t = performance.now();
    window.__bench = null;
    exportMp4({
      project: JSON.parse(JSON.stringify(S.project)), dir, path, resolution: res, fps, motionBlur: 0.8, codec: 'avc', quality,
      onProgress: (f, text) => {
        const k = text.startsWith('Rendering') ? 'frames' : text;
        if (!(k in marks)) marks[k] = performance.now() - t;
      },
      shouldCancel: () => false,
    }).then(() => {
      marks.end = performance.now() - t;
      window.__bench = { marks };
    }, (e) => { window.__bench = { error: String(e && e.message || e) }; });
  }, fx.dir, RES, FPS, QUALITY);
  // The export runs on; its answer is polled (each WebDriver call has its own time limit).
  const done = await waitFor(() => s.run(() => window.__bench).catch(() => null), 24 * 3600 * 1000, 'the export');
  if (done.error) throw new Error(done.error);
  const result = done.marks;
  const wall = (Date.now() - started) / 1000;
  // Resident memory once the export has let go of what it held.
  await new Promise((r) => setTimeout(r, 5000));
  clearInterval(sampler);
  const after = processes(app);
  const frames = Math.round(SECONDS * FPS) + 1;
  ours = { wall, frames, result, before, after, peaks, samples };
} finally {
  if (s) await s.close();
  driver.stop();
}

const ffAfter = WITH_FFMPEG ? ffmpegJob('ffmpeg-2.mp4') : null;
const ffWall = WITH_FFMPEG ? (ffBefore.wall + ffAfter.wall) / 2 : NaN;
const o = ours;
const probe = JSON.parse(execFileSync('ffprobe', ['-v', 'error', '-of', 'json', '-show_streams', out], { encoding: 'utf8' }));
const video = probe.streams.find((x) => x.codec_type === 'video');
console.log(`\nexport ${video.width}x${video.height} at ${FPS} fps, quality ${QUALITY} (${(bitrate / 1e6).toFixed(2)} Mbit/s), ${o.frames} frames, motion blur on`);
console.log(`  phases (s from start): ${Object.entries(o.result).map(([k, v]) => `${k} ${(v / 1000).toFixed(1)}`).join(', ')}`);
console.log(`  Kestrelvane: ${o.wall.toFixed(1)} s wall, ${(o.frames / o.wall).toFixed(1)} frames/s, file ${(statSync(out).size / 1e6).toFixed(1)} MB`);
if (WITH_FFMPEG) console.log(`  ffmpeg:      ${ffBefore.wall.toFixed(1)} s before, ${ffAfter.wall.toFixed(1)} s after, ${(o.frames / ffWall).toFixed(1)} frames/s, max RSS ${mb(Math.max(ffBefore.rss, ffAfter.rss))} MB, file ${(ffAfter.size / 1e6).toFixed(1)} MB`);
if (WITH_FFMPEG) console.log(`  ratio: ${(o.wall / ffWall).toFixed(2)}x ffmpeg's time`);
console.log('  memory (MB): process, resident before the export, highest resident during it, peak (VmHWM) after it');
for (const p of o.after) {
  const b = o.before.find((x) => x.pid === p.pid);
  console.log(`    ${p.name.padEnd(16)} ${b ? mb(b.rss) : '-'} -> ${mb(o.peaks.get(p.pid)?.rss || p.rss)} (VmHWM ${mb(p.hwm)}), ${mb(p.rss)} 5 s after it`);
}
console.log('  own memory (MB, anonymous and shared-memory pages): before the export, highest during it, 5 s after it');
for (const p of o.after) {
  const b = o.before.find((x) => x.pid === p.pid);
  console.log(`    ${p.name.padEnd(16)} ${b ? mb(b.own) : '-'} -> ${mb(o.peaks.get(p.pid)?.own || p.own)}, ${mb(p.own)} 5 s after it`);
}
if (process.env.KV_BENCH_SAMPLES) {
  // Every sample, for a closer look: [ms since the start, pid, resident kB, own kB].
  writeFileSync(process.env.KV_BENCH_SAMPLES, JSON.stringify({ phases: o.result, samples: o.samples }));
}
// Before the first frame is encoded the sound cannot start; after it, it runs beside the frames.
const framesFrom = o.result.frames || 0;
// Each process's samples, in time order.
const samplesOf = new Map();
for (const x of o.samples) {
  if (!samplesOf.has(x[1])) samplesOf.set(x[1], []);
  samplesOf.get(x[1]).push(x);
}
const mineOf = (pid) => samplesOf.get(pid) || [];
console.log('  highest resident / own memory (MB) while the sound is prepared, and while the frames are made:');
for (const p of o.after) {
  const mine = mineOf(p.pid);
  const top = (pick, k) => mb(Math.max(0, ...mine.filter(pick).map((x) => x[k])));
  const early = ([t]) => t < framesFrom;
  const frames = ([t]) => t >= framesFrom + 2000;
  console.log(`    ${p.name.padEnd(16)} ${top(early, 2)} / ${top(early, 3)}, ${top(frames, 2)} / ${top(frames, 3)}`);
}
// The processes that grew by more than 50 MB, looked at more closely below.
const grown = o.after.filter((p) => {
  const b = o.before.find((x) => x.pid === p.pid);
  return b && (o.peaks.get(p.pid)?.rss || 0) - b.rss >= 50 * 1024;
});
// Their resident memory over the run, in tenths of it.
for (const p of grown) {
  const line = [];
  for (let k = 0; k <= 10; k++) {
    const at = (k / 10) * o.wall * 1000;
    const near = mineOf(p.pid).filter(([t]) => Math.abs(t - at) < 1000);
    if (near.length) line.push(`${k * 10}% ${mb(near[0][2])} / ${mb(near[0][3])}`);
  }
  console.log(`  ${p.name} ${p.pid} resident / own memory (MB) over the run: ${line.join(', ')}`);
}
// The same processes' own memory while the frames are made, as the median of
// each tenth of that phase: a climb with the take's length shows here, apart
// from the spikes of single samples.
const framesTo = o.result['Encoding audio…'] ?? o.result['Writing file…'] ?? o.wall * 1000;
for (const p of grown) {
  const from = framesFrom + 2000;
  const span = framesTo - from;
  if (span <= 0) continue;
  const tenths = [];
  for (let k = 0; k < 10; k++) {
    const own = mineOf(p.pid)
      .filter(([t]) => t >= from + (k * span) / 10 && t < from + ((k + 1) * span) / 10)
      .map((x) => x[3])
      .sort((x, y) => x - y);
    if (own.length) tenths.push(mb(own[own.length >> 1]));
  }
  console.log(`  ${p.name} ${p.pid} own memory (MB), median of each tenth of the frame phase: ${tenths.join(', ')}`);
}
