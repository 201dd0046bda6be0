// The editor's preview sound in the real app, measured at the output: a tap
// (an analyser on the output limiter) records what the audio graph renders,
// and the page's own clock pairs (audio time, picture time) while playing, so
// the picture time of every sound can be checked. Fixture takes: a tone that
// starts at a known picture time; spoken words in the microphone with two
// mouse clicks around them; music added from a file through the file dialog.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Driver, makeHome, waitFor, sleep } from './webdriver.mjs';
import { startWindowManager, x } from './desktop.mjs';
import { makeProject } from './fixture-project.mjs';

const SHOTS = process.env.KV_SHOTS; // a folder: save screenshots of the panel there
// The output limiter (a Web Audio compressor at −3 dB, 20:1) adds its automatic
// make-up gain, 0.6 × the 2.85 dB it takes off a full-scale signal.
const MAKEUP = 10 ** ((0.6 * 2.85) / 20);
const TONE_MS = 1500; // recording time at which the tone starts
const SPEECH_MS = 2000; // recording time at which the words start
let driver, s, home, recorder, stopWm, toneTake, longTake, talkTake, songPath;

/**
 * The app renders its sound into GStreamer's fallback sink (no audio output
 * ranked), which keeps real time. The audio clock then is the clock the sound
 * is heard by: a sound server's buffers, which grow as it plays, would move
 * the context's clock against the wall clock but not what is heard. Nothing
 * sounds on the machine's speakers either.
 */
const SILENT_SINKS = {
  GST_PLUGIN_FEATURE_RANK: ['pulsesink', 'alsasink', 'jackaudiosink', 'oss4sink', 'osssink', 'openalsink', 'pipewiresink']
    .map((e) => `${e}:NONE`).join(','),
};

before(async () => {
  stopWm = await startWindowManager();
  home = makeHome();
  toneTake = makeProject(home.dir, { name: 'Tone take', width: 640, height: 360, seconds: 6, toneFromMs: TONE_MS });
  // A steady 440 Hz tone for longer than two pieces of sound.
  longTake = makeProject(home.dir, { name: 'Long tone take', width: 640, height: 360, seconds: 24 });
  talkTake = makeProject(home.dir, {
    name: 'Talk take', width: 640, height: 360, seconds: 5, tone: 0, mic: true, micText: 'Hello there, friend.', micFromMs: SPEECH_MS,
  });
  // The music: a steady 330 Hz tone, outside any project.
  mkdirSync(join(home.dir, 'Music'), { recursive: true });
  songPath = join(home.dir, 'Music', 'Calm Song.WAV');
  execFileSync('ffmpeg', ['-nostdin', '-v', 'error', '-y', '-f', 'lavfi', '-i', 'sine=frequency=330:sample_rate=48000:duration=8',
    '-af', 'volume=2', '-c:a', 'pcm_s16le', '-f', 'wav', songPath]);
  driver = await Driver.start({ ...home.env, ...SILENT_SINKS });
  s = await driver.session();
  recorder = await s.handle();
});

after(async () => {
  if (s) await s.close();
  if (driver) driver.stop();
  if (stopWm) await stopWm();
});

