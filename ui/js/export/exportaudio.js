// The export's sound: the edited soundtrack mixed with the same level, fade,
// ducking and click/typing-sound rules as the editor preview. The recordings
// and music are read in pieces through the frame scheme's decoded sound
// (/pcm), and the mix is rendered one piece of output at a time (see
// exportmix.js), so the page holds a few seconds of sound whatever the take's
// length. A file that cannot be read is left out and named in `missing`.
import { masterGain, makeLimiter, monoMix, scheduleFade, WindowLevels, gainOfLevels, nativeLevels } from '../sound/audiolevel.js';
import { speechOfLevels, toOutputRanges, scheduleDuck } from '../sound/ducking.js';
import { loadSet, markHits } from '../sound/sounds.js';
import {
  MIX_RATE, MIX_CHANNELS, mixFrames, audioSettings, recordedPlan, musicPlan, placeVoice, ParamEvents, mixChunks,
} from './exportmix.js';

/** Output frames rendered at a time, and the lead-in that gives the limiter its past. */
export const CHUNK_FRAMES = 10 * MIX_RATE;
export const PRE_FRAMES = MIX_RATE;

const PIECE_FRAMES = 10 * MIX_RATE; // the most one /pcm request asks for
const KEEP_BACK_S = 4; // seconds of a file kept behind the last read

const errorText = (e) => (e && e.message !== undefined ? e.message : String(e));

const PCM_HEAD = 24; // bytes before the samples of a /pcm answer

/**
 * Reads pieces of a project file's decoded sound from the frame scheme:
 * (from, n) → {rate, channels, frames, ended, stated (the file's length in
 * frames as its container states it, or 0), data: one Float32Array per
 * channel}. Fails with the native side's reason.
 */
export function pcmFetcher(base, dir, name, fetchFn = (url) => fetch(url)) {
  return async (from, n) => {
    const r = await fetchFn(`${base}/pcm?d=${encodeURIComponent(dir)}&f=${encodeURIComponent(name)}&from=${from}&n=${n}`);
    if (!r.ok) throw new Error((await r.text().catch(() => '')) || `status ${r.status}`);
    const bytes = await r.arrayBuffer();
    const head = new DataView(bytes, 0, PCM_HEAD);
    const rate = head.getUint32(0, true);
    const channels = head.getUint32(4, true);
    const frames = head.getUint32(8, true);
    const data = [];
    for (let c = 0; c < channels; c++) data.push(new Float32Array(bytes, PCM_HEAD + c * frames * 4, frames));
    return { rate, channels, frames, ended: head.getUint32(12, true) === 1, stated: head.getUint32(16, true), data };
  };
}

/**
 * A file's sound read by frame ranges, holding only the stretch around the
 * last read. `fetchPiece` as made by pcmFetcher.
 */
export class PcmSource {
  constructor(fetchPiece) {
    this.fetchPiece = fetchPiece;
    this.rate = 0;
    this.channels = 0;
    this.start = 0; // first frame held
    this.data = null; // one Float32Array per channel
    this.ended = false; // the file ends after what is held
  }

  /** Reads the file's first piece: its rate and channels, or the reason it cannot be read. */
  async open() {
    const p = await this.fetchPiece(0, 4800);
    Object.assign(this, { rate: p.rate, channels: p.channels, start: 0, data: p.data, ended: p.ended });
    return this;
  }

  get held() {
    return this.data ? this.data[0].length : 0;
  }

  /** Calls onPiece(data, frames) for the whole file in order (from its start). */
  async scan(onPiece) {
    this.data = null;
    for (let from = 0; ;) {
      const p = await this.fetchPiece(from, PIECE_FRAMES);
      if (p.frames) onPiece(p.data, p.frames);
      from += p.frames;
      if (p.ended || !p.frames) break;
    }
  }

