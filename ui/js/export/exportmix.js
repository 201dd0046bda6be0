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
