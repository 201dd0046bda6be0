import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createPreviewAudio } from '../js/editor/previewaudio.js';
import { autoGain, bufferLevels } from '../js/sound/audiolevel.js';
import { FakeBuffer, FakeContext, tone, concat } from './fake-audio.mjs';

const RATE = 48000;
const silence = (ms, ch = 1) => new FakeBuffer(Array.from({ length: ch }, () => new Float32Array((ms / 1000) * RATE)), RATE);

function project(over = {}) {
  return {
    media: { screen: 'screen.mp4', mic: 'mic.webm', hasSystemAudio: true, hasMicrophone: true, micOffsetMs: 0, ...over.media },
    scene: { slices: [{ sourceStartMs: 0, sourceEndMs: 10000, timeScale: 1, volume: 1 }], musicClips: [], ...over.scene },
    config: { audio: { volume: 0.5, micVolume: 1, deviceVolume: 1, musicVolume: 0.5, ...over.audio } },
  };
}

/**
 * A preview on fake Web Audio. `files` maps project file names to buffers
 * (missing names fail to fetch or read); recordings are read from them in
 * pieces unless `pcm` serves them instead; audio_levels measures them as the
 * native side does. `leveled` is what level_mic answers (a name, or an Error
 * to reject with).
 */
function setup({ proj = project(), files = {}, leveled = 'mic-leveled-v2.wav', track = null, sets = {}, pcm = null } = {}) {
  const env = {
    clock: 1000,
    calls: [],
    reads: [], // [name, from, n] of every piece read
    logged: [],
    proj,
    track,
    resumeGate: null,
    stale: 0,
  };
  let ctx;
  const servePcm = (name) => async (from, n) => {
    env.reads.push([name, from, n]);
    const b = files[name];
    if (!b) throw new Error('No such file or directory (os error 2)');
    const frames = Math.max(0, Math.min(n, b.length - from));
    const data = b.channels.map((c) => c.slice(from, from + frames));
    return { rate: b.sampleRate, channels: b.numberOfChannels, frames, ended: frames < n, stated: b.length, data };
  };
  const preview = createPreviewAudio({
    project: () => env.proj,
    track: () => env.track,
    dir: () => '/home/u/Demo.kestrelvane',
    invoke: async (cmd, args) => {
      env.calls.push([cmd, args]);
      if (cmd === 'audio_levels') {
        if (!files[args.file]) throw new Error('No such file or directory (os error 2)');
        const { first, folded, peak } = bufferLevels(files[args.file]);
        return { first, folded, peak };
      }
      if (leveled instanceof Error) throw leveled.message;
      return leveled;
    },
    convertFileSrc: (p) => `asset://localhost/${encodeURIComponent(p)}`,
    fetch: async (url) => {
      const name = decodeURIComponent(url).split('/').pop();
      if (!(name in files)) return { ok: false, status: 404 };
      return { ok: true, arrayBuffer: async () => name };
    },
    newContext: () => {
      ctx = new FakeContext({ decode: (name) => {
        if (!files[name]) throw new Error('cannot decode');
        return files[name];
      } });
      const resume = ctx.resume.bind(ctx);
      ctx.resume = async () => {
        if (env.resumeGate) await env.resumeGate;
        return resume();
      };
      return ctx;
    },
    now: () => env.clock,
    // The audio clock and the wall clock move on together while the preview
    // waits; a clock that read `stale` seconds behind catches up as it moves.
    sleep: async (ms) => {
      env.clock += ms;
      ctx.currentTime += ms / 1000 + env.stale;
      env.stale = 0;
    },
    loadSet: async (c, kind, style) => {
      env.calls.push(['loadSet', kind, style]);
      return sets[`${kind}-${style}`] || { normal: [] };
    },
    pcm: pcm || servePcm,
    log: (text) => env.logged.push(text),
  });
  env.ctx = () => ctx;
  return { ...preview, A: preview.state, env };
}

