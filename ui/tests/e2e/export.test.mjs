// Export in the real app: the export dialog of an editor window writes to the
// test export path (KESTRELVANE_TEST_EXPORT_PATH). A fixture take with a moving
// picture, a tone in the screen audio, speech in the microphone and a steady
// zoom is exported to MP4 and GIF and checked with ffprobe and ffmpeg; a
// frame at the zoomed moment is compared with the compositor's own paint of
// it. Also: a missing camera recording still exports, a missing screen
// recording fails, cancel leaves no file, and a full disk shows the failure
// and leaves no file.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Driver, makeHome, waitFor, sleep } from './webdriver.mjs';
import { makeProject } from './fixture-project.mjs';

const SHOTS = process.env.KV_SHOTS; // a folder: save screenshots of the dialog's states there
const ZOOM = { id: 'z1', zoom: 2, kind: 'manual', manualTargetPoint: { x: 0.3, y: 0.35 }, isDisabled: false, instant: false,
  sourceStartMs: 600, sourceEndMs: 2600, easeInMs: 300, easeOutMs: 300 };

let home, out, fx, driver, s;

before(async () => {
  home = makeHome();
  out = join(home.dir, 'Exports', 'Export take.mp4');
  mkdirSync(join(home.dir, 'Exports'));
  fx = makeProject(home.dir, { name: 'Export take', width: 960, height: 540, seconds: 3, mic: true, zooms: [ZOOM] });
  ({ driver, s } = await openApp({ ...home.env, KESTRELVANE_TEST_EXPORT_PATH: out }, fx.dir));
});

after(async () => {
  if (s) await s.close();
  if (driver) driver.stop();
});

/** Starts the app and opens the editor of `dir`; resolves when its preview is ready. */
async function openApp(env, dir) {
  const d = await Driver.start(env);
  const session = await d.session();
  const known = await session.handles();
  await session.invoke('open_editor', { dir });
  await session.switchTo(await session.waitForNewHandle(known));
  await waitFor(async () => session.run(async () => {
    const { S } = await import('/js/editor/state.js');
    return !!S.track && document.getElementById('prep').hidden;
  }), 30000, 'the editor to be ready');
  return { driver: d, s: session };
}

async function click(session, css) {
  const el = await session.call('POST', '/element', { using: 'css selector', value: css });
  await session.call('POST', `/element/${Object.values(el)[0]}/click`, {});
}

const text = (session, id) => session.run((i) => document.getElementById(i).textContent, id);