async function shot(name) {
  if (!SHOTS) return;
  await s.run(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const png = await s.screenshot();
  mkdirSync(SHOTS, { recursive: true });
  writeFileSync(join(SHOTS, `${name}.png`), Buffer.from(png, 'base64'));
}

async function click(css) {
  const el = await s.call('POST', '/element', { using: 'css selector', value: css });
  await s.call('POST', `/element/${Object.values(el)[0]}/click`, {});
}

/** Clicks the panel control (switch or button) with that label. */
async function clickControl(label) {
  const el = await s.call('POST', '/element', {
    using: 'xpath', value: `//*[@id='panel']//button[@aria-label='${label}' or normalize-space()='${label}']`,
  });
  await s.call('POST', `/element/${Object.values(el)[0]}/click`, {});
}

/** Moves a panel slider to a value, as dragging it does. */
const setSlider = (label, v) => s.run((l, value) => {
  const input = document.querySelector(`#panel input[aria-label="${l}"]`);
  input.value = String(value);
  input.dispatchEvent(new Event('input'));
  return input.closest('.field').querySelector('.val').textContent;
}, label, v);

/**
 * Opens the editor of a take, waits until it is ready and its sound decoded,
 * and shows the Audio tab of the side panel.
 */
async function openEditor(fx, { mic = false } = {}) {
  await s.switchTo(recorder);
  const known = await s.handles();
  await s.invoke('open_editor', { dir: fx.dir });
  const h = await s.waitForNewHandle(known);
  await s.switchTo(h);
  await waitFor(async () => (await s.url()).includes('editor.html'), 10000, 'the editor page');
  await waitFor(() => s.run(async (wantMic) => {
    const { S } = await import('/js/editor/state.js');
    const { audioState: A } = await import('/js/editor/audio.js');
    return !!S.track && document.getElementById('prep').hidden && !!(wantMic ? A.bufs.mic : A.bufs.dev);
  }, mic), 30000, 'the editor and its sound to be ready');
  await click('#rail button[aria-label="Audio"]');
  await waitFor(() => s.run(() => !!document.querySelector('#panel input[aria-label="Master volume"]')), 5000, 'the Audio tab');
  return h;
}

/**
 * Starts recording what the preview renders: sound onsets and levels in audio
 * time, and (audio time, picture time) pairs whenever the page moves the
 * playhead while playing (once per painted frame).
 */
const startTap = (threshold) => s.run(async (thr) => {
  const { S } = await import('/js/editor/state.js');
  const { audioState: A } = await import('/js/editor/audio.js');
  if (window.kvTap) window.kvTap.stop();
  const an = A.ctx.createAnalyser();
  an.fftSize = 32768; // 0.68 s: polls may stall that long on a busy machine and miss nothing
  A.limiter.connect(an);
  const rate = A.ctx.sampleRate;
  const buf = new Float32Array(an.fftSize);
  const tap = { onsets: [], levels: [], clock: [], seen: 0, loudAt: -1, blind: false };
  const poll = setInterval(() => {
    an.getFloatTimeDomainData(buf);
    const now = A.ctx.currentTime;
    // A longer stall leaves a gap that no reading covers.
    if (tap.seen && now - buf.length / rate > tap.seen) tap.blind = true;
    let sum = 0;
    for (let i = buf.length - 1024; i < buf.length; i++) sum += buf[i] * buf[i];
    tap.levels.push([now - 512 / rate, Math.sqrt(sum / 1024)]);
    const from = Math.max(0, buf.length - Math.ceil((now - tap.seen) * rate) - 1);
    for (let i = from; i < buf.length; i++) {
      const t = now - (buf.length - i) / rate;
      if (t <= tap.seen || Math.abs(buf[i]) <= thr) continue;
      if (t - tap.loudAt > 0.15) tap.onsets.push(t);
      tap.loudAt = t;
    }
    tap.seen = now;
  }, 10);
  // Every picture time the page sets, with the audio time of that moment.
  if (!window.kvTapClock) {
    let tOut = S.tOut;
    Object.defineProperty(S, 'tOut', {
      get: () => tOut,
      set: (v) => {
        tOut = v;
        if (S.playing && window.kvTap) window.kvTap.clock.push([A.ctx.currentTime, v, performance.now()]);
      },
    });
    window.kvTapClock = true;
  }
  tap.stop = () => {
    clearInterval(poll);
    A.limiter.disconnect(an);
  };
  window.kvTap = tap;
}, threshold);

const readTap = () => s.run(() => {
  const { onsets, levels, clock, blind } = window.kvTap;
  return { onsets, levels, clock, blind };
});

/**
 * The picture time at audio time t, from the (audio time, picture time) pairs
 * of one playback, leaving out the first frames, where the picture holds
 * until the first sound is heard. The picture runs at one speed: the slope
 * comes from all pairs; the offset is the median of the pairs nearest t, so
 * that a stall of the audio clock elsewhere in the play does not move it.
 */
function pictureClock(clock) {
  const pts = clock.filter(([, out], i) => i > 0 && out > clock[0][1] + 100);
  assert.ok(pts.length > 10, `too few frames to fit the picture clock: ${JSON.stringify(clock)}`);
  const n = pts.length;
  const mx = pts.reduce((a, p) => a + p[0], 0) / n;
  const my = pts.reduce((a, p) => a + p[1], 0) / n;
  let sxy = 0;
  let sxx = 0;
  for (const [px, py] of pts) {
    sxy += (px - mx) * (py - my);
    sxx += (px - mx) * (px - mx);
  }
  const b = sxy / sxx;
  return (t) => {
    const near = [...pts].sort((p, q) => Math.abs(p[0] - t) - Math.abs(q[0] - t)).slice(0, 9);
    const at = near.map(([c, out]) => out + b * (t - c)).sort((x, y) => x - y);
    return at[Math.floor(at.length / 2)];
  };
}

const state = () => s.run(async () => {
  const { S } = await import('/js/editor/state.js');
  const { audioState: A } = await import('/js/editor/audio.js');
  return { tOut: S.tOut, playing: S.playing, nodes: A.nodes.length, play: !!A.play, end: S.track && S.track.durationMs };
});

/** Moves the playhead to output time ms, as a click on the timeline does. */
const seek = (ms) => s.run(async (t) => {
  const { hooks } = await import('/js/editor/state.js');
  hooks.seek(t);
}, ms);

async function playFrom(ms) {
  await seek(ms);
  await click('#btnPlay');
}

async function playToEnd() {
  await waitFor(async () => !(await state()).playing, 20000, 'playback to end');
}

/**
 * How far the audio clock strayed from the wall clock during a play (ms): a
 * few tens of ms of reading jitter normally; far more when the machine was
 * too busy to render the sound in time and the audio clock stalled.
 */
function clockStray(clock) {
  const offsets = clock.map(([ctxTime, , wall]) => wall - ctxTime * 1000);
  return Math.max(...offsets) - Math.min(...offsets);
}

/**
 * Plays from `ms` to the end with the tap on; answers the tap's record. When
 * the page stalled so long that part of the sound went unobserved, or the
 * audio clock itself stalled, the play is measured again.
 */
async function measurePlay(ms, threshold) {
  for (let attempt = 1; ; attempt++) {
    await startTap(threshold);
    await playFrom(ms);
    await playToEnd();
    const tap = await readTap();
    if ((!tap.blind && clockStray(tap.clock) < 80) || attempt === 3) return tap;
  }
}

/** Mean level over picture times [from, to). */
function levelBetween(tap, from, to) {
  const at = pictureClock(tap.clock);
  const v = tap.levels.filter(([t]) => at(t) >= from && at(t) < to).map(([, l]) => l);
  assert.ok(v.length > 3, `no level readings between ${from} and ${to}`);
  return v.reduce((a, b) => a + b, 0) / v.length;
}

test('the tone is heard when the picture reaches it, at clip speed 1 and 2', async () => {
  await openEditor(toneTake);
  for (const speed of [1, 2]) {
    if (speed !== 1) {
      await s.run(async (k) => {
        const { P } = await import('/js/editor/state.js');
        const { change } = await import('/js/editor/history.js');
        change(null, () => { P().scene.slices[0].timeScale = k; });
      }, speed);
      await waitFor(async () => Math.abs((await state()).end - 6000 / speed) < 50, 10000, 'the render track at the new speed');
    }
    const tap = await measurePlay(0, 0.03);
    assert.equal(tap.onsets.length, 1, `one onset: ${JSON.stringify(tap.onsets)}`);
    const heardAt = pictureClock(tap.clock)(tap.onsets[0]);
    const due = TONE_MS / speed;
    assert.ok(Math.abs(heardAt - due) <= 50,
      `at clip speed ${speed} the tone is heard at picture time ${heardAt.toFixed(1)} ms, due at ${due} ` +
      `(the audio clock strayed ${clockStray(tap.clock).toFixed(1)} ms from the wall clock)`);
  }
});

test('play and pause at once leaves no sound playing', async () => {
  await startTap(0.01);
  for (const from of [2000, 1600]) {
    // Both presses in one turn of the page: on a busy machine two requests
    // from here can arrive further apart than the second of play that is left.
    await seek(from);
    await s.run(() => {
      const button = document.getElementById('btnPlay');
      button.click();
      button.click();
    });
    await sleep(400);
    const st = await state();
    assert.deepEqual([st.playing, st.nodes, st.play], [false, 0, false], JSON.stringify(st));
    const tap = await readTap();
    const recent = tap.levels.slice(-10).map(([, l]) => l);
    assert.ok(recent.every((l) => l < 0.001), `silent after the pause: ${recent}`);
  }
});

test('the level sliders change what is heard, while playing', async () => {
  await s.run(async () => {
    const { P } = await import('/js/editor/state.js');
    const { change } = await import('/js/editor/history.js');
    change(null, () => { P().scene.slices[0].timeScale = 1; });
  });
  await waitFor(async () => Math.abs((await state()).end - 6000) < 50, 10000, 'the render track at speed 1');
  await shot('audio-panel');
  await startTap(0.5);
  await playFrom(TONE_MS + 100);
  // The tone is heard once playback has started, which a busy machine delays.
  await waitFor(async () => (await readTap()).levels.some(([, l]) => l > 0.05), 10000, 'the tone to be heard');
  const level = async () => {
    const now = await s.run(async () => (await import('/js/editor/audio.js')).audioState.ctx.currentTime);
    await waitFor(async () => (await readTap()).levels.some(([t]) => t > now + 0.15), 5000, 'fresh readings');
    const recent = (await readTap()).levels.filter(([t]) => t > now + 0.05).map(([, l]) => l);
    return recent.reduce((a, b) => a + b, 0) / recent.length;
  };
  const base = await level();
  const tone = (0.125 / Math.SQRT2) * MAKEUP;
  assert.ok(Math.abs(base - tone) < tone * 0.1, `the tone at master 50 % and device 100 %: ${base}, expected ${tone}`);
  assert.equal(await setSlider('Master volume', 1), '100%');
  const doubled = await level();
  assert.equal(await setSlider('Device audio', 0.25), '25%');
  const quarter = await level();
  assert.ok((await state()).playing, 'still playing: levels apply without a restart');
  await click('#btnPlay');
  assert.ok(Math.abs(doubled / base - 2) < 0.2, `master 100 % doubles: ${base} → ${doubled}`);
  assert.ok(Math.abs(quarter / base - 0.5) < 0.08, `then device 25 % halves that twice: ${quarter}`);
});

test('the device audio plays on without a gap or a click where its pieces join', async () => {
  await openEditor(longTake);
  for (const speed of [1, 1.5]) {
    await s.run(async (k) => {
      const { P } = await import('/js/editor/state.js');
      const { change } = await import('/js/editor/history.js');
      change(null, () => { P().scene.slices[0].timeScale = k; });
    }, speed);
    await waitFor(async () => Math.abs((await state()).end - 24000 / speed) < 50, 10000, 'the render track at the new speed');
    // The first two 10 s pieces of the recording join at its 10th second.
    const joinOut = 10000 / speed;
    let got;
    for (let attempt = 1; attempt <= 3; attempt++) {
      await playFrom(joinOut - 1500);
      // Once the join has been heard, the last 0.68 s of the output: a pure
      // tone, where x[i-1] + x[i+1] = 2 cos(w) x[i] holds at every sample but
      // at a gap or a jump.
      got = await s.run(async (hz, at) => {
        const { audioState: A } = await import('/js/editor/audio.js');
        const wait = (ms) => new Promise((r) => setTimeout(r, ms));
        const an = A.ctx.createAnalyser();
        an.fftSize = 32768;
        A.limiter.connect(an);
        for (let i = 0; i < 500 && !A.play; i++) await wait(10);
        const join = A.play.t0 + (at - A.play.fromOut) / 1000;
        while (A.ctx.currentTime < join + 0.25) await wait(10);
        const now = A.ctx.currentTime;
        const x = new Float32Array(an.fftSize);
        an.getFloatTimeDomainData(x);
        A.limiter.disconnect(an);
        const w = 2 * Math.cos((2 * Math.PI * hz) / A.ctx.sampleRate);
        let worst = 0;
        let sum = 0;
        let quiet = 0;
        for (let i = 1; i < x.length - 1; i++) {
          worst = Math.max(worst, Math.abs(x[i - 1] + x[i + 1] - w * x[i]));
          sum += x[i] * x[i];
          if (Math.abs(x[i]) < 1e-4 && Math.abs(x[i - 1]) < 1e-4) quiet++;
        }
        return { late: now - join, rms: Math.sqrt(sum / x.length), worst, quiet };
      }, 440 * speed, joinOut);
      await click('#btnPlay');
      await waitFor(async () => !(await state()).playing, 5000, 'the pause');
      if (got.late < 0.6) break; // else the page stalled past the join: measured again
    }
    const tone = (0.125 / Math.SQRT2) * MAKEUP;
    assert.ok(got.late < 0.6, `the join was heard within the window: ${JSON.stringify(got)}`);
    assert.ok(Math.abs(got.rms - tone) < tone * 0.1, `the tone at its level through the join: ${JSON.stringify(got)}`);
    assert.equal(got.quiet, 0, `no silent samples: ${JSON.stringify(got)}`);
    // A tone that holds one sample too long or skips one leaves about 0.009 here.
    assert.ok(got.worst < 0.002, `no jump at the join at clip speed ${speed}: ${JSON.stringify(got)}`);
  }
});

test('click sounds play at the click marks when they are on', async () => {
  await openEditor(talkTake, { mic: true });
  const clicks = await s.run(async () => (await import('/js/editor/state.js')).S.track.clicks.map((c) => c.tOutMs));
  assert.equal(clicks.length, 2);
  await setSlider('Microphone', 0);
  for (const on of [false, true]) {
    if (on) {
      await clickControl('Mouse click sounds');
      await waitFor(() => s.run(() => !!document.querySelector('#panel input[aria-label="Click volume"]')), 5000, 'the click settings');
      await shot('audio-panel-clicks');
    }
    const tap = await measurePlay(0, 0.02);
    if (!on) {
      assert.deepEqual(tap.onsets, [], 'nothing is heard with the microphone down and click sounds off');
      continue;
    }
    const at = pictureClock(tap.clock);
    const heard = tap.onsets.map(at);
    assert.equal(heard.length, clicks.length, `one sound per click: ${heard}`);
    heard.forEach((t, i) => assert.ok(Math.abs(t - clicks[i]) <= 50, `click ${i} heard at ${t.toFixed(1)} ms, marked at ${clicks[i]}`));
  }
  await clickControl('Mouse click sounds');
});

/** The visible file dialog's window id, or null. */
function fileDialog() {
  try {
    return x('xdotool', 'search', '--onlyvisible', '--name', '^Open$').trim().split('\n')[0] || null;
  } catch (e) {
    return null;
  }
}

/**
 * Picks a file in the open GTK file dialog by typing its path into its
 * location field, as a person does; types again when the dialog is still open
 * (keys sent before the dialog was ready to take them are lost).
 */
async function pickInFileDialog(path) {
  const win = await waitFor(async () => fileDialog(), 10000, 'the file dialog');
  for (let attempt = 1; ; attempt++) {
    x('xdotool', 'windowactivate', '--sync', win);
    await waitFor(async () => x('xdotool', 'getactivewindow').trim() === win, 5000, 'the file dialog to take the focus');
    await sleep(300 * attempt);
    x('xdotool', 'key', 'ctrl+l');
    await sleep(200);
    x('xdotool', 'key', 'ctrl+a');
    x('xdotool', 'type', '--delay', '15', path);
    await sleep(300 * attempt);
    x('xdotool', 'key', 'Return');
    try {
      await waitFor(async () => !fileDialog(), 5000, 'the file dialog to close');
      return;
    } catch (e) {
      if (attempt === 3) throw e;
    }
  }
}

test('music added from a file plays as a clip and ducks while the microphone speaks', async () => {
  await s.run(async () => (await import('/js/editor/state.js')).hooks.seek(0)); // the clip goes to the playhead
  await clickControl('Add music…');
  await pickInFileDialog(songPath);
  const clip = await waitFor(() => s.run(async () => {
    const { S } = await import('/js/editor/state.js');
    const c = S.project.scene.musicClips[0];
    return c ? { ...c, selected: S.selected, tab: S.tab, dirty: S.dirty } : null;
  }), 30000, 'the music clip');
  assert.match(clip.file, /^music-\d+\.wav$/);
  assert.equal(clip.name, 'Calm Song');
  assert.ok(Math.abs(clip.durMs - 8000) < 50 && clip.fileDurMs === clip.durMs && clip.offsetMs === 0 && clip.inMs === 0, JSON.stringify(clip));
  assert.deepEqual([clip.selected, clip.tab, clip.dirty], [{ type: 'music', id: clip.id }, 'audio', true]);
  assert.ok(execFileSync('ls', [talkTake.dir], { encoding: 'utf8' }).includes(clip.file), 'the file is copied into the project');
  await waitFor(() => s.run(async (f) => !!(await import('/js/editor/audio.js')).audioState.decoded.get(f), clip.file), 10000, 'the music decoded');

  // The timeline shows the clip with its waveform.
  await waitFor(() => s.run(() => {
    const block = document.querySelector('#trackMusic .block.music');
    const cv = block && block.querySelector('canvas.wave');
    if (!cv || cv.width < 2) return false;
    const d = cv.getContext('2d').getImageData(0, 0, cv.width, cv.height).data;
    let lit = 0;
    for (let i = 3; i < d.length; i += 4) if (d[i] > 0) lit++;
    return block.textContent.includes('♪ Calm Song') && lit > cv.width;
  }), 10000, 'the music block with its waveform');

  await clickControl('Lower music when I speak');
  await waitFor(() => s.run(() => !!document.querySelector('#panel input[aria-label="Music while speaking"]')), 5000, 'the duck level');
  await setSlider('Fade in', 0);
  await shot('audio-panel-music');
  const tap = await measurePlay(0, 0.5);
  const full = levelBetween(tap, 400, 1500);
  const ducked = levelBetween(tap, SPEECH_MS + 150, SPEECH_MS + 700);
  const music = (0.25 / Math.SQRT2) * 0.5 * MAKEUP; // the song at music volume 50 %
  assert.ok(Math.abs(full - music) < music * 0.15, `the music at its level before the words: ${full}, expected ${music}`);
  assert.ok(Math.abs(ducked / full - 0.3) < 0.06, `the music at 30 % while the words are spoken: ${ducked} of ${full}`);
  const after = levelBetween(tap, 4400, 4900);
  assert.ok(after > full * 0.9, `back to full after the words: ${after}`);

  await clickControl('Delete selected music clip');
  const left = await s.run(async () => (await import('/js/editor/state.js')).S.project.scene.musicClips.length);
  assert.equal(left, 0);
});