/** What the preview is playing: one entry per started, unstopped source. */
function playing(p) {
  const bus = (node) => Object.keys(p.A.gain).find((k) => p.A.gain[k] === node);
  return p.env.ctx().playing().map((s) => ({
    bus: bus(s.outputs[0].outputs[0]),
    buffer: s.buffer,
    when: s.started.when,
    offset: s.started.offset,
    duration: s.started.duration,
    rate: s.playbackRate.value,
    gain: s.outputs[0].gain,
  }));
}

const near = (a, b, what) => assert.ok(Math.abs(a - b) < 1e-9, `${what}: ${a} != ${b}`);

test('bus gains follow the master volume law and the sliders, live', async () => {
  const mic = new FakeBuffer([concat(tone(500, RATE, 0.002), tone(500, RATE, 0.01))], RATE);
  const cases = [
    [{ volume: 0.5, deviceVolume: 0.7, micVolume: 0.4, musicVolume: 0.3, clickVolume: 0.2, keyVolume: 0.9 }, [0.7, 0.4, 0.3, 0.2, 0.9]],
    [{ volume: 1, deviceVolume: 0.7, micVolume: 0.4, musicVolume: 0.3, clickVolume: 0.2, keyVolume: 0.9 }, [1.4, 0.8, 0.6, 0.4, 1.8]],
    [{ volume: 0, deviceVolume: 1, micVolume: 1 }, [0, 0, 0, 0, 0]],
    [{ volume: 0.5, deviceVolume: 1, micVolume: 1, musicVolume: undefined, clickVolume: undefined, keyVolume: undefined }, [1, 1, 0.5, 0.6, 0.5]],
  ];
  for (const leveled of ['mic-leveled-v2.wav', new Error('no such file')]) {
    const p = setup({ files: { 'screen.mp4': silence(100), 'mic-leveled-v2.wav': mic, 'mic.webm': mic }, leveled });
    p.applyLevels(); // nothing to do before the context exists
    await p.loadAudio();
    const extra = leveled instanceof Error ? autoGain(mic) : 1;
    assert.ok(extra > 1 || !(leveled instanceof Error));
    for (const [audio, [dev, micG, music, click, key]] of cases) {
      p.env.proj.config.audio = audio;
      p.applyLevels();
      near(p.A.gain.dev.gain.value, dev, 'device');
      near(p.A.gain.mic.gain.value, micG * extra, 'microphone');
      near(p.A.gain.music.gain.value, music, 'music');
      near(p.A.gain.click.gain.value, click, 'click');
      near(p.A.gain.key.gain.value, key, 'key');
    }
  }
});

test('loadAudio prefers the levelled microphone copy and falls back to the raw file', async () => {
  const quiet = new FakeBuffer([tone(1000, RATE, 0.004)], RATE);
  const copy = new FakeBuffer([tone(1000, RATE, 0.1), tone(1000, RATE, 0.1)], RATE);
  const screen = silence(1000, 2);
  const cases = [
    ['the copy decodes', { 'mic-leveled-v2.wav': copy, 'mic.webm': quiet, 'screen.mp4': screen }, 'mic-leveled-v2.wav', copy, 1],
    ['level_mic fails', { 'mic.webm': quiet, 'screen.mp4': screen }, new Error('decode failed'), quiet, autoGain(quiet)],
    ['the copy does not decode', { 'mic.webm': quiet, 'screen.mp4': screen }, 'mic-leveled-v2.wav', quiet, autoGain(quiet)],
    ['nothing decodes', {}, 'mic-leveled-v2.wav', null, 1],
  ];
  for (const [what, files, leveled, mic, extra] of cases) {
    const p = setup({ files, leveled });
    await p.loadAudio();
    const name = Object.keys(files).find((k) => files[k] === mic) || null;
    assert.equal(p.A.bufs.mic && p.A.bufs.mic.name, name, what);
    if (mic) assert.equal(p.A.bufs.mic.channels, mic === copy ? 1 : mic.numberOfChannels, `${what}: one channel of the copy`);
    near(p.A.bufs.micExtra, extra, what);
    assert.equal(p.A.bufs.dev && p.A.bufs.dev.name, files['screen.mp4'] ? 'screen.mp4' : null, what);
    assert.deepEqual(p.env.calls[0], ['level_mic', { dir: '/home/u/Demo.kestrelvane', file: 'mic.webm' }]);
  }
  assert.ok(autoGain(quiet) > 10, 'a quiet microphone gets the page level');

  const noMic = setup({ proj: project({ media: { mic: null, hasSystemAudio: false } }), files: { 'screen.mp4': screen } });
  await noMic.loadAudio();
  assert.equal(noMic.A.bufs.dev, null, 'no system audio recorded: the screen file is not read');
  assert.equal(noMic.A.bufs.mic, null);
  assert.deepEqual(noMic.env.calls, []);
  assert.deepEqual(noMic.env.reads, []);
});

