// What the export's sound mix plays, worked out apart from Web Audio: where
// each clip of the recorded tracks sounds and at what rate and gain, and where
// each music clip sounds with its fade. Times are in seconds of output unless
// named otherwise; offsets and durations of recorded sound are seconds of the
// file (buffer time).

/** Sample rate and channel count of the mix. */
export const MIX_RATE = 48000;
export const MIX_CHANNELS = 2;

/** Frames of a mix lasting durationMs. */
export function mixFrames(durationMs) {
  return Math.ceil((durationMs / 1000) * MIX_RATE);
}

const num = (v, dflt) => (Number.isFinite(v) ? v : dflt);

/** The audio settings of a project with their defaults. */
export function audioSettings(project) {
  const a = (project.config && project.config.audio) || {};
  return {
    volume: a.volume,
    deviceVolume: num(a.deviceVolume, 1),
    micVolume: num(a.micVolume, 1),
    musicVolume: num(a.musicVolume, 0.5),
    duckMusic: !!a.duckMusic,
    duckLevel: num(a.duckLevel, 0.3),
    clickSounds: !!a.clickSounds,
    clickVolume: num(a.clickVolume, 0.6),
    clickStyle: a.clickStyle || 'soft',
    keySounds: !!a.keySounds,
    keyVolume: num(a.keyVolume, 0.5),
    keyStyle: a.keyStyle || 'mechanical',
  };
}

/**
 * Where the recorded tracks sound, clip by clip. Each track is {key, gain,
 * offsetS (its file time minus source time), level}. A clip's length follows
 * the same rule as the render track (speed at least 0.001, no negative
 * length), so the sound stays with the picture. Answers
 * [{key, when, offset, duration, rate, gain}]: start at output time `when`,
 * from file time `offset`, for `duration` seconds of file at `rate`.
 */
export function recordedPlan(slices, tracks, master) {
  const out = [];
  let at = 0;
  for (const s of slices || []) {
    const rate = Math.max(0.001, num(s.timeScale, 1));
    const srcDur = Math.max(0, s.sourceEndMs - s.sourceStartMs) / 1000;
    for (const t of tracks) {
      const from = s.sourceStartMs / 1000 + t.offsetS;
      const lead = Math.max(0, -from);
      const duration = srcDur - lead;
      if (!(duration > 0)) continue;
      out.push({
        key: t.key,
        when: at + lead / rate,
        offset: Math.max(0, from),
        duration,
        rate,
        gain: num(s.volume, 1) * master * t.gain * t.level,
      });
    }
    at += srcDur / rate;
  }
  return out;
}

/**
 * Where the music clips sound: [{clip, when, offset, duration, gain, fade}],
 * `fade` the clip's envelope in output ms ({startMs, endMs, fadeInMs,
 * fadeOutMs}). Clips starting at or after the end, and clips whose file gave
 * no sound (`hasSound(file)` false), are left out.
 */
export function musicPlan(clips, durS, master, musicVolume, hasSound = () => true) {
  const out = [];
  for (const c of clips || []) {
    if (!hasSound(c.file)) continue;
    const when = Math.max(0, num(c.offsetMs, 0)) / 1000;
    if (when >= durS) continue;
    const durMs = Math.max(0, num(c.durMs, 0));
    const end = Math.min(when + durMs / 1000, durS);
    out.push({
      clip: c,
      when,
      offset: Math.max(0, num(c.inMs, 0)) / 1000,
      duration: Math.min(durMs / 1000, durS - when),
      gain: master * musicVolume,
      fade: {
        startMs: when * 1000,
        endMs: end * 1000,
        fadeInMs: Math.max(0, num(c.fadeInMs, 0)),
        fadeOutMs: Math.max(0, num(c.fadeOutMs, 0)),
      },
    });
  }
  return out;
}

// ---- rendering the mix in pieces ----------------------------------------------
//
// The mix is rendered one piece (a "chunk") of output at a time, each in an
// offline context of its own that starts `pre` frames early so that the
// limiter has the same past at the piece's first kept frame as in one long
// render. Every source that sounds in a piece is given only the stretch of
// its file that the piece reads, and is started so that the engine reads it
// at the very positions it reads in one long render: the engine's own
// rounding of start times and offsets is followed here.

/** Frames the audio engine renders at a time; pieces start on multiples of it. */
export const RENDER_QUANTUM = 128;

/**
 * A time in frames as the engine rounds it: to 1/1024 of a frame first, then
 * up (`up`) or to the nearest frame.
 */
export function timeToFrame(t, rate, up = false) {
  const f = Math.round(t * rate * 1024) / 1024;
  return up ? Math.ceil(f) : Math.round(f);
}

