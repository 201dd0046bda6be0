// The editor's preview sound. Every source (device audio, microphone, music,
// click and typing hits) is decoded once into an audio buffer and scheduled on
// the audio clock to match the picture, which the preview runs on the wall
// clock. Levels change live on the buses; starting again reschedules from
// scratch. This module holds no page state of its own beyond the record it
// makes: the editor binds it to its project in js/editor/audio.

import { masterGain, autoGain, makeLimiter, scheduleFade } from '../sound/audiolevel.js';
import { speechSegments, toOutputRanges, scheduleDuck } from '../sound/ducking.js';
import { loadSet as loadSoundSet, scheduleMarks } from '../sound/sounds.js';

const EFFECT_WINDOW_MS = 90000; // effects are scheduled this far ahead
const EFFECT_REFILL_MS = 20000; // and topped up when the playhead comes this close
const MIN_LEAD_S = 0.01; // the earliest a start can be heard after it is scheduled
const PCM_PIECE = 480000; // frames asked for at a time when a recording is read in pieces

const num = (v, fallback) => (Number.isFinite(v) ? v : fallback);

/**
 * @param {object} env what the preview reads and calls:
 *   project() → the project being edited, or null; track() → the render track, or null;
 *   dir() → the project folder; invoke(command, args); convertFileSrc(path);
 *   fetch(url); newContext() → an audio context at 48000 Hz; now() → wall-clock ms;
 *   sleep(ms) → a promise that resolves after that many wall-clock ms;
 *   loadSet(ctx, kind, style) (optional; the sound sets of js/sounds);
 *   pcm(name) (optional) → a reader of the file's decoded sound in pieces,
 *   (from, n) → {rate, channels, frames, ended, stated, data} (see
 *   js/export/exportaudio pcmFetcher); without it recordings are fetched
 *   whole and decoded by the context.
 */
export function createPreviewAudio(env) {
  const loadSet = env.loadSet || loadSoundSet;

  /** The preview audio state of one editor page. */
  const A = {
    ctx: null,
    limiter: null,
    gain: null, // buses: dev, mic, click, key, duck, music
    bufs: { dev: null, mic: null, micExtra: 1 },
    speech: null,
    fx: { click: null, clickStyle: null, key: null, keyStyle: null },
    music: new Map(), // file name → Promise<AudioBuffer | null>
    decoded: new Map(), // file name → AudioBuffer | null, once decoded
    play: null, // {t0, fromOut, rate, horizon}
    nodes: [],
    gen: 0, // every start and stop takes a new number; a start that awaited an older one gives up
  };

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

  /**
   * A recording's sound read in pieces into one buffer at the file's own
   * rate, without fetching the whole file (a screen recording is mostly
   * picture); `firstOnly` keeps channel 0 alone. Null on any failure.
   */
  async function readRecording(name, firstOnly = false) {
    if (!env.pcm) return decodeFile(name);
    try {
      const ctx = ensureContext();
      const fetchPiece = env.pcm(name);
      let buf = null;
      let at = 0;
      for (;;) {
        const p = await fetchPiece(at, PCM_PIECE);
        const chans = firstOnly ? 1 : p.channels;
        if (!buf || at + p.frames > buf.length) {
          // Room for the length the file states; more only when it says too little.
          const size = buf ? Math.max(at + p.frames, Math.ceil(buf.length * 1.5)) : Math.max(p.stated, p.frames, 1);
          const bigger = ctx.createBuffer(chans, size, p.rate);
          if (buf) for (let c = 0; c < chans; c++) bigger.copyToChannel(buf.getChannelData(c).subarray(0, at), c);
          buf = bigger;
        }
        for (let c = 0; c < chans; c++) buf.copyToChannel(p.data[c], c, at);
        at += p.frames;
        if (p.ended || !p.frames) break;
      }
      if (!at) return null;
      if (at === buf.length) return buf;
      const exact = ctx.createBuffer(buf.numberOfChannels, at, buf.sampleRate);
      for (let c = 0; c < buf.numberOfChannels; c++) exact.copyToChannel(buf.getChannelData(c).subarray(0, at), c);
      return exact;
    } catch (e) {
      return null;
    }
  }

  async function loadMic(file) {
    let buf = null;
    try {
      const leveled = await env.invoke('level_mic', { dir: env.dir(), file });
      // The levelled copy's two channels are equal: one is kept.
      if (typeof leveled === 'string' && leveled) buf = await readRecording(leveled, true);
    } catch (e) {
      /* played raw and levelled here instead */
    }
    if (buf) return { buf, extra: 1 };
    buf = await readRecording(file);
    return { buf, extra: buf ? autoGain(buf) : 1 };
  }

  /** Decodes the device audio and the microphone, then the music, then applies the levels. */
  async function loadAudio() {
    ensureContext();
    const m = media();
    const [dev, mic] = await Promise.all([
      m.hasSystemAudio && m.screen ? readRecording(m.screen) : null,
      m.mic ? loadMic(m.mic) : null,
    ]);
    A.bufs.dev = dev;
    A.bufs.mic = mic ? mic.buf : null;
    A.bufs.micExtra = mic ? mic.extra : 1;
    A.speech = null;
    await loadMusic();
    applyLevels();
  }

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

  /** Silences and forgets every scheduled node. */
  function silence() {
    A.play = null;
    for (const n of A.nodes) {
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
    }
    A.nodes = [];
  }

  /**
   * One buffer source into its own gain into a bus. A negative offset (a
   * microphone that started after the screen) delays and shortens the node
   * instead of reading before the buffer. Answers the node's gain, or null.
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

  /**
   * Schedules everything audible from output time fromOut (ms), heard leadSec
   * after the call, at preview speed `rate`. Answers the context time at which
   * fromOut is heard, or null when a later start or a stop overtook this one.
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
    await freshClock(ctx);
    if (gen !== A.gen) return null;
    silence();
    applyLevels();

    const c = cfg();
    const m = media();
    const g = Math.max(0.25, rate);
    const wantDuck = c.duckMusic && A.bufs.mic;
    if (wantDuck && !A.speech) A.speech = speechSegments(A.bufs.mic, A.bufs.micExtra);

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
        const srcDur = Math.min((s.sourceEndMs - srcStart) / 1000, ((len - into) / 1000 / g) * r);
        const vol = num(s.volume, 1);
        addNode(A.bufs.dev, A.gain.dev, when, srcStart / 1000, srcDur, r, vol);
        addNode(A.bufs.mic, A.gain.mic, when, (srcStart + micOffset) / 1000, srcDur, r, vol);
      }
      acc += len;
    }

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
    if (wantDuck) {
      const ranges = toOutputRanges(A.speech, micOffset, scene().slices || []);
      scheduleDuck(duck, ranges, num(c.duckLevel, 0.3), from, timeOf);
    }

    A.play = { t0, fromOut, rate: g, horizon: from + EFFECT_WINDOW_MS };
    scheduleEffects(from, A.play.horizon);
    return t0;
  }

  /** Silences everything and cancels a start that is still under way. */
  function stopAudio() {
    A.gen++;
    silence();
  }

  /** Keeps the click and typing sounds scheduled ahead of the playhead. */
  function topUpEffects(tOut) {
    if (!A.play || tOut + EFFECT_REFILL_MS < A.play.horizon) return;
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
  };
}
