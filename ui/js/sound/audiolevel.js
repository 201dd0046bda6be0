// Level functions that the editor preview and the export mix share, so that
// both sound the same: the master-volume law, the page's own microphone
// levelling, the output limiter, the mono fold and the music fade envelope.

/** The master-volume law: 0.5 (also when missing) is neutral, 1 doubles, 0 silences. */
export function masterGain(v) {
  return Math.max(0, Number.isFinite(v) ? v : 0.5) * 2;
}

/**
 * The 50 ms window levels of a track fed in pieces, in order: for each whole
 * window the RMS of the channels folded into one (`folded`, each sample the
 * 32-bit sum of channel / count) and of channel 0 alone (`first`), and the
 * peak of the folded samples inside whole windows. Fed whole or in any
 * pieces, the numbers are the same.
 */
export class WindowLevels {
  constructor(sampleRate, channels) {
    this.w = Math.max(1, Math.round(sampleRate * 0.05));
    this.chans = Math.max(1, channels);
    this.folded = [];
    this.first = [];
    this.peak = 0;
    this.fill = 0; // samples of the current window so far
    this.sumFolded = 0;
    this.sumFirst = 0;
    this.windowPeak = 0;
  }

  /** Feeds the next `n` frames: `data` holds one array per channel. */
  feed(data, n = data[0].length) {
    const { w, chans } = this;
    let { fill, sumFolded, sumFirst, windowPeak } = this;
    const d0 = data[0];
    for (let i = 0; i < n; i++) {
      let x = d0[i];
      sumFirst += x * x;
      if (chans > 1) {
        x = Math.fround(x / chans);
        for (let c = 1; c < chans; c++) x = Math.fround(x + data[c][i] / chans);
        sumFolded += x * x;
      }
      const a = Math.abs(x);
      if (a > windowPeak) windowPeak = a;
      if (++fill === w) {
        this.first.push(Math.sqrt(sumFirst / w));
        this.folded.push(chans > 1 ? Math.sqrt(sumFolded / w) : this.first[this.first.length - 1]);
        if (windowPeak > this.peak) this.peak = windowPeak;
        fill = 0;
        sumFolded = 0;
        sumFirst = 0;
        windowPeak = 0;
      }
    }
    Object.assign(this, { fill, sumFolded, sumFirst, windowPeak });
  }
}

/** The window levels of a whole buffer. */
export function bufferLevels(buffer) {
  const chans = Math.max(1, buffer.numberOfChannels);
  const levels = new WindowLevels(buffer.sampleRate, chans);
  levels.feed(Array.from({ length: chans }, (_, c) => buffer.getChannelData(c)), buffer.length);
  return levels;
}

/**
 * The 50 ms window levels of a project file ({first, folded, peak}, as
 * WindowLevels holds them), measured natively by the audio_levels command,
 * so a long track is never read into the page.
 */
export async function nativeLevels(invoke, dir, file) {
  const v = await invoke('audio_levels', { dir, file });
  return { first: v.first, folded: v.folded || v.first, peak: v.peak };
}

/**
 * The linear gain that brings the loud part of a microphone track to speech
 * level from its window levels: the loudest fifth of its folded 50 ms windows
 * to an RMS of 0.1, unless that lifts the peak above 0.9; never below 1,
 * never above 60.
 * @param {WindowLevels} windows
 */
export function gainOfLevels(windows) {
  const levels = [...windows.folded];
  const peak = windows.peak;
  if (!levels.length || !(peak >= 0.00001)) return 1;
  levels.sort((a, b) => a - b);
  const from = Math.floor(levels.length * 0.8);
  let sum = 0;
  for (let i = from; i < levels.length; i++) sum += levels[i];
  const speech = sum / (levels.length - from);
  return Math.min(60, Math.max(1, Math.min(0.1 / Math.max(speech, 0.00001), 0.9 / peak)));
}

/**
 * The linear gain that brings the loud part of a microphone buffer to speech
 * level (see gainOfLevels).
 * @param {{sampleRate: number, length: number, numberOfChannels: number,
 *          getChannelData(c: number): Float32Array}} buffer
 */
export function autoGain(buffer) {
  if (!buffer || !buffer.length) return 1;
  return gainOfLevels(bufferLevels(buffer));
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