  /** Frames [a, b) of each channel (fewer where the file ends), as views valid until the next read. */
  async read(a, b) {
    if (this.data && this.ended && a >= this.start + this.held) {
      return Array.from({ length: this.channels }, () => new Float32Array(0)); // past the file's end
    }
    if (!this.data || a < this.start || a > this.start + this.held) {
      this.data = Array.from({ length: this.channels }, () => new Float32Array(0));
      this.start = a;
      this.ended = false;
    }
    // Keep a little behind this read: the next piece of output starts a little earlier.
    const keepFrom = Math.max(this.start, a - Math.round(KEEP_BACK_S * this.rate));
    const parts = [];
    for (let at = this.start + this.held; at < b && !this.ended;) {
      const p = await this.fetchPiece(at, Math.min(PIECE_FRAMES, b - at));
      if (p.frames) parts.push(p.data);
      at += p.frames;
      if (p.ended || !p.frames) this.ended = true;
    }
    if (keepFrom > this.start || parts.length) {
      const cut = keepFrom - this.start;
      this.data = this.data.map((held, c) => {
        const size = held.length - cut + parts.reduce((n, d) => n + d[c].length, 0);
        const out = new Float32Array(size);
        out.set(held.subarray(cut));
        let at = held.length - cut;
        for (const d of parts) {
          out.set(d[c], at);
          at += d[c].length;
        }
        return out;
      });
      this.start = keepFrom;
    }
    const end = Math.min(b, this.start + this.held);
    return this.data.map((d) => d.subarray(a - this.start, Math.max(a, end) - this.start));
  }
}

/** A decoded buffer read like a PcmSource. */
export function bufferSource(buffer) {
  const data = Array.from({ length: buffer.numberOfChannels }, (_, c) => buffer.getChannelData(c));
  return {
    rate: buffer.sampleRate,
    channels: buffer.numberOfChannels,
    async scan(onPiece) {
      onPiece(data, buffer.length);
    },
    async read(a, b) {
      const end = Math.min(b, buffer.length);
      return Array.from({ length: buffer.numberOfChannels }, (_, c) => buffer.getChannelData(c).subarray(a, Math.max(a, end)));
    },
  };
}

/**
 * The sound of an export, rendered piece by piece. `voices` are the sources
 * with where they sound ({kind: 'rec' | 'music' | 'click' | 'key', source,
 * when, offset, duration, rate, gain, mono, env}); `duck` the music bus's
 * automation; `buses` the click and typing gains.
 */
export class Mix {
  constructor({ frames, voices, duck, buses, chunkFrames = CHUNK_FRAMES, preFrames = PRE_FRAMES, makeContext, log = () => {} }) {
    this.frames = frames;
    this.sampleRate = MIX_RATE;
    this.numberOfChannels = MIX_CHANNELS;
    this.voices = voices;
    for (const v of voices) v.bufRate = v.source.rate;
    this.duck = duck;
    this.buses = buses;
    this.chunks = mixChunks(frames, chunkFrames, preFrames);
    this.makeContext = makeContext || ((length) => new OfflineAudioContext(MIX_CHANNELS, length, MIX_RATE));
    this.log = log;
    this.missing = [];
  }