async function shot(session, name) {
  if (!SHOTS) return;
  await session.run(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  mkdirSync(SHOTS, { recursive: true });
  writeFileSync(join(SHOTS, `${name}.png`), Buffer.from(await session.screenshot(), 'base64'));
}

/**
 * Waits for the export to end; answers the final text of the dialog. The
 * text was cleared before Export was pressed (see pressExport): every end
 * writes one.
 */
async function finished(session, timeoutMs = 120000) {
  await waitFor(async () => session.run(async () => {
    const { exp } = await import('/js/editor/exportDialog.js');
    return !exp.running && document.getElementById('expText').textContent !== '';
  }), timeoutMs, 'the export to end');
  return text(session, 'expText');
}

/** Clears the dialog's status text, then presses Export. */
async function pressExport(session) {
  await session.run(() => { document.getElementById('expText').textContent = ''; });
  await click(session, '#expGo');
}

/** Opens the dialog and picks the buttons (element id → data-v). */
async function openDialog(session, picks) {
  // A finished export closes its dialog by itself a moment later.
  await waitFor(() => session.run(() => document.getElementById('modal').hidden), 10000, 'the dialog to close');
  await click(session, '#btnExport');
  for (const [id, v] of Object.entries(picks)) await click(session, `#${id} button[data-v="${v}"]`);
}

/** Opens the dialog, picks the buttons (element id → data-v) and presses Export. */
async function exportWith(session, picks) {
  await openDialog(session, picks);
  await pressExport(session);
}

function probe(file, args) {
  return JSON.parse(execFileSync('ffprobe', ['-v', 'error', '-of', 'json', ...args, file], { encoding: 'utf8' }));
}

/** Top-level box types of an MP4, in file order. */
function boxes(file) {
  const d = readFileSync(file);
  const types = [];
  for (let p = 0; p + 8 <= d.length;) {
    let size = d.readUInt32BE(p);
    const type = d.toString('latin1', p + 4, p + 8);
    if (size === 1) size = Number(d.readBigUInt64BE(p + 8));
    types.push(type);
    if (size < 8) break;
    p += size;
  }
  return types;
}

/** One frame of a video, scaled to w × h, as RGB bytes. */
function frameRgb(file, index, w, h) {
  return execFileSync('ffmpeg', ['-nostdin', '-v', 'error', '-i', file, '-vf', `select=eq(n\\,${index}),scale=${w}:${h}:flags=area`,
    '-frames:v', '1', '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-'], { maxBuffer: 1 << 26 });
}

function meanDiff(a, b) {
  let sum = 0;
  for (let i = 0; i < a.length; i++) sum += Math.abs(a[i] - b[i]);
  return sum / a.length;
}

const leftovers = (folder, keep) => readdirSync(folder).filter((n) => n !== keep);

test('an MP4 export through the dialog: H.264 High, the size, rate and frames asked for, sound, fast start', async () => {
  await openDialog(s, { expRes: 720, expFps: 30, expBlur: 0 });
  await shot(s, 'export-dialog');
  // A double click starts one export: the second press comes before the first
  // has its target. Each export announces its start once.
  await s.run(() => {
    window.__starts = 0;
    const t = document.getElementById('expText');
    new MutationObserver(() => {
      if (t.textContent === 'Computing camera path…') window.__starts++;
    }).observe(t, { childList: true, characterData: true, subtree: true });
    t.textContent = '';
    const go = document.getElementById('expGo');
    go.click();
    go.click();
    go.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
  });
  await waitFor(async () => (await text(s, 'expText')).startsWith('Rendering frame'), 60000, 'rendering');
  await shot(s, 'export-running');
  assert.equal(await finished(s), 'Saved! Revealing in Files…');
  assert.equal(await s.run(() => window.__starts), 1);
  await shot(s, 'export-done');
  assert.equal(await s.run(() => document.getElementById('expBar').style.width), '100%');
  assert.deepEqual(leftovers(join(home.dir, 'Exports'), 'Export take.mp4'), []);

  const track = await s.invoke('compute_render_track', { dir: fx.dir, project: fx.project, fps: 30 });
  const info = probe(out, ['-show_streams', '-show_format']);
  const video = info.streams.find((x) => x.codec_type === 'video');
  const audio = info.streams.find((x) => x.codec_type === 'audio');
  assert.equal(video.codec_name, 'h264');
  assert.equal(video.profile, 'High');
  assert.deepEqual([video.width, video.height], [1280, 720]);
  assert.equal(video.avg_frame_rate, '30/1');
  assert.equal(Number(video.nb_frames), track.count);
  assert.ok(Math.abs(Number(info.format.duration) * 1000 - track.count * (1000 / 30)) <= 1000 / 30, info.format.duration);
  assert.equal(audio.codec_name, 'aac');
  assert.equal(audio.channels, 2);
  assert.equal(Number(audio.sample_rate), 48000);
  assert.ok(Math.abs(Number(audio.duration) - track.durationMs / 1000) < 0.1, audio.duration);
  // Key frames at least every two seconds, from the first frame on.
  const frames = probe(out, ['-select_streams', 'v', '-show_entries', 'frame=key_frame', '-show_frames']).frames;
  assert.equal(frames[0].key_frame, 1);
  assert.equal(frames[60].key_frame, 1);
  // The index comes before the media data.
  const order = boxes(out);
  assert.ok(order.indexOf('moov') >= 0 && order.indexOf('moov') < order.indexOf('mdat'), order.join(' '));
  // The sound is there: the tone and the speech.
  const pcm = execFileSync('ffmpeg', ['-nostdin', '-v', 'error', '-i', out, '-ac', '1', '-f', 'f32le', '-'], { maxBuffer: 1 << 26 });
  const x = new Float32Array(pcm.buffer, pcm.byteOffset, pcm.length / 4);
  const rms = Math.sqrt(x.reduce((a, v) => a + v * v, 0) / x.length);
  assert.ok(rms > 0.02, `rms ${rms}`);
});

test('a frame at the zoomed moment looks like the compositor paints it', async () => {
  const W = 1280;
  const H = 720;
  const pick = (i) => s.run(async (dir, i, W, H) => {
    const { S } = await import('/js/editor/state.js');
    const { invoke, KV_BASE } = await import('/js/bridge.js');
    const render = await import('/js/compositor/render.js');
    const plan = await import('/js/export/exportplan.js');
    const project = S.project;
    const track = await invoke('compute_render_track', { dir, project, fps: 30 });
    const r = render.contentRect(project, W, H);
    const url = plan.srcFrameUrl(KV_BASE, dir, 'screen', track.tSrc[i], 92, plan.wantWidth(track, i, r.w, project.config.crop.width, project.media.width));
    const screen = await createImageBitmap(await (await fetch(url)).blob());
    const c = document.createElement('canvas');
    c.width = W;
    c.height = H;
    const cam = render.camAt(track, i);
    render.paintFrame(c.getContext('2d'), W, H, project, cam, i * 1000 / 30, track.clicks || [],
      { screen, camera: null, screen2: null, camera2: null, bgImage: null, watermarkImg: null, cache: {}, combos: track.combos || [] });
    const small = document.createElement('canvas');
    small.width = 320;
    small.height = 180;
    const g = small.getContext('2d');
    g.imageSmoothingQuality = 'high';
    g.drawImage(c, 0, 0, 320, 180);
    const px = g.getImageData(0, 0, 320, 180).data;
    const rgb = [];
    for (let k = 0; k < px.length; k += 4) rgb.push(px[k], px[k + 1], px[k + 2]);
    return { rgb, zoom: cam.zoom };
  }, fx.dir, i, W, H);
  const zoomed = await pick(45);
  assert.ok(zoomed.zoom > 1.99, `zoom ${zoomed.zoom}`);
  const exported = frameRgb(out, 45, 320, 180);
  const same = meanDiff(exported, zoomed.rgb);
  assert.ok(same < 6, `mean difference ${same}`);
  // The comparison tells frames apart: the unzoomed first frame differs a lot.
  const other = (await pick(0)).rgb;
  assert.ok(meanDiff(exported, other) > 3 * same + 4, `frame 0 differs by ${meanDiff(exported, other)}`);
});

test('a GIF export: 540 high, 15 frames per second', async () => {
  await exportWith(s, { expFormat: 'gif' });
  await shot(s, 'export-gif');
  assert.equal(await finished(s), 'Saved! Revealing in Files…');
  const track = await s.invoke('compute_render_track', { dir: fx.dir, project: fx.project, fps: 15 });
  const info = probe(out, ['-show_streams', '-count_frames']);
  assert.equal(info.streams[0].codec_name, 'gif');
  assert.deepEqual([info.streams[0].width, info.streams[0].height], [960, 540]);
  assert.equal(Number(info.streams[0].nb_read_frames), track.count);
  const frames = probe(out, ['-show_entries', 'frame=pkt_duration_time,duration_time', '-show_frames']).frames;
  // Whole hundredths of 7 and 6 that keep the GIF as long as the take at 15 frames per second.
  const delays = frames.slice(0, -1).map((f) => Math.round(100 * Number(f.pkt_duration_time ?? f.duration_time)));
  assert.ok(delays.every((d) => d === 6 || d === 7), JSON.stringify(delays));
  assert.equal(delays.reduce((a, b) => a + b, 0), Math.round((delays.length * 100) / 15));
});

test('cancel stops the export and leaves no file', async () => {
  rmSync(out, { force: true });
  await exportWith(s, { expFormat: 'mp4', expRes: 720, expFps: 30 });
  await waitFor(async () => (await text(s, 'expText')).startsWith('Rendering frame'), 60000, 'rendering');
  await click(s, '#expCancel');
  assert.equal(await finished(s), 'Cancelled');
  assert.equal(await s.run(() => document.getElementById('modal').hidden), false);
  assert.equal(await s.run(() => document.getElementById('expGo').disabled), false);
  await shot(s, 'export-cancelled');
  assert.deepEqual(readdirSync(join(home.dir, 'Exports')), []);
  await click(s, '#expCancel');
  assert.equal(await s.run(() => document.getElementById('modal').hidden), true);
});

test('with compression asked for, the estimate shows both sizes and the failure of the pass leaves no file', async () => {
  rmSync(out, { force: true });
  await openDialog(s, { expFormat: 'mp4', expRes: 720, expFps: 30 });
  await click(s, '#expCompress');
  await click(s, '#expCPreset button[data-v="tiny"]');
  await waitFor(async () => (await text(s, 'estCompressed')) !== '—', 10000, 'the compressed estimate');
  assert.match(await text(s, 'estCompressed'), /^≈ \d+\.\d+ MB {2}\(\d+% smaller\)$/);
  assert.equal(await s.run(() => document.getElementById('estTotalRow').hidden), true);
  await click(s, '#expKeep');
  assert.equal(await s.run(() => document.getElementById('estTotalRow').hidden), false);
  await click(s, '#expKeep');
  await shot(s, 'export-compress');
  await pressExport(s);
  assert.equal(await finished(s), 'Export failed: Reading video files is not available on Linux yet');
  await waitFor(() => readdirSync(join(home.dir, 'Exports')).length === 0, 5000, 'the plain export to be removed');
  await click(s, '#expCompress');
  await click(s, '#expCancel');
});

test('HEVC exports; a missing camera recording still exports; a missing screen recording fails with its frame error', async () => {
  const cam = makeProject(home.dir, { name: 'No camera #2 + 50% — ü', width: 638, height: 358, seconds: 1, camera: true });
  rmSync(cam.files.camera);
  // With sound: the sound, waiting for the first picture, stops with the failed export.
  const broken = makeProject(home.dir, { name: 'No screen', width: 320, height: 180, seconds: 1, mic: true });
  rmSync(broken.files.screen);
  const exportOf = (dir, path, codec = 'avc') => s.run(async (dir, path, codec) => {
    const { invoke } = await import('/js/bridge.js');
    const { exportMp4 } = await import('/js/export/export.js');
    const { project } = await invoke('load_project', { dir });
    try {
      await exportMp4({ project, dir, path, resolution: 360, fps: 30, motionBlur: 0.8, codec, quality: 55, onProgress: () => {}, shouldCancel: () => false });
      return 'ok';
    } catch (e) {
      return String(e.message);
    }
  }, dir, path, codec);
  // HEVC from this engine is muxed with a description made from its parameter sets.
  assert.equal(await exportOf(cam.dir, out, 'hevc'), 'ok');
  const hevc = probe(out, ['-show_streams', '-count_frames']).streams.find((x) => x.codec_type === 'video');
  assert.equal(hevc.codec_name, 'hevc');
  assert.equal(Number(hevc.nb_read_frames), Number(hevc.nb_frames));
  assert.equal(spawnSync('ffmpeg', ['-nostdin', '-v', 'error', '-i', out, '-f', 'null', '-'], { encoding: 'utf8' }).stderr, '');
  rmSync(out);
  assert.equal(await exportOf(cam.dir, out), 'ok');
  assert.equal(probe(out, ['-show_streams']).streams[0].codec_name, 'h264');
  rmSync(out);
  assert.equal(await exportOf(broken.dir, out), 'Error: frame 404');
  assert.deepEqual(readdirSync(join(home.dir, 'Exports')), []);
});

test('a full disk shows the failure and leaves no file', async (t) => {
  const full = join(home.dir, 'Full');
  mkdirSync(full);
  const mounted = spawnSync('mount', ['-t', 'tmpfs', '-o', 'size=256k', 'tmpfs', full]).status === 0 ||
    spawnSync('sudo', ['-n', 'mount', '-t', 'tmpfs', '-o', 'size=256k', 'tmpfs', full]).status === 0;
  if (!mounted) {
    t.skip('cannot mount a small tmpfs here');
    return;
  }
  const app = await openApp({ ...home.env, KESTRELVANE_TEST_EXPORT_PATH: join(full, 'out.mp4') }, fx.dir);
  try {
    await exportWith(app.s, { expRes: 720, expFps: 30 });
    const msg = await finished(app.s);
    await shot(app.s, 'export-failed');
    assert.equal(msg, 'Export failed: No space left on device (os error 28)');
    assert.equal(await app.s.run(() => document.getElementById('expGo').disabled), false);
    assert.deepEqual(readdirSync(full), []);
  } finally {
    await app.s.close();
    app.driver.stop();
    await sleep(200);
    spawnSync('umount', [full]);
    spawnSync('sudo', ['-n', 'umount', full]);
  }
  assert.ok(!existsSync(join(full, 'out.mp4')));
});

test('a damaged microphone and a missing music file: saved with the rest of the sound, and the summary says what is missing', async () => {
  const song = { id: 'm1', file: 'music-404.mp3', name: 'Song', offsetMs: 0, inMs: 0, durMs: 1000, fileDurMs: 1000 };
  const hurt = makeProject(home.dir, { name: 'Hurt sound', width: 320, height: 180, seconds: 2, mic: true, project: {} });
  const doc = JSON.parse(readFileSync(join(hurt.dir, 'project.json'), 'utf8'));
  doc.scene.musicClips = [song];
  writeFileSync(join(hurt.dir, 'project.json'), JSON.stringify(doc));
  // The microphone's container is broken: its first 4 KiB are overwritten.
  const mic = readFileSync(hurt.files.mic);
  mic.fill(0x5a, 0, Math.min(4096, mic.length));
  writeFileSync(hurt.files.mic, mic);
  const target = join(home.dir, 'Exports', 'Hurt sound.mp4');
  const app = await openApp({ ...home.env, KESTRELVANE_TEST_EXPORT_PATH: target }, hurt.dir);
  try {
    await exportWith(app.s, { expRes: 720, expFps: 30, expBlur: 0 });
    const summary = await finished(app.s);
    await shot(app.s, 'export-missing-sound');
    assert.match(summary, /^Saved without the microphone: .+; without the music “Song”: No such file or directory \(os error 2\)\. Revealing in Files…$/);
    assert.doesNotMatch(summary, /^Saved!/);
    // The message stays until the dialog is closed.
    await sleep(1800);
    assert.equal(await app.s.run(() => document.getElementById('modal').hidden), false);
    // The file has its sound: the screen's tone.
    const audio = probe(target, ['-show_streams']).streams.find((x) => x.codec_type === 'audio');
    assert.equal(audio.codec_name, 'aac');
    const pcm = execFileSync('ffmpeg', ['-nostdin', '-v', 'error', '-i', target, '-ac', '1', '-f', 'f32le', '-'], { maxBuffer: 1 << 26 });
    const x = new Float32Array(pcm.buffer, pcm.byteOffset, pcm.length / 4);
    assert.ok(Math.sqrt(x.reduce((a, v) => a + v * v, 0) / x.length) > 0.02);
    await click(app.s, '#expCancel');
  } finally {
    await app.s.close();
    app.driver.stop();
    rmSync(target, { force: true });
  }
});

test('the sound mixed in pieces matches one render of the whole: borders inside clips, fades, ducks and clicks', async () => {
  const result = await s.run(async () => {
    const { prepareSound } = await import('/js/export/exportaudio.js');
    const rate = 48000;
    const make = (seconds, sr, channels, fn) => {
      const ctx = new OfflineAudioContext(channels, Math.round(seconds * sr), sr);
      const b = ctx.createBuffer(channels, Math.round(seconds * sr), sr);
      for (let c = 0; c < channels; c++) {
        const d = b.getChannelData(c);
        for (let i = 0; i < d.length; i++) d[i] = fn(i / sr, c);
      }
      return b;
    };
    let seed = 1;
    const noise = () => ((seed = (Math.imul(seed, 1103515245) + 12345) >>> 0) / 4294967296 - 0.5);
    const files = {
      // Loud enough in places for the limiter to work.
      'screen.mp4': make(7, rate, 2, (t, c) => (c ? 0.3 * noise() : (t % 2 < 1 ? 0.95 : 0.2) * Math.sin(2 * Math.PI * 440 * t))),
      'mic.m4a': make(7, 44100, 1, (t) => (Math.floor(t / 0.6) % 2 ? 0.4 * Math.sin(2 * Math.PI * 180 * t) * (1 + noise()) : 0.002 * noise())),
      'music-1.mp3': make(9, 44100, 2, (t, c) => 0.5 * Math.sin(2 * Math.PI * (c ? 660 : 550) * t)),
    };
    const click = make(0.18, rate, 1, (t) => 0.8 * Math.exp(-t * 40) * Math.sin(2 * Math.PI * 2000 * t));
    const project = {
      media: { screen: 'screen.mp4', hasSystemAudio: true, mic: 'mic.m4a', micOffsetMs: -130 },
      scene: {
        slices: [
          { sourceStartMs: 0, sourceEndMs: 1700, timeScale: 1, volume: 1 },
          { sourceStartMs: 2000, sourceEndMs: 5000, timeScale: 1.5, volume: 0.8 },
          { sourceStartMs: 5100, sourceEndMs: 6300, timeScale: 0.7, volume: 1 },
        ],
        musicClips: [{ file: 'music-1.mp3', offsetMs: 333, inMs: 1250, durMs: 4300, fadeInMs: 900, fadeOutMs: 1100 }],
      },
      config: { audio: { volume: 0.7, duckMusic: true, duckLevel: 0.2, clickSounds: true, clickVolume: 0.9 } },
    };
    const track = { durationMs: 5400, clicks: [{ tOutMs: 990 }, { tOutMs: 1999.5 }, { tOutMs: 3010 }, { tOutMs: 4100 }], keys: [] };
    const bufferSource = (buffer) => {
      const data = Array.from({ length: buffer.numberOfChannels }, (_, c) => buffer.getChannelData(c));
      return {
        rate: buffer.sampleRate,
        channels: buffer.numberOfChannels,
        async scan(on) { on(data, buffer.length); },
        async read(a, b) { return data.map((d) => d.subarray(a, Math.min(b, d.length))); },
      };
    };
    const mixed = async (chunkFrames, preFrames) => {
      const { mix } = await prepareSound(project, 5.4, track, {
        openSource: async (name) => bufferSource(files[name]),
        loadSet: async () => ({ normal: [click] }),
        chunkFrames,
        preFrames,
      });
      const out = [new Float32Array(mix.frames), new Float32Array(mix.frames)];
      for (const chunk of mix.chunks) {
        const piece = await mix.render(chunk);
        out.forEach((o, c) => o.set(piece[c], chunk.from));
      }
      return { out, pieces: mix.chunks.length };
    };
    const whole = await mixed(1e9, 0);
    const cut = await mixed(48000, 48000);
    let worst = 0;
    let worstAt = 0;
    let peak = 0;
    for (let c = 0; c < 2; c++) {
      for (let i = 0; i < whole.out[c].length; i++) {
        const d = Math.abs(whole.out[c][i] - cut.out[c][i]);
        if (d > worst) { worst = d; worstAt = i; }
        peak = Math.max(peak, Math.abs(whole.out[c][i]));
      }
    }
    return { worst, worstAt, peak, pieces: [whole.pieces, cut.pieces] };
  });
  assert.deepEqual(result.pieces, [1, 6]);
  assert.ok(result.peak > 0.5, `peak ${result.peak}`);
  assert.ok(result.worst < 1e-4, `largest difference ${result.worst} at frame ${result.worstAt}`);
});

test('window levels measured natively are those the page measures from the decoded sound', async () => {
  // A stereo file besides the mono microphone: the channels are folded alike.
  execFileSync('ffmpeg', ['-nostdin', '-v', 'error', '-y', '-f', 'lavfi', '-i', 'sine=frequency=300:sample_rate=44100:duration=3',
    '-f', 'lavfi', '-i', 'anoisesrc=color=pink:sample_rate=44100:amplitude=0.3:duration=3', '-filter_complex', '[0:a][1:a]amerge=inputs=2[a]',
    '-map', '[a]', '-c:a', 'aac', '-b:a', '96k', join(fx.dir, 'stereo.m4a')]);
  for (const file of ['mic.m4a', 'stereo.m4a']) {
    const r = await s.run(async (dir, file) => {
      const { invoke, KV_BASE } = await import('/js/bridge.js');
      const { pcmFetcher, PcmSource } = await import('/js/export/exportaudio.js');
      const { WindowLevels } = await import('/js/sound/audiolevel.js');
      const native = await invoke('audio_levels', { dir, file });
      const src = await new PcmSource(pcmFetcher(KV_BASE, dir, file)).open();
      const page = new WindowLevels(src.rate, src.channels);
      await src.scan((d, n) => page.feed(d, n));
      const same = (a, b) => a.length === b.length && a.every((v, i) => v === b[i]);
      return {
        channels: [native.channels, src.channels],
        windows: native.first.length,
        first: same(native.first, page.first),
        folded: same(native.folded || native.first, page.folded),
        peak: [native.peak, page.peak],
      };
    }, fx.dir, file);
    assert.equal(r.channels[0], r.channels[1], file);
    assert.equal(r.channels[0], file === 'mic.m4a' ? 1 : 2);
    assert.ok(r.windows > 50, `${file}: ${r.windows} windows`);
    assert.ok(r.first && r.folded, `${file}: ${JSON.stringify(r)}`);
    assert.equal(r.peak[0], r.peak[1], file);
  }
});

test('the compressor window: presets, settings, a file it cannot read, Escape', async () => {
  const editor = await s.handle();
  const open = async (input) => {
    await s.switchTo(editor);
    const known = await s.handles();
    await s.invoke('show_compressor', { input });
    const h = await s.waitForNewHandle(known);
    await s.switchTo(h);
    await waitFor(async () => (await s.url()).includes('compress.html') &&
      s.run(() => document.querySelectorAll('.preset').length === 7), 10000, 'the compressor page');
    return h;
  };
  const view = () => s.run(() => ({
    name: document.getElementById('srcName').textContent,
    info: document.getElementById('srcInfo').textContent,
    marked: [...document.querySelectorAll('.preset.on')].map((b) => b.dataset.name),
    values: ['codec', 'height', 'fps', 'audio', 'quality'].map((id) => document.getElementById(id).value),
    start: document.getElementById('btnStart').disabled,
    reveal: [document.getElementById('btnReveal').hidden, document.getElementById('btnReveal').textContent],
    estimate: document.getElementById('estSize').textContent,
  }));
  try {
    await open(null);
    assert.deepEqual(await view(), {
      name: 'No video selected', info: 'Drop a video here or choose a file to compress.', marked: ['Fast 1080p30'],
      values: ['h264', '1080', '30', 'aac128', '55'], start: true, reveal: [true, 'Show in Files'], estimate: '—',
    });
    await shot(s, 'compressor');
    // A setting changed by hand takes the mark off the presets.
    await s.run(() => {
      const q = document.getElementById('height');
      q.value = '720';
      q.dispatchEvent(new Event('input', { bubbles: true }));
    });
    assert.deepEqual((await view()).marked, []);
    await click(s, '.preset[data-name="Super HQ 1080p60"]');
    const v = await view();
    assert.deepEqual(v.marked, ['Super HQ 1080p60']);
    assert.deepEqual(v.values, ['hevc', '1080', '', 'keep', '85']);
    // Escape closes the window when nothing runs.
    const h = await s.handle();
    // (The key's release finds the window gone.)
    await s.call('POST', '/actions', { actions: [{ type: 'key', id: 'kb', actions: [{ type: 'keyDown', value: '\uE00C' }, { type: 'keyUp', value: '\uE00C' }] }] })
      .catch((e) => { if (!/no such window/.test(e.message)) throw e; });
    await waitFor(async () => !(await s.handles()).includes(h), 10000, 'the compressor to close');

    // Opened on a file: this build cannot read video files.
    await open(fx.files.screen);
    await waitFor(async () => (await view()).info.startsWith('Could not read'), 10000, 'the probe');
    const failed = await view();
    assert.equal(failed.info, 'Could not read that file: Reading video files is not available on Linux yet');
    assert.equal(failed.name, 'No video selected');
    assert.equal(failed.start, true);
  } finally {
    await s.switchTo(editor);
    await s.invoke('plugin:window|close', { label: 'compress' }).catch(() => {});
  }
});