test('startAudio schedules each clip at its speed times the preview speed', async () => {
  const dev = silence(60000, 2);
  const mic = silence(60000, 2);
  const sl = (sourceStartMs, sourceEndMs, timeScale, volume = 1) => ({ sourceStartMs, sourceEndMs, timeScale, volume });
  const cases = [
    // [what, slices, fromOut, preview rate, micOffsetMs, expected device nodes [when-t0, offset, duration, rate, gain]]
    ['plain clip from its start', [sl(0, 4000, 1)], 0, 1, 0, [[0, 0, 4, 1, 1]]],
    ['from inside a clip', [sl(1000, 5000, 1)], 1500, 1, 0, [[0, 2.5, 2.5, 1, 1]]],
    ['a later clip starts when the first ends', [sl(0, 1000, 1), sl(5000, 6000, 1, 0.5)], 0, 1, 0, [[0, 0, 1, 1, 1], [1, 5, 1, 1, 0.5]]],
    ['speed 4 previewed at 2 plays at 8', [sl(0, 8000, 4)], 0, 2, 0, [[0, 0, 8, 8, 1]]],
    ['speed 10 at 2 is capped at 16 and ends with its clip', [sl(0, 10000, 10)], 0, 2, 0, [[0, 0, 8, 16, 1]]],
    ['below a quarter speed previews at a quarter', [sl(0, 1000, 1), sl(1000, 2000, 1)], 0, 0.1, 0, [[0, 0, 1, 0.25, 1], [4, 1, 1, 0.25, 1]]],
    ['a freeze is silent', [sl(0, 1000, 1), { ...sl(1000, 1002, 0.001, 0), freeze: true }, sl(1000, 2000, 1)], 0, 1, 0,
      [[0, 0, 1, 1, 1], [1, 1, 0.002, 0.0625, 0], [3, 1, 1, 1, 1]]],
    ['a slice that ended before the start plays nothing', [sl(0, 1000, 1), sl(1000, 3000, 2)], 1500, 1, 0, [[0, 2, 1, 2, 1]]],
  ];
  for (const [what, slices, from, rate, micOffsetMs, want] of cases) {
    const p = setup({ proj: project({ scene: { slices }, media: { micOffsetMs } }), files: { 'screen.mp4': dev, 'mic-leveled-v2.wav': mic } });
    await p.loadAudio();
    p.env.ctx().currentTime = 12;
    const t0 = await p.startAudio(from, 0.06, rate);
    near(t0, 12.06, what);
    const devNodes = playing(p).filter((n) => n.bus === 'dev');
    assert.equal(devNodes.length, want.length, what);
    devNodes.forEach((n, i) => {
      const [when, offset, duration, r, gain] = want[i];
      near(n.when - t0, when, `${what} #${i} when`);
      near(n.offset, offset, `${what} #${i} offset`);
      near(n.duration, duration, `${what} #${i} duration`);
      near(n.rate, r, `${what} #${i} rate`);
      near(n.gain.value, gain, `${what} #${i} gain`);
    });
    const micNodes = playing(p).filter((n) => n.bus === 'mic');
    assert.deepEqual(micNodes.map((n) => [n.when, n.offset, n.rate]), devNodes.map((n) => [n.when, n.offset, n.rate]), what);
  }
});