  /** Renders one piece: one Float32Array per channel of its kept frames (views of the rendered buffer). */
  async render(chunk) {
    const F0 = chunk.from - chunk.pre;
    const L = chunk.pre + chunk.frames;
    const ctx = this.makeContext(L);
    const t0 = F0 / MIX_RATE;
    const limiter = makeLimiter(ctx);
    limiter.connect(ctx.destination);
    const musicBus = ctx.createGain();
    musicBus.connect(limiter);
    if (this.duck) this.duck.replayOnto(musicBus.gain, t0);
    const bus = { music: musicBus };
    for (const kind of ['click', 'key']) {
      if (!(kind in this.buses)) continue;
      bus[kind] = ctx.createGain();
      bus[kind].gain.value = this.buses[kind];
      bus[kind].connect(limiter);
    }
    for (const v of this.voices) {
      const at = placeVoice(v, F0, L);
      if (!at) continue;
      const data = await v.source.read(at.from, at.to);
      const n = data[0].length;
      if (!n) continue;
      const buffer = ctx.createBuffer(data.length, n, v.source.rate);
      data.forEach((d, c) => buffer.copyToChannel(d, c));
      const src = ctx.createBufferSource();
      src.buffer = buffer;
      src.playbackRate.value = v.rate;
      const g = ctx.createGain();
      g.gain.value = v.gain;
      if (v.kind === 'music') {
        const env = ctx.createGain();
        v.env.replayOnto(env.gain, t0);
        src.connect(env);
        env.connect(g);
        g.connect(musicBus);
      } else if (v.kind === 'rec') {
        if (v.mono) {
          const fold = monoMix(ctx);
          src.connect(fold);
          fold.connect(g);
        } else {
          src.connect(g);
        }
        g.connect(limiter);
      } else {
        src.connect(g);
        g.connect(bus[v.kind]);
      }
      src.start(at.start, 0, at.duration);
    }
    const out = await ctx.startRendering();
    return Array.from({ length: MIX_CHANNELS }, (_, c) => out.getChannelData(c).subarray(chunk.pre));
  }

  /**
   * Renders one piece; a piece that fails is silence, and the failure is
   * logged and named in `missing` (once).
   */
  async renderOrSilence(chunk) {
    try {
      return await this.render(chunk);
    } catch (e) {
      const at = chunk.from / MIX_RATE;
      this.log(`export: the sound from ${at.toFixed(1)} s could not be mixed (${errorText(e)}); silence instead`);
      if (!this.missing.some((m) => m.what === 'part of the sound')) {
        this.missing.push({ what: 'part of the sound', error: errorText(e) });
      }
      return Array.from({ length: MIX_CHANNELS }, () => new Float32Array(chunk.frames));
    }
  }
}

/**
 * Gathers the project's sound for `durS` seconds of output: opens the device
 * audio (when the take has it), the microphone (measuring its level and
 * speech in one pass) and the music files, and plans where each sounds.
 * Answers {mix: a Mix, or null when the project has no sound at all,
 * missing: [{what, error}] for every source that could not be read}.
 * @param {object} env {openSource(name) → Promise<PcmSource> (opened),
 *   levels?(name) → Promise<{first, folded, peak}> (the file's window levels,
 *   as WindowLevels measures them; without it the file is read here),
 *   loadSet(kind, style) → Promise<set>, log(text), makeContext?(length),
 *   chunkFrames?, preFrames?}
 */
