// The editor's preview sound. The recordings (device audio, microphone) are
// read in pieces of about 10 s and scheduled on the audio clock piece after
// piece, each starting exactly where the one before it ends, a few pieces
// ahead of what is heard and dropped once played: a take of an hour holds as
// much decoded sound as one of a minute. Music, click and typing hits are
// decoded whole (they do not grow with the take). The picture runs on the
// wall clock; levels change live on the buses; starting again (a seek, a speed
// change, an edit) schedules a new window from scratch. This module holds no
// page state of its own beyond the record it makes: the editor binds it to
// its project in js/editor/audio.

import { masterGain, gainOfLevels, nativeLevels, makeLimiter, scheduleFade } from '../sound/audiolevel.js';
import { speechOfLevels, toOutputRanges, scheduleDuck } from '../sound/ducking.js';
import { loadSet as loadSoundSet, scheduleMarks } from '../sound/sounds.js';

const EFFECT_WINDOW_MS = 90000; // effects are scheduled this far ahead
const EFFECT_REFILL_MS = 20000; // and topped up when the playhead comes this close
const MIN_LEAD_S = 0.01; // the earliest a start can be heard after it is scheduled
const PCM_PIECE = 480000; // frames of a recording in one piece (10 s at 48 kHz)
const AHEAD_S = 15; // recorded sound is scheduled this far past what is heard (context seconds)
const MAX_AHEAD = 3; // but no more than this many pieces of one recording wait to play
const KEEP_PIECES = 3; // decoded pieces kept per recording, for a replay or a seek nearby
const MAX_ERRORS = 20; // failed reads remembered

const num = (v, fallback) => (Number.isFinite(v) ? v : fallback);
const errorText = (e) => (e && e.message !== undefined ? e.message : String(e));

/**
 * @param {object} env what the preview reads and calls:
 *   project() → the project being edited, or null; track() → the render track, or null;
 *   dir() → the project folder; invoke(command, args) (level_mic, audio_levels);
 *   convertFileSrc(path) and fetch(url), for the music files, which are decoded whole;
 *   pcm(name) → a reader of a recording's decoded sound in pieces,
 *   (from, n) → {rate, channels, frames, ended, stated, data} (see
 *   js/export/exportaudio pcmFetcher);
 *   newContext() → an audio context at 48000 Hz; now() → wall-clock ms;
 *   sleep(ms) → a promise that resolves after that many wall-clock ms;
 *   loadSet(ctx, kind, style) (optional; the sound sets of js/sounds);
 *   log(text) (optional): where a piece that cannot be read is reported.
 */