/**
 * Where a source (started at output time `when` s from file time `offset` s
 * for `duration` s of file at playback rate `rate`, its file at `bufRate` Hz)
 * sounds in a context covering output frames [F0, F0 + L) at `ctxRate`:
 * {start (context s), from, to (the file's frames it needs), duration (s of
 * that stretch to play)}, or null when it is silent there. Started so, it
 * reads the file at the positions one render from output frame 0 reads it;
 * a source that began before F0 may miss the context's first few frames.
 */
export function placeVoice(v, F0, L, ctxRate = MIX_RATE) {
  const p = (v.bufRate / ctxRate) * Math.fround(v.rate);
  if (!(p > 0) || !(v.duration > 0)) return null;
  const S = timeToFrame(v.when, ctxRate, true);
  const lag = v.when * ctxRate - S; // in (−1, 0]: the start's place between frames
  const R0 = timeToFrame(Math.max(0, v.offset), v.bufRate);
  const M = timeToFrame(Math.max(0, v.offset) + v.duration, v.bufRate); // end of the file's stretch (exclusive)
  const RS = R0 + (lag < 0 ? -lag * p : 0); // read position at frame S
  if (!(M > R0)) return null;
  const E = S + Math.ceil((M - RS) / p); // first output frame after the source
  if (S >= F0 + L || E <= F0) return null;
  for (let k = Math.max(0, S - F0); k < L && F0 + k < E; k++) {
    const Rk = RS + (F0 + k - S) * p; // read position at context frame k
    const I = F0 + k === S ? R0 : Math.floor(Rk);
    const frac = (Rk - I) / p; // how far before frame k it must start
    if (frac < 0 || frac > 1 - 1 / 1024 || (k === 0 && frac > 0)) continue;
    const last = Rk + (L - 1 - k) * p; // read position at the context's last frame
    const to = Math.min(M + 1, Math.floor(last) + 3);
    return { start: (k - frac) / ctxRate, from: I, to, duration: (Math.min(M, to) - I) / v.bufRate };
  }
  return null;
}

/**
 * Gain automation written down instead of played: setValueAtTime,
 * linearRampToValueAtTime and cancelScheduledValues, for replaying onto a
 * parameter of each piece's context (see replayOnto).
 */
export class ParamEvents {
  constructor(defaultValue = 1) {
    this.defaultValue = defaultValue;
    this.events = []; // {type: 'set' | 'ramp', value, time}, by time
  }

  add(type, value, time) {
    let i = this.events.length;
    while (i > 0 && this.events[i - 1].time > time) i--;
    const same = this.events[i - 1];
    if (same && same.time === time && same.type === type) same.value = value;
    else this.events.splice(i, 0, { type, value, time });
    return this;
  }

  setValueAtTime(value, time) {
    return this.add('set', value, time);
  }

  linearRampToValueAtTime(value, time) {
    return this.add('ramp', value, time);
  }

  cancelScheduledValues(time) {
    this.events = this.events.filter((e) => e.time < time);
    return this;
  }

  /** The value at time t (s). */
  valueAt(t) {
    let at = 0;
    let v = this.defaultValue;
    for (const e of this.events) {
      if (e.time > t) {
        if (e.type === 'ramp' && e.time > at) return v + ((e.value - v) * (t - at)) / (e.time - at);
        return v;
      }
      at = e.time;
      v = e.value;
    }
    return v;
  }

  /**
   * Plays the automation onto `param` of a context whose time 0 is output
   * time t0 (s): as written when t0 is 0, else from the value at t0 on.
   */
  replayOnto(param, t0) {
    if (t0 > 0) param.setValueAtTime(this.valueAt(t0), 0);
    for (const e of this.events) {
      if (t0 > 0 && e.time <= t0) continue;
      if (e.type === 'set') param.setValueAtTime(e.value, e.time - t0);
      else param.linearRampToValueAtTime(e.value, e.time - t0);
    }
  }
}

/**
 * The pieces a mix of `total` frames is rendered in: [{from, frames, pre}],
 * `frames` kept from output frame `from`, rendered from `from − pre`.
 * Pieces and their lead-ins are whole render quanta.
 */
export function mixChunks(total, chunkFrames, preFrames) {
  const q = RENDER_QUANTUM;
  const size = Math.max(q, Math.round(chunkFrames / q) * q);
  const lead = Math.max(0, Math.round(preFrames / q) * q);
  const out = [];
  for (let from = 0; from < total; from += size) {
    out.push({ from, frames: Math.min(size, total - from), pre: Math.min(lead, from) });
  }
  return out;
}