export async function prepareSound(project, durS, track, env) {
  const media = project.media || {};
  const scene = project.scene || {};
  const cfg = audioSettings(project);
  const log = env.log || (() => {});
  const missing = [];
  const open = async (name, what) => {
    try {
      return await env.openSource(name);
    } catch (e) {
      log(`export: ${what} (${name}) could not be read: ${errorText(e)}; the file is saved without it`);
      missing.push({ what, error: errorText(e) });
      return null;
    }
  };

  // Sources, one after another: device audio, microphone, music.
  const device = media.hasSystemAudio && media.screen ? await open(media.screen, 'the system audio') : null;
  let mic = media.mic ? await open(media.mic, 'the microphone') : null;
  let levels = null;
  if (mic) {
    try {
      if (env.levels) {
        levels = await env.levels(media.mic);
      } else {
        levels = new WindowLevels(mic.rate, mic.channels);
        await mic.scan((data, n) => levels.feed(data, n));
      }
    } catch (e) {
      log(`export: the microphone (${media.mic}) could not be read: ${errorText(e)}; the file is saved without it`);
      missing.push({ what: 'the microphone', error: errorText(e) });
      mic = null;
    }
  }
  const music = new Map();
  for (const c of scene.musicClips || []) {
    if (c && c.file && !music.has(c.file)) music.set(c.file, await open(c.file, `the music “${c.name || c.file}”`));
  }
  const clips = (scene.musicClips || []).filter((c) => c && music.get(c.file));
  const wantClicks = cfg.clickSounds && track.clicks && track.clicks.length > 0;
  const wantKeys = cfg.keySounds && track.keys && track.keys.length > 0;
  if (!device && !mic && !clips.length && !wantClicks && !wantKeys) return { mix: null, missing };

  const master = masterGain(cfg.volume);
  const durMs = durS * 1000;
  const voices = [];
  const micOffsetS = (Number.isFinite(media.micOffsetMs) ? media.micOffsetMs : 0) / 1000;
  const micLevel = mic ? gainOfLevels(levels) : 1;
  let duck = null;
  if (cfg.duckMusic && mic) {
    duck = new ParamEvents(1);
    const ranges = toOutputRanges(speechOfLevels(levels.first, micLevel), micOffsetS * 1000, scene.slices);
    scheduleDuck(duck, ranges, cfg.duckLevel, 0, (ms) => ms / 1000);
  }

  for (const m of musicPlan(clips, durS, master, cfg.musicVolume)) {
    const env = new ParamEvents(1);
    scheduleFade(env, m.fade, m.fade.startMs, (ms) => ms / 1000);
    voices.push({ kind: 'music', source: music.get(m.clip.file), when: m.when, offset: m.offset, duration: m.duration, rate: 1, gain: m.gain, env });
  }

  const buses = {};
  const addHits = async (kind, marks, style, volume) => {
    buses[kind] = master * volume;
    const set = await env.loadSet(kind, style);
    for (const hit of markHits(marks, set, 0, durMs)) {
      voices.push({
        kind, source: bufferSource(hit.buffer), when: hit.tOutMs / 1000, offset: 0,
        duration: hit.buffer.length / hit.buffer.sampleRate, rate: hit.rate, gain: hit.gain,
      });
    }
  };
  if (wantClicks) await addHits('click', track.clicks, cfg.clickStyle, cfg.clickVolume);
  if (wantKeys) await addHits('key', track.keys, cfg.keyStyle, cfg.keyVolume);

  const tracks = [];
  const sources = {};
  if (device) {
    tracks.push({ key: 'device', gain: cfg.deviceVolume, offsetS: 0, level: 1 });
    sources.device = device;
  }
  if (mic) {
    tracks.push({ key: 'mic', gain: cfg.micVolume, offsetS: micOffsetS, level: micLevel });
    sources.mic = mic;
  }
  for (const p of recordedPlan(scene.slices, tracks, master)) {
    voices.push({ kind: 'rec', source: sources[p.key], when: p.when, offset: p.offset, duration: p.duration, rate: p.rate, gain: p.gain, mono: p.key === 'mic' });
  }

  const mix = new Mix({
    frames: Math.max(1, mixFrames(durMs)), voices, duck, buses, log,
    makeContext: env.makeContext, chunkFrames: env.chunkFrames, preFrames: env.preFrames,
  });
  mix.missing = missing;
  return { mix, missing };
}

/**
 * The environment prepareSound reads a project folder through: the frame
 * scheme's decoded sound, the audio_levels command and the page's sound sets.
 */
let setHolder = null; // decodes the sound sets at the mix's rate, once for every export of the page

export function folderSoundEnv(base, dir, log, invoke) {
  return {
    openSource: (name) => new PcmSource(pcmFetcher(base, dir, name)).open(),
    levels: (name) => nativeLevels(invoke, dir, name),
    loadSet: (kind, style) => {
      setHolder = setHolder || new OfflineAudioContext(MIX_CHANNELS, 1, MIX_RATE);
      return loadSet(setHolder, kind, style);
    },
    log,
  };
}