test('the microphone keeps its offset; one that started late is delayed, not read before its start', async () => {
  const dev = silence(10000);
  const mic = silence(10000);
  const cases = [
    [250, 0, 1, [[0, 0.25, 4]]],
    [-250, 0, 1, [[0.25, 0, 3.75]]],
    [-250, 0, 2, [[0.125, 0, 3.75]]],
    [-250, 1000, 1, [[0, 0.75, 3]]],
    [-5000, 0, 1, []],
  ];
  for (const [micOffsetMs, from, rate, want] of cases) {
    const p = setup({
      proj: project({ media: { micOffsetMs }, scene: { slices: [{ sourceStartMs: 0, sourceEndMs: 4000, timeScale: rate, volume: 1 }] } }),
      files: { 'screen.mp4': dev, 'mic-leveled-v2.wav': mic },
    });
    await p.loadAudio();
    const t0 = await p.startAudio(from * rate);
    const got = playing(p).filter((n) => n.bus === 'mic').map((n) => [n.when - t0, n.offset, n.duration]);
    assert.equal(got.length, want.length, `offset ${micOffsetMs} from ${from}`);
    got.forEach((g, i) => g.forEach((v, k) => near(v, want[i][k], `offset ${micOffsetMs} from ${from} ×${rate}`)));
  }
});

test('music plays on the output timeline with its fades from wherever playing starts', async () => {
  const song = silence(30000, 2);
  const clip = { id: 'm1', file: 'music-1.mp3', offsetMs: 2000, inMs: 5000, durMs: 8000, fileDurMs: 30000, fadeInMs: 2000, fadeOutMs: 4000 };
  const cases = [
    // [from, preview rate, when - t0, offset, duration, gain at start]
    [0, 1, 2, 5, 8, 0],
    [3000, 1, 0, 6, 7, 0.5],
    [8000, 2, 0, 11, 2, 0.5],
    [9000, 1, 0, 12, 1, 0.25],
  ];
  for (const [from, rate, when, offset, duration, g0] of cases) {
    const p = setup({ proj: project({ scene: { musicClips: [clip] } }), files: { 'music-1.mp3': song } });
    await p.loadAudio();
    const t0 = await p.startAudio(from, 0.06, rate);
    const [n] = playing(p).filter((x) => x.bus === 'music');
    near(n.when - t0, when / rate, `from ${from}: when`);
    near(n.offset, offset, `from ${from}: offset`);
    near(n.duration, duration, `from ${from}: duration`);
    near(n.rate, rate, `from ${from}: rate`);
    near(n.gain.valueAt(n.when), g0, `from ${from}: gain at start`);
    near(n.gain.valueAt(t0 + (clip.offsetMs + clip.durMs - from) / 1000 / rate), 0, `from ${from}: silent at the end`);
  }

  const p = setup({ proj: project({ scene: { musicClips: [clip, { ...clip, id: 'm2', file: 'music-2.mp3', offsetMs: 0 }] } }), files: { 'music-1.mp3': song } });
  await p.startAudio(10000);
  assert.equal(playing(p).filter((x) => x.bus === 'music').length, 0, 'clips that ended are skipped');
  await p.startAudio(0);
  assert.equal(playing(p).filter((x) => x.bus === 'music').length, 0, 'a file not decoded yet plays nothing this time');
  await p.primeMusic();
  assert.ok(p.A.decoded.has('music-1.mp3') && p.A.decoded.get('music-2.mp3') === null);
  await p.startAudio(0);
  assert.equal(playing(p).filter((x) => x.bus === 'music').length, 1, 'and plays once decoded; a failed file stays silent');
});

test('the music ducks under speech when asked to', async () => {
  // Speech from 2.0 s to 3.0 s and from 3.2 s to 4.0 s of microphone time.
  const speech = concat(tone(2000, RATE, 0), tone(1000, RATE, 0.2), tone(200, RATE, 0), tone(800, RATE, 0.2), tone(6000, RATE, 0));
  const mic = new FakeBuffer([speech, speech], RATE);
  const clip = { id: 'm', file: 'music-1.mp3', offsetMs: 0, inMs: 0, durMs: 10000, fileDurMs: 10000 };
  for (const [duckMusic, micOffsetMs] of [[true, 0], [true, 1000], [false, 0]]) {
    const p = setup({
      proj: project({ scene: { musicClips: [clip] }, audio: { duckMusic, duckLevel: 0.2 }, media: { micOffsetMs } }),
      files: { 'music-1.mp3': silence(10000, 2), 'mic-leveled-v2.wav': mic },
    });
    await p.loadAudio();
    const t0 = await p.startAudio(0);
    const at = (ms) => p.A.gain.duck.gain.valueAt(t0 + ms / 1000);
    for (let t = 2000 - micOffsetMs; t <= 4000 - micOffsetMs; t += 50) {
      near(at(t), duckMusic ? 0.2 : 1, `duck ${duckMusic} offset ${micOffsetMs} at ${t}`);
    }
    near(at(1000 - micOffsetMs), 1, 'before speech');
    near(at(6000), 1, 'after speech');
  }
});

