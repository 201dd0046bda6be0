// Level functions that the editor preview and the export mix share, so that
// both sound the same: the master-volume law, the page's own microphone
// levelling, the output limiter, the mono fold and the music fade envelope.

/** The master-volume law: 0.5 (also when missing) is neutral, 1 doubles, 0 silences. */
export function masterGain(v) {
  return Math.max(0, Number.isFinite(v) ? v : 0.5) * 2;
}

/**
 * The linear gain that brings the loud part of a microphone buffer to speech
 * level: the loudest fifth of its 50 ms windows to an RMS of 0.1, unless that
 * lifts the peak above 0.9; never below 1, never above 60.
 * @param {{sampleRate: number, length: number, numberOfChannels: number,
 *          getChannelData(c: number): Float32Array}} buffer
 */
export function autoGain(buffer) {
  if (!buffer || !buffer.length) return 1;
  const w = Math.max(1, Math.round(buffer.sampleRate * 0.05));
  const chans = Math.max(1, buffer.numberOfChannels);
  const n = buffer.length;
  const data = Array.from({ length: chans }, (_, c) => buffer.getChannelData(c));
  // The channels are folded one window at a time, each sample rounded to a
  // 32-bit float as it is summed, instead of into a copy of the whole track.
  const mono = new Float32Array(w);
  const levels = [];
  let peak = 0;
  for (let s = 0; s + w <= n; s += w) {
    if (chans === 1) {
      mono.set(data[0].subarray(s, s + w));
    } else {
      mono.fill(0);
      for (const d of data) for (let i = 0; i < w; i++) mono[i] += d[s + i] / chans;
    }
    let sum = 0;
    for (let i = 0; i < w; i++) {
      const x = mono[i];
      sum += x * x;
      const a = Math.abs(x);
      if (a > peak) peak = a;
    }
    levels.push(Math.sqrt(sum / w));
  }
  if (!levels.length || !(peak >= 0.00001)) return 1;
  levels.sort((a, b) => a - b);
  const from = Math.floor(levels.length * 0.8);
  let sum = 0;
  for (let i = from; i < levels.length; i++) sum += levels[i];
  const speech = sum / (levels.length - from);
  return Math.min(60, Math.max(1, Math.min(0.1 / Math.max(speech, 0.00001), 0.9 / peak)));
}

/** The output limiter: threshold −3 dB, hard knee, ratio 20, attack 3 ms, release 150 ms. */
export function makeLimiter(ctx) {
  const c = ctx.createDynamicsCompressor();
  c.threshold.value = -3;
  c.knee.value = 0;
  c.ratio.value = 20;
  c.attack.value = 0.003;
  c.release.value = 0.15;
  return c;
}

/** A gain node that folds whatever enters into one centred channel. */
export function monoMix(ctx) {
  const g = ctx.createGain();
  g.gain.value = 1;
  g.channelCount = 1;
  g.channelCountMode = 'explicit';
  g.channelInterpretation = 'speakers';
  return g;
}

/**
 * The fade envelope of a music clip from `fromMs` on, as [ms, gain] points
 * joined by straight lines: gain(t) = min(fade-in ramp, fade-out ramp). When the
 * two fades together are longer than the clip, the peak sits where the ramps
 * cross, so a short clip still sounds.
 * @param {{startMs: number, endMs: number, fadeInMs?: number, fadeOutMs?: number}} clip
 *   output times of the clip's start and end (ms)
 * @param {number} fromMs where playing starts (ms); at least startMs is used
 * @returns {Array<[number, number]>} points in time order; the first is at fromMs
 */
export function fadePoints(clip, fromMs) {
  const { startMs, endMs } = clip;
  const fi = Math.max(0, clip.fadeInMs || 0);
  const fo = Math.max(0, clip.fadeOutMs || 0);
  const from = Math.max(startMs, fromMs);
  const env = (t) => {
    const a = fi > 0 ? Math.min(1, (t - startMs) / fi) : 1;
    const b = fo > 0 ? Math.min(1, (endMs - t) / fo) : 1;
    return Math.max(0, Math.min(a, b));
  };
  const kinks = [endMs];
  if (fi > 0) kinks.push(startMs + fi);
  if (fo > 0) kinks.push(endMs - fo);
  if (fi > 0 && fo > 0 && fi + fo > endMs - startMs) kinks.push((startMs * fo + endMs * fi) / (fi + fo));
  const pts = [[from, env(from)]];
  for (const t of kinks.sort((a, b) => a - b)) {
    if (t > pts[pts.length - 1][0] && t <= endMs) pts.push([t, env(t)]);
  }
  return pts;
}

/**
 * Schedules a music clip's fade envelope on a gain parameter (see fadePoints).
 * `timeOf` maps output ms to the context's time in seconds.
 */
export function scheduleFade(param, clip, fromMs, timeOf) {
  const pts = fadePoints(clip, fromMs);
  param.cancelScheduledValues(0);
  param.setValueAtTime(pts[0][1], timeOf(pts[0][0]));
  for (let i = 1; i < pts.length; i++) param.linearRampToValueAtTime(pts[i][1], timeOf(pts[i][0]));
}
