// The export's sound: the whole edited soundtrack mixed offline with the same
// level, fade, ducking and click/typing-sound rules as the editor preview.
import { masterGain, autoGain, makeLimiter, monoMix, scheduleFade } from '../sound/audiolevel.js';
import { speechSegments, toOutputRanges, scheduleDuck } from '../sound/ducking.js';
import { loadSet, scheduleMarks } from '../sound/sounds.js';
import { MIX_RATE, MIX_CHANNELS, mixFrames, audioSettings, recordedPlan, musicPlan } from './exportmix.js';

/**
 * A file of the project folder decoded to an AudioBuffer at the system's
 * rate, or null when it cannot be fetched or decoded.
 */
export async function decodeProjectFile(fileUrl) {
  let ctx = null;
  try {
    const r = await fetch(fileUrl);
    if (!r.ok) return null;
    const bytes = await r.arrayBuffer();
    ctx = new AudioContext();
    const buf = await ctx.decodeAudioData(bytes);
    return buf && buf.length ? buf : null;
  } catch (e) {
    return null;
  } finally {
    if (ctx) ctx.close().catch(() => {});
  }
}

/**
 * Mixes the project's sound for `durS` seconds of output: device audio and
 * microphone clip by clip, music with fades and ducking, click and typing
 * sounds at the track's marks. Answers the rendered AudioBuffer (stereo,
 * 48 kHz), or null when the project has no sound at all.
 * @param {object} project
 * @param {object} track the render track (durationMs, clicks, keys)
 * @param {(name: string) => Promise<AudioBuffer|null>} decode a file of the project folder
 */
export async function renderAudio(project, durS, track, decode) {
  const media = project.media || {};
  const scene = project.scene || {};
  const cfg = audioSettings(project);

  // Sources, decoded one after another: device audio, microphone, music.
  const device = media.screen ? await decode(media.screen) : null;
  const mic = media.mic ? await decode(media.mic) : null;
  const music = new Map();
  for (const c of scene.musicClips || []) {
    if (c && c.file && !music.has(c.file)) music.set(c.file, await decode(c.file));
  }
  const clips = (scene.musicClips || []).filter((c) => c && music.get(c.file));
  const wantClicks = cfg.clickSounds && track.clicks && track.clicks.length > 0;
  const wantKeys = cfg.keySounds && track.keys && track.keys.length > 0;
  if (!device && !mic && !clips.length && !wantClicks && !wantKeys) return null;

  const ctx = new OfflineAudioContext(MIX_CHANNELS, Math.max(1, mixFrames(durS * 1000)), MIX_RATE);
  const master = masterGain(cfg.volume);
  const limiter = makeLimiter(ctx);
  limiter.connect(ctx.destination);
  const musicBus = ctx.createGain();
  musicBus.connect(limiter);

  const micOffsetS = (Number.isFinite(media.micOffsetMs) ? media.micOffsetMs : 0) / 1000;
  const micLevel = mic ? autoGain(mic) : 1;
  if (cfg.duckMusic && mic) {
    const ranges = toOutputRanges(speechSegments(mic, micLevel), micOffsetS * 1000, scene.slices);
    scheduleDuck(musicBus.gain, ranges, cfg.duckLevel, 0, (ms) => ms / 1000);
  }

  for (const m of musicPlan(clips, durS, master, cfg.musicVolume)) {
    const src = ctx.createBufferSource();
    src.buffer = music.get(m.clip.file);
    const env = ctx.createGain();
    scheduleFade(env.gain, m.fade, m.fade.startMs, (ms) => ms / 1000);
    const g = ctx.createGain();
    g.gain.value = m.gain;
    src.connect(env);
    env.connect(g);
    g.connect(musicBus);
    src.start(m.when, m.offset, m.duration);
  }

  const durMs = durS * 1000;
  const at = (ms) => ms / 1000;
  if (wantClicks) {
    const g = ctx.createGain();
    g.gain.value = master * cfg.clickVolume;
    g.connect(limiter);
    scheduleMarks(ctx, g, track.clicks, await loadSet(ctx, 'click', cfg.clickStyle), 0, durMs, at);
  }
  if (wantKeys) {
    const g = ctx.createGain();
    g.gain.value = master * cfg.keyVolume;
    g.connect(limiter);
    scheduleMarks(ctx, g, track.keys, await loadSet(ctx, 'key', cfg.keyStyle), 0, durMs, at);
  }

  const tracks = [];
  const buffers = {};
  if (device) {
    tracks.push({ key: 'device', gain: cfg.deviceVolume, offsetS: 0, level: 1 });
    buffers.device = device;
  }
  if (mic) {
    tracks.push({ key: 'mic', gain: cfg.micVolume, offsetS: micOffsetS, level: micLevel });
    buffers.mic = mic;
  }
  for (const p of recordedPlan(scene.slices, tracks, master)) {
    const src = ctx.createBufferSource();
    src.buffer = buffers[p.key];
    src.playbackRate.value = p.rate;
    const g = ctx.createGain();
    g.gain.value = p.gain;
    if (p.key === 'mic') {
      const fold = monoMix(ctx);
      src.connect(fold);
      fold.connect(g);
    } else {
      src.connect(g);
    }
    g.connect(limiter);
    src.start(p.when, p.offset, p.duration);
  }
  return ctx.startRendering();
}