test('click and typing sounds are scheduled 90 s ahead and topped up as the playhead nears the end', async () => {
  const hit = silence(100);
  const marks = Array.from({ length: 300 }, (_, i) => ({ tOutMs: i * 1000 }));
  const track = { clicks: marks, keys: marks.map((m) => ({ ...m, kind: 0 })) };
  const sets = { 'click-crisp': { normal: [hit] }, 'key-mechanical': { normal: [hit], space: hit, enter: hit } };
  const p = setup({ proj: project({ audio: { clickSounds: true, clickStyle: 'crisp', keySounds: false } }), track, sets });
  const count = (bus) => playing(p).filter((n) => n.bus === bus).length;
  const t0 = await p.startAudio(5000);
  assert.equal(count('click'), 90, 'marks in [5000, 95000)');
  assert.equal(count('key'), 0, 'typing sounds are off');
  near(playing(p).find((n) => n.bus === 'click').when, t0, 'the mark at the start sounds at t0');
  p.topUpEffects(74000);
  assert.equal(count('click'), 90, 'not topped up while 20 s or more remain');
  p.topUpEffects(75000);
  assert.equal(count('click'), 160, 'topped up to 90 s past the playhead');
  assert.deepEqual(p.env.calls.filter((c) => c[0] === 'loadSet'), [['loadSet', 'click', 'crisp']]);

  p.env.proj.config.audio.keySounds = true;
  p.env.proj.config.audio.keyStyle = '';
  await p.startAudio(0);
  assert.equal(count('click'), 90);
  assert.equal(count('key'), 90, 'turning typing sounds on loads the default style');
  assert.deepEqual(p.env.calls.filter((c) => c[0] === 'loadSet').length, 2, 'the click set is not loaded again');

  p.env.track = null;
  await p.startAudio(0);
  assert.equal(count('click') + count('key'), 0, 'nothing without a render track');
});

test('a stop or a newer start while a start awaits leaves only the newest sound playing', async () => {
  const files = { 'screen.mp4': silence(10000), 'mic-leveled-v2.wav': silence(10000) };
  const p = setup({ files });
  await p.loadAudio();
  let open;
  p.env.resumeGate = new Promise((r) => { open = r; });
  const first = p.startAudio(0);
  p.stopAudio();
  open();
  assert.equal(await first, null);
  assert.equal(playing(p).length, 0, 'play then pause at once leaves nothing playing');
  assert.equal(p.A.play, null);

  p.env.resumeGate = new Promise((r) => { open = r; });
  const a = p.startAudio(0);
  const b = p.startAudio(3000);
  open();
  assert.equal(await a, null);
  assert.notEqual(await b, null);
  assert.deepEqual(playing(p).map((n) => n.offset), [3, 3], 'only the second start is heard');

  await p.startAudio(1000);
  assert.equal(playing(p).length, 2);
  p.stopAudio();
  assert.equal(playing(p).length, 0);
  assert.equal(p.env.ctx().sources.filter((s) => s.started && !s.stopped).length, 0);
});

test('a start that took longer than its lead joins the picture where it is by then', async () => {
  const p = setup({ files: { 'screen.mp4': silence(10000) } });
  await p.loadAudio();
  p.env.ctx().currentTime = 50;
  let open;
  p.env.resumeGate = new Promise((r) => { open = r; });
  const started = p.startAudio(2000, 0.06, 2);
  p.env.clock += 200; // the resume took 200 ms of wall time
  p.env.ctx().currentTime += 0.2;
  open();
  const t0 = await started;
  // fromOut 2000 would have been heard at 50.06; the line through it holds.
  near(t0, 50.06, 't0');
  const [n] = playing(p);
  assert.ok(n.when >= p.env.ctx().currentTime, 'nothing is scheduled in the past');
  near(n.when, t0 + (n.offset * 1000 - 2000) / 1000 / 2, 'the node sits on the picture line');
});