export function createPreviewAudio(env) {
  const loadSet = env.loadSet || loadSoundSet;
  const log = env.log || (() => {});

  /** The preview audio state of one editor page. */
  const A = {
    ctx: null,
    limiter: null,
    gain: null, // buses: dev, mic, click, key, duck, music
    // The recordings being read (see openRecording), and the microphone's own level.
    bufs: { dev: null, mic: null, micExtra: 1 },
    speech: null, // the microphone's speech stretches (ms of its own time), once measured
    speechJob: null,
    fx: { click: null, clickStyle: null, key: null, keyStyle: null },
    music: new Map(), // file name → Promise<AudioBuffer | null>
    decoded: new Map(), // file name → AudioBuffer | null, once decoded
    play: null, // {t0, fromOut, rate, horizon, lanes}
    nodes: [],
    errors: [], // {file, from (frame), error}: pieces that could not be read, newest last
    gen: 0, // every start and stop takes a new number; a start that awaited an older one gives up
  };
  const pieceOf = new WeakMap(); // a recording's source node → {lane, k, gain}

  const cfg = () => {
    const p = env.project();
    return (p && p.config && p.config.audio) || {};
  };
  const scene = () => {
    const p = env.project();
    return (p && p.scene) || {};
  };
  const media = () => {
    const p = env.project();
    return (p && p.media) || {};
  };

  function ensureContext() {
    if (A.ctx) return A.ctx;
    const ctx = env.newContext();
    const limiter = makeLimiter(ctx);
    limiter.connect(ctx.destination);
    const bus = () => ctx.createGain();
    const gain = { dev: bus(), mic: bus(), click: bus(), key: bus(), duck: bus(), music: bus() };
    for (const k of ['dev', 'mic', 'click', 'key', 'duck']) gain[k].connect(limiter);
    gain.music.connect(gain.duck);
    Object.assign(A, { ctx, limiter, gain });
    return ctx;
  }

  /** A project file decoded by the preview's context; null on any failure. */
  async function decodeFile(name) {
    try {
      const ctx = ensureContext();
      const r = await env.fetch(env.convertFileSrc(`${env.dir()}/${name}`));
      if (!r.ok) return null;
      return await ctx.decodeAudioData(await r.arrayBuffer());
    } catch (e) {
      return null;
    }
  }

  // ---- recordings, read in pieces ----------------------------------------------------------

  /** One piece read from the native side as an audio buffer of the kept channels, or null when empty. */
  function toBuffer(rec, p) {
    if (!p.frames) return null;
    const buf = A.ctx.createBuffer(rec.channels, p.frames, p.rate);
    for (let c = 0; c < rec.channels; c++) buf.copyToChannel(p.data[c].subarray(0, p.frames), c);
    return buf;
  }

  /** Keeps a piece in the recording's small cache of recent pieces. */
  function remember(rec, k, entry) {
    rec.cache.delete(k);
    rec.cache.set(k, entry);
    while (rec.cache.size > KEEP_PIECES) rec.cache.delete(rec.cache.keys().next().value);
  }

  /**
   * A recording opened for reading in pieces of PCM_PIECE frames: {name,
   * rate, channels (kept), frames (its length once its end was read, else
   * null), fetch, cache}; the first piece is read at once and kept.
   * `firstOnly` keeps channel 0 alone. Null when it cannot be read.
   */
  async function openRecording(name, firstOnly = false) {
    try {
      ensureContext();
      const fetchPiece = env.pcm(name);
      const first = await fetchPiece(0, PCM_PIECE);
      if (!first.frames) return null;
      const rec = {
        name,
        rate: first.rate,
        channels: firstOnly ? 1 : first.channels,
        frames: first.ended ? first.frames : null,
        fetch: fetchPiece,
        cache: new Map(), // piece index → {ready: Promise<AudioBuffer | null>, buffer}
      };
      const buffer = toBuffer(rec, first);
      remember(rec, 0, { ready: Promise.resolve(buffer), buffer });
      return rec;
    } catch (e) {
      return null;
    }
  }

  /** Piece k of a recording (frames from k × PCM_PIECE on), or null past its end; fails as the read does. */
  function piece(rec, k) {
    const held = rec.cache.get(k);
    if (held) {
      remember(rec, k, held);
      return held.ready;
    }
    if (rec.frames !== null && k * PCM_PIECE >= rec.frames) return Promise.resolve(null);
    const entry = { ready: null, buffer: null };
    entry.ready = rec.fetch(k * PCM_PIECE, PCM_PIECE).then((p) => {
      if (p.ended || p.frames < PCM_PIECE) rec.frames = k * PCM_PIECE + p.frames;
      entry.buffer = toBuffer(rec, p);
      return entry.buffer;
    });
    entry.ready.catch(() => {
      if (rec.cache.get(k) === entry) rec.cache.delete(k); // read again next time
    });
    remember(rec, k, entry);
    return entry.ready;
  }

  function report(rec, k, e) {
    const from = k * PCM_PIECE;
    A.errors.push({ file: rec.name, from, error: errorText(e) });
    if (A.errors.length > MAX_ERRORS) A.errors.shift();
    log(`the sound of ${rec.name} from ${(from / rec.rate).toFixed(1)} s could not be read (${errorText(e)}); silence instead`);
  }

  const fileLevels = (file) => nativeLevels(env.invoke, env.dir(), file);

  async function loadMic(file) {
    try {
      const leveled = await env.invoke('level_mic', { dir: env.dir(), file });
      // The levelled copy's two channels are equal: one is kept.
      if (typeof leveled === 'string' && leveled) {
        const rec = await openRecording(leveled, true);
        if (rec) return { rec, extra: 1, speech: null };
      }
    } catch (e) {
      /* played raw and levelled here instead */
    }
    const rec = await openRecording(file);
    if (!rec) return null;
    try {
      const levels = await fileLevels(file);
      const extra = gainOfLevels(levels);
      return { rec, extra, speech: speechOfLevels(levels.first, extra) };
    } catch (e) {
      log(`the level of ${file} could not be measured (${errorText(e)})`);
      return { rec, extra: 1, speech: null };
    }
  }

  /** The microphone's speech stretches, measured once (the ducking follows them). */
  function ensureSpeech() {
    if (A.speech || !A.bufs.mic) return Promise.resolve(A.speech);
    if (!A.speechJob) {
      const rec = A.bufs.mic;
      A.speechJob = fileLevels(rec.name).then(
        (levels) => speechOfLevels(levels.first, A.bufs.micExtra),
        (e) => {
          log(`the speech in ${rec.name} could not be found (${errorText(e)}); the music is not lowered`);
          return [];
        },
      ).then((speech) => {
        if (A.bufs.mic === rec) A.speech = speech;
        A.speechJob = null;
        return speech;
      });
    }
    return A.speechJob;
  }

  /** Opens the device audio and the microphone, decodes the music, then applies the levels. */
  async function loadAudio() {
    ensureContext();
    const m = media();
    const [dev, mic] = await Promise.all([
      m.hasSystemAudio && m.screen ? openRecording(m.screen) : null,
      m.mic ? loadMic(m.mic) : null,
    ]);
    A.bufs.dev = dev;
    A.bufs.mic = mic ? mic.rec : null;
    A.bufs.micExtra = mic ? mic.extra : 1;
    A.speech = mic ? mic.speech : null;
    A.speechJob = null;
    await loadMusic();
    applyLevels();
  }

  /** The decoded recorded sound the preview holds (its pieces and what is scheduled), in samples. */
  function heldSamples() {
    const bufs = new Set();
    for (const rec of [A.bufs.dev, A.bufs.mic]) {
      if (rec) for (const e of rec.cache.values()) if (e.buffer) bufs.add(e.buffer);
    }
    for (const n of A.nodes) if (pieceOf.has(n)) bufs.add(n.buffer);
    let total = 0;
    for (const b of bufs) total += b.length * b.numberOfChannels;
    return total;
  }

  // ---- music and effects --------------------------------------------------------------------

  /** The decode of a project file, started once per name and shared. */
  function getMusicBuffer(file) {
    let p = A.music.get(file);
    if (!p) {
      p = decodeFile(file).then((buf) => {
        A.decoded.set(file, buf);
        return buf;
      });
      A.music.set(file, p);
    }
    return p;
  }

  function musicClips() {
    return Array.isArray(scene().musicClips) ? scene().musicClips : [];
  }

  async function loadMusic() {
    await Promise.all(musicClips().map((c) => getMusicBuffer(c.file)));
  }

  /** Waits until every music clip's file is decoded. */
  function primeMusic() {
    return loadMusic();
  }

  /** Sets the bus gains from the current settings; never reschedules. */
  function applyLevels() {
    if (!A.ctx) return;
    const c = cfg();
    const m = masterGain(c.volume);
    A.gain.dev.gain.value = m * num(c.deviceVolume, 1);
    A.gain.mic.gain.value = m * num(c.micVolume, 1) * A.bufs.micExtra;
    A.gain.music.gain.value = m * num(c.musicVolume, 0.5);
    A.gain.click.gain.value = m * num(c.clickVolume, 0.6);
    A.gain.key.gain.value = m * num(c.keyVolume, 0.5);
  }

  /** Loads the effect sets that are switched on and whose style changed. */
  async function loadEffects() {
    const c = cfg();
    const jobs = [];
    if (c.clickSounds) {
      const style = c.clickStyle || 'soft';
      if (A.fx.clickStyle !== style) {
        jobs.push(loadSet(A.ctx, 'click', style).then((set) => {
          A.fx.click = set;
          A.fx.clickStyle = style;
        }, () => {}));
      }
    }
    if (c.keySounds) {
      const style = c.keyStyle || 'mechanical';
      if (A.fx.keyStyle !== style) {
        jobs.push(loadSet(A.ctx, 'key', style).then((set) => {
          A.fx.key = set;
          A.fx.keyStyle = style;
        }, () => {}));
      }
    }
    await Promise.all(jobs);
  }

  /**
   * Waits until the context's clock moves on (at most about 100 ms). Right
   * after the context starts rendering again its time can read tens of ms
   * behind, and a start timed from such a reading would be heard early.
   */
  async function freshClock(ctx) {
    const before = ctx.currentTime;
    for (let i = 0; i < 20 && ctx.currentTime === before; i++) await env.sleep(5);
  }

  function release(n) {
    n.onended = null;
    try {
      n.stop();
    } catch (e) {
      /* never started or already ended */
    }
    try {
      n.disconnect();
    } catch (e) {
      /* already disconnected */
    }
    const p = pieceOf.get(n);
    if (p) p.gain.disconnect();
  }

  /** Silences and forgets every scheduled node. */
  function silence() {
    A.play = null;
    for (const n of A.nodes) release(n);
    A.nodes = [];
  }

  /**
   * One buffer source into its own gain into a bus. A negative offset delays
   * and shortens the node instead of reading before the buffer. Answers the
   * node's gain, or null.
   */
  function addNode(buffer, bus, when, offset, duration, rate, gain) {
    if (!buffer || !(duration > 0.001)) return null;
    if (offset < 0) {
      when += -offset / rate;
      duration -= -offset;
      offset = 0;
    }
    if (!(duration > 0.001) || offset >= buffer.duration) return null;
    const src = A.ctx.createBufferSource();
    src.buffer = buffer;
    src.playbackRate.value = rate;
    const g = A.ctx.createGain();
    g.gain.value = gain;
    src.connect(g);
    g.connect(bus);
    src.start(when, offset, Math.min(duration, buffer.duration - offset));
    A.nodes.push(src);
    return g;
  }

  function scheduleEffects(from, to) {
    const track = env.track();
    if (!A.ctx || !A.play || !track) return;
    const { t0, fromOut, rate } = A.play;
    const when = (t) => t0 + (t - fromOut) / 1000 / rate;
    const c = cfg();
    if (c.clickSounds && A.fx.click) {
      A.nodes.push(...scheduleMarks(A.ctx, A.gain.click, track.clicks || [], A.fx.click, from, to, when));
    }
    if (c.keySounds && A.fx.key) {
      A.nodes.push(...scheduleMarks(A.ctx, A.gain.key, track.keys || [], A.fx.key, from, to, when));
    }
  }

  // ---- the recordings' window ---------------------------------------------------------------

  /**
   * A recording's part of one play: its clips as stretches of file frames
   * [x0, x1) heard from context time `when` at rate `r`, read piece by piece
   * from `pos` on. A clip that starts before the file (a microphone that
   * started after the screen) is delayed and shortened instead.
   */
  function makeLane(rec, bus, clips, gen) {
    const segs = [];
    for (const s of clips) {
      let { when, offset, duration } = s;
      if (!(duration > 0.001)) continue;
      if (offset < 0) {
        when += -offset / s.rate;
        duration -= -offset;
        offset = 0;
      }
      if (!(duration > 0.001)) continue;
      const x0 = offset * rec.rate;
      if (rec.frames !== null && x0 >= rec.frames) continue;
      segs.push({ when, x0, x1: (offset + duration) * rec.rate, r: s.rate, gain: s.gain });
    }
    const lane = { rec, bus, segs, si: 0, pos: segs.length ? segs[0].x0 : 0, end: -Infinity, pieces: new Map(), busy: false, gen };
    // Settles once the lane's first piece is scheduled, or once it has nothing to schedule.
    lane.started = new Promise((resolve) => { lane.settle = resolve; });
    return lane;
  }

  /** One piece node of a lane, cut at its front when its data came too late to start in time. */
  function schedulePiece(lane, k, buffer, when, offset, duration, r, gain) {
    const ctx = A.ctx;
    const late = ctx.currentTime + MIN_LEAD_S - when;
    if (late > 0) {
      if (late * r >= duration) return;
      when += late;
      offset += late * r;
      duration -= late * r;
    }
    const src = ctx.createBufferSource();
    src.buffer = buffer;
    src.playbackRate.value = r;
    const g = ctx.createGain();
    g.gain.value = gain;
    src.connect(g);
    g.connect(lane.bus);
    src.start(when, offset, duration);
    pieceOf.set(src, { lane, k, gain: g });
    lane.pieces.set(k, (lane.pieces.get(k) || 0) + 1);
    A.nodes.push(src);
    // Once played, the node and its piece are let go and the window moves on.
    src.onended = () => {
      const i = A.nodes.indexOf(src);
      if (i >= 0) A.nodes.splice(i, 1);
      release(src);
      const left = lane.pieces.get(k) - 1;
      if (left > 0) lane.pieces.set(k, left);
      else lane.pieces.delete(k);
      fill(lane);
    };
  }

  /**
   * Schedules a lane's pieces until its sound reaches AHEAD_S past the
   * context's time, holding at most MAX_AHEAD pieces unplayed. Each node
   * starts where the one before it ends, on the context's clock. A piece that
   * cannot be read is reported and left silent; the rest plays on.
   */
  async function fill(lane) {
    if (lane.busy) return;
    lane.busy = true;
    try {
      const { rec } = lane;
      while (lane.gen === A.gen && lane.si < lane.segs.length && lane.end < A.ctx.currentTime + AHEAD_S) {
        const seg = lane.segs[lane.si];
        const k = Math.floor(lane.pos / PCM_PIECE);
        if (!lane.pieces.has(k) && lane.pieces.size >= MAX_AHEAD) break;
        let buffer = null;
        let failed = false;
        try {
          buffer = await piece(rec, k);
        } catch (e) {
          failed = true;
          if (lane.gen === A.gen) report(rec, k, e);
        }
        if (lane.gen !== A.gen) return;
        let end = Math.min(seg.x1, (k + 1) * PCM_PIECE);
        if (rec.frames !== null) end = Math.min(end, rec.frames);
        const when = seg.when + (lane.pos - seg.x0) / rec.rate / seg.r;
        if (end - lane.pos > 1e-6) {
          if (buffer && !failed) {
            schedulePiece(lane, k, buffer, when, (lane.pos - k * PCM_PIECE) / rec.rate, (end - lane.pos) / rec.rate, seg.r, seg.gain);
            lane.settle();
          }
          lane.end = when + (end - lane.pos) / rec.rate / seg.r;
        }
        if (end >= seg.x1 || end <= lane.pos || (rec.frames !== null && end >= rec.frames)) {
          lane.si += 1;
          if (lane.si < lane.segs.length) lane.pos = lane.segs[lane.si].x0;
        } else {
          lane.pos = end;
        }
      }
    } finally {
      lane.busy = false;
      lane.settle();
    }
  }

  /**
   * Schedules everything audible from output time fromOut (ms), heard leadSec
   * after the call, at preview speed `rate`. Answers the context time at which
   * fromOut is heard once the first pieces of the recordings are scheduled,
   * or null when a later start or a stop overtook this one.
   *
   * The call is timed from its start: when resuming the context or loading a
   * sound set takes longer than the lead, the sound joins the picture where it
   * is by then instead of trailing it.
   */
  async function startAudio(fromOut, leadSec = 0.06, rate = 1) {
    const gen = ++A.gen;
    const called = env.now();
    const ctx = ensureContext();
    try {
      await ctx.resume();
    } catch (e) {
      /* a context that will not resume stays silent */
    }
    if (gen !== A.gen) return null;
    await loadEffects();
    if (gen !== A.gen) return null;
    const wantDuck = cfg().duckMusic && A.bufs.mic;
    if (wantDuck) await ensureSpeech();
    if (gen !== A.gen) return null;
    await freshClock(ctx);
    if (gen !== A.gen) return null;
    silence();
    applyLevels();

    const c = cfg();
    const m = media();
    const g = Math.max(0.25, rate);

    let lead = leadSec - (env.now() - called) / 1000;
    let from = fromOut;
    if (lead < MIN_LEAD_S) {
      from = fromOut + (MIN_LEAD_S - lead) * 1000 * g;
      lead = MIN_LEAD_S;
    }
    const tFrom = ctx.currentTime + lead; // when `from` is heard
    const t0 = tFrom - (from - fromOut) / 1000 / g; // when fromOut is (or would have been) heard
    const timeOf = (ms) => t0 + (ms - fromOut) / 1000 / g;

    // Recorded sound, clip by clip: slice speed times preview speed.
    const micOffset = num(m.micOffsetMs, 0);
    const devClips = [];
    const micClips = [];
    let acc = 0;
    for (const s of Array.isArray(scene().slices) ? scene().slices : []) {
      const scale = Math.max(0.001, s.timeScale);
      const len = Math.max(0, s.sourceEndMs - s.sourceStartMs) / scale;
      if (acc + len > from) {
        const into = Math.max(0, from - acc);
        const srcStart = s.sourceStartMs + into * s.timeScale;
        const when = timeOf(Math.max(acc, from));
        const r = Math.min(16, Math.max(0.0625, s.timeScale * g));
        // Where the rate is capped, the node still ends with its clip.
        const duration = Math.min((s.sourceEndMs - srcStart) / 1000, ((len - into) / 1000 / g) * r);
        const gain = num(s.volume, 1);
        devClips.push({ when, offset: srcStart / 1000, duration, rate: r, gain });
        micClips.push({ when, offset: (srcStart + micOffset) / 1000, duration, rate: r, gain });
      }
      acc += len;
    }
    const lanes = [];
    if (A.bufs.dev) lanes.push(makeLane(A.bufs.dev, A.gain.dev, devClips, gen));
    if (A.bufs.mic) lanes.push(makeLane(A.bufs.mic, A.gain.mic, micClips, gen));

    // Music follows the output timeline: only the preview speed changes it.
    for (const clip of musicClips()) {
      const end = clip.offsetMs + clip.durMs;
      if (!(end > from)) continue;
      const startAt = Math.max(clip.offsetMs, from);
      getMusicBuffer(clip.file);
      const buf = A.decoded.get(clip.file);
      if (!buf) continue;
      const fadeIn = Math.max(0, clip.fadeInMs || 0);
      const fadeOut = Math.max(0, clip.fadeOutMs || 0);
      const node = addNode(buf, A.gain.music, timeOf(startAt), (clip.inMs + startAt - clip.offsetMs) / 1000,
        (end - startAt) / 1000, g, 1);
      if (node && (fadeIn > 0 || fadeOut > 0)) {
        scheduleFade(node.gain, { startMs: clip.offsetMs, endMs: end, fadeInMs: fadeIn, fadeOutMs: fadeOut },
          startAt, timeOf);
      }
    }

    // Ducking under speech.
    const duck = A.gain.duck.gain;
    duck.cancelScheduledValues(0);
    duck.setValueAtTime(1, ctx.currentTime);
    if (wantDuck && A.speech) {
      const ranges = toOutputRanges(A.speech, micOffset, scene().slices || []);
      scheduleDuck(duck, ranges, num(c.duckLevel, 0.3), from, timeOf);
    }

    A.play = { t0, fromOut, rate: g, horizon: from + EFFECT_WINDOW_MS, lanes };
    scheduleEffects(from, A.play.horizon);
    await Promise.all(lanes.map((lane) => {
      fill(lane);
      return lane.started;
    }));
    return gen === A.gen ? t0 : null;
  }

  /** Silences everything and cancels a start that is still under way. */
  function stopAudio() {
    A.gen++;
    silence();
  }

  /** Keeps the click and typing sounds, and the recordings' pieces, scheduled ahead of the playhead. */
  function topUpEffects(tOut) {
    if (!A.play) return;
    for (const lane of A.play.lanes) fill(lane);
    if (tOut + EFFECT_REFILL_MS < A.play.horizon) return;
    const to = tOut + EFFECT_WINDOW_MS;
    scheduleEffects(A.play.horizon, to);
    A.play.horizon = to;
  }

  /** Plays one hit of a sound set at once ("click", or any other kind for typing). */
  async function previewSound(kind, style) {
    const ctx = ensureContext();
    ctx.resume().catch(() => {});
    applyLevels();
    const set = await loadSet(ctx, kind, style);
    if (!set || !set.normal || !set.normal.length) return;
    const src = ctx.createBufferSource();
    src.buffer = set.normal[0];
    src.connect(kind === 'click' ? A.gain.click : A.gain.key);
    src.start();
  }

  return {
    state: A,
    loadAudio,
    loadMusic,
    getMusicBuffer,
    primeMusic,
    applyLevels,
    startAudio,
    stopAudio,
    topUpEffects,
    previewSound,
    heldSamples,
  };
}