test('a start times itself from a fresh reading of the audio clock', async () => {
  const p = setup({ files: { 'screen.mp4': silence(10000) } });
  await p.loadAudio();
  // The context just started rendering again: its time reads 76 ms behind
  // until it next moves on.
  p.env.ctx().currentTime = 50;
  p.env.stale = 0.076;
  near(await p.startAudio(0), 50.076 + 0.06, 't0 from the fresh reading');
  near(playing(p)[0].when, 50.136, 'the sound starts with the picture');
});

// ---- recordings read in pieces -----------------------------------------------------------

const PIECE = 480000; // frames of one piece

/** The sample at frame i of a synthetic recording's channel c: where it came from shows in it. */
const mark = (c, i) => c + (i % 4096) / 4096;

/**
 * Recordings served in pieces without being held anywhere whole: `takes`
 * maps a name to [rate, channels, frames]. `fail(name, from)` makes a read
 * fail; `gate(name, from)` may hold it back (a promise).
 */
function servedTakes(takes, { fail = () => false, gate = null } = {}) {
  const reads = [];
  const pcm = (name) => async (from, n) => {
    reads.push([name, from, n]);
    if (!takes[name]) throw new Error('No such file or directory (os error 2)');
    if (fail(name, from)) throw new Error('Invalid data found when processing input');
    if (gate) await gate(name, from);
    const [rate, channels, total] = takes[name];
    const frames = Math.max(0, Math.min(n, total - from));
    const data = Array.from({ length: channels }, (_, c) => {
      const d = new Float32Array(frames);
      for (let i = 0; i < frames; i++) d[i] = mark(c, from + i);
      return d;
    });
    return { rate, channels, frames, ended: frames < n, stated: total, data };
  };
  return { pcm, reads };
}

const flush = () => new Promise((r) => setImmediate(r));

/** Plays on: moves the audio clock in steps, as the page's frames and the ended events do. */
async function playOn(p, seconds, step = 0.5, each = () => {}) {
  const ctx = p.env.ctx();
  const until = ctx.currentTime + seconds;
  while (ctx.currentTime < until - 1e-9) {
    ctx.advance(Math.min(until, ctx.currentTime + step));
    await flush();
    if (p.A.play) p.topUpEffects(p.A.play.fromOut + (ctx.currentTime - p.A.play.t0) * 1000 * p.A.play.rate);
    await flush();
    each(ctx.currentTime);
  }
}

/** Every node the preview started on a bus, in start order. */
function laneNodes(p, bus) {
  return p.env.ctx().sources
    .filter((s) => s.started && s.wiredTo.length && s.wiredTo[0].wiredTo[0] === p.A.gain[bus])
    .sort((a, b) => a.started.when - b.started.when);
}

/**
 * Checks that the nodes play file frames [from, to) without a gap or an
 * overlap: each starts on the context clock when the one before ends, at the
 * frame after its last, as the samples in the buffers show.
 */
function assertSeamless(nodes, rate, from, to, what) {
  assert.ok(nodes.length > 1, `${what}: more than one piece`);
  let next = from;
  nodes.forEach((n, i) => {
    const { when, offset, duration } = n.started;
    const at = Math.round(offset * rate);
    const len = Math.round(duration * rate);
    near(offset * rate, at, `${what} #${i}: the offset falls on a frame`);
    near(duration * rate, len, `${what} #${i}: the duration is whole frames`);
    assert.ok(at + len <= n.buffer.length, `${what} #${i}: inside its piece`);
    const d = n.buffer.getChannelData(0);
    assert.equal(d[at], mark(0, next), `${what} #${i}: starts at file frame ${next}`);
    assert.equal(d[at + len - 1], mark(0, next + len - 1), `${what} #${i}: ends where its duration says`);
    if (i > 0) {
      const prev = nodes[i - 1];
      near(when, prev.started.when + prev.started.duration / prev.playbackRate.value, `${what} #${i}: starts when the piece before ends`);
      if (n.playbackRate.value === 1 && rate === 48000) {
        const frames = (when - nodes[0].started.when) * 48000;
        assert.ok(Math.abs(frames - Math.round(frames)) < 1e-6, `${what} #${i}: ${frames} is not a whole number of clock frames`);
      }
    }
    next += len;
  });
  assert.equal(next, to, `${what}: plays up to frame ${to}`);
}

test('pieces of the recordings play back to back: no gap, no overlap, at any speed', async () => {
  // 35 s of device audio in stereo at 48 kHz; the levelled microphone at 44.1 kHz, one channel kept.
  const takes = { 'screen.mp4': [48000, 2, 35 * 48000], 'mic-leveled-v2.wav': [44100, 2, 35 * 44100] };
  const cases = [
    // [what, fromOut, preview rate, clip speed]
    ['from 3 s at 1×', 3000, 1, 1],
    ['from the start, clip at 1.5× previewed at 2×', 0, 2, 1.5],
    ['a slow clip', 30000, 1, 0.5],
  ];
  for (const [what, from, rate, speed] of cases) {
    const { pcm } = servedTakes(takes);
    const p = setup({ proj: project({ scene: { slices: [{ sourceStartMs: 0, sourceEndMs: 35000, timeScale: speed, volume: 0.8 }] } }), pcm });
    await p.loadAudio();
    p.env.ctx().currentTime = 5;
    const t0 = await p.startAudio(from, 0.06, rate);
    const srcFrom = (from * speed) / 1000;
    await playOn(p, 45);
    for (const [bus, fileRate] of [['dev', 48000], ['mic', 44100]]) {
      const nodes = laneNodes(p, bus);
      assertSeamless(nodes, fileRate, Math.round(srcFrom * fileRate), 35 * fileRate, `${what}, ${bus}`);
      near(nodes[0].started.when, t0, `${what}, ${bus}: the first piece sounds at t0`);
      assert.ok(nodes.every((n) => n.playbackRate.value === speed * rate && n.wiredTo[0].gain.value === 0.8), `${what}, ${bus}: rate and clip volume`);
      assert.ok(nodes.every((n) => n.ended && n.outputs.length === 0 && n.wiredTo[0].outputs.length === 0), `${what}, ${bus}: every piece played out and was let go`);
    }
    assert.equal(p.A.nodes.length, 0, `${what}: nothing is left scheduled`);
  }
});

test('a long take holds a few pieces at any time, however long it is; a seek or a speed change starts a new window', async () => {
  const held = {};
  for (const minutes of [1, 60]) {
    const frames = minutes * 60 * 48000;
    const { pcm, reads } = servedTakes({ 'screen.mp4': [48000, 2, frames], 'mic-leveled-v2.wav': [48000, 2, frames] });
    const slices = [{ sourceStartMs: 0, sourceEndMs: minutes * 60000, timeScale: 1, volume: 1 }];
    const p = setup({ proj: project({ scene: { slices } }), pcm });
    await p.loadAudio();
    let most = p.heldSamples();
    const watch = (now) => {
      most = Math.max(most, p.heldSamples());
      // What is heard now is always scheduled.
      const { play } = p.A;
      if (play && play.fromOut + (now - play.t0) * 1000 * play.rate < minutes * 60000 - 1000) {
        for (const bus of ['dev', 'mic']) {
          assert.ok(laneNodes(p, bus).some((n) => !n.stopped && !n.ended && n.started.when <= now && n.endsAt > now),
            `${minutes} min: ${bus} sounds at ${now}`);
        }
      }
    };
    await p.startAudio(0);
    await playOn(p, 25, 0.5, watch);

    // Twice the speed from where the playhead is: pieces of 10 s last 5 s.
    const at = p.A.play.fromOut + (p.env.ctx().currentTime + 0.06 - p.A.play.t0) * 1000;
    await p.startAudio(at, 0.06, 2);
    await playOn(p, 12, 0.5, watch);
    const fast = laneNodes(p, 'dev').filter((n) => n.playbackRate.value === 2);
    assert.ok(fast.length >= 3, `${minutes} min: pieces at 2×`);
    near(fast[2].started.when - fast[1].started.when, 5, 'a whole piece lasts 5 s at 2×');

    // A seek far on: the old window stops; the new one starts inside its piece.
    const before = p.env.ctx().sources.filter((s) => s.started);
    const seekTo = minutes * 60000 - 24500;
    const t0 = await p.startAudio(seekTo);
    assert.ok(before.every((s) => s.stopped || s.ended), `${minutes} min: the old window is silenced`);
    const [dev] = p.env.ctx().playing().filter((s) => s.wiredTo[0].wiredTo[0] === p.A.gain.dev);
    near(dev.started.when, t0, 'the seek is heard at t0');
    near(dev.started.offset, (seekTo / 1000) % 10, 'from inside its piece');
    await playOn(p, 30, 0.5, watch);
    p.stopAudio();

    held[minutes] = most;
    const read = reads.reduce((n, [, , k]) => n + k, 0);
    assert.ok(read <= 24 * PIECE, `${minutes} min: only the pieces near the playhead are read (${read} frames)`);
  }
  // Device audio in stereo, the microphone in one channel: at most 3 pieces
  // kept and 3 waiting each.
  assert.ok(held[60] <= 6 * PIECE * 3, `held at most ${held[60]} samples`);
  assert.equal(held[60], held[1], `an hour holds what a minute holds: ${held[60]} and ${held[1]}`);
});

test('a piece that cannot be read is reported and left silent; the rest plays on time', async () => {
  const { pcm } = servedTakes(
    { 'screen.mp4': [48000, 2, 35 * 48000], 'mic-leveled-v2.wav': [48000, 1, 35 * 48000] },
    { fail: (name, from) => name === 'screen.mp4' && from === PIECE },
  );
  const p = setup({ proj: project({ scene: { slices: [{ sourceStartMs: 0, sourceEndMs: 35000, timeScale: 1, volume: 1 }] } }), pcm });
  await p.loadAudio();
  const t0 = await p.startAudio(0);
  await playOn(p, 40);
  const dev = laneNodes(p, 'dev').map((n) => [n.started.when - t0, n.started.offset, n.started.duration]);
  assert.equal(dev.length, 3);
  [[0, 0, 10], [20, 0, 10], [30, 0, 5]].forEach((want, i) => want.forEach((v, k) => near(dev[i][k], v, `device piece ${i}`)));
  assertSeamless(laneNodes(p, 'mic'), 48000, 0, 35 * 48000, 'the microphone');
  assert.deepEqual(p.A.errors.map((e) => [e.file, e.from]), [['screen.mp4', PIECE]]);
  assert.equal(p.env.logged.length, 1);
  assert.match(p.env.logged[0], /screen\.mp4 from 10\.0 s .*Invalid data/);
});

test('a piece that comes after its time joins the picture where it is by then', async () => {
  let open = null;
  const held = new Promise((r) => { open = r; });
  const { pcm } = servedTakes({ 'screen.mp4': [48000, 2, 30 * 48000] }, { gate: (name, from) => (from === PIECE ? held : null) });
  const p = setup({ proj: project({ media: { mic: null }, scene: { slices: [{ sourceStartMs: 0, sourceEndMs: 30000, timeScale: 1, volume: 1 }] } }), pcm });
  await p.loadAudio();
  const t0 = await p.startAudio(0);
  await playOn(p, 10.5); // the second piece was due at t0 + 10
  open();
  await flush();
  const [late] = p.env.ctx().playing();
  const now = p.env.ctx().currentTime;
  near(late.started.when, now + 0.01, 'heard as soon as it can be');
  near(late.started.when - t0, 10 + late.started.offset, 'on the picture line');
  near(late.started.offset + late.started.duration, 10, 'and ends with its piece');
  await playOn(p, 25);
  const nodes = laneNodes(p, 'dev');
  near(nodes[2].started.when - t0, 20, 'the next piece is on time');
});
