// Lowering the music while someone speaks: speech found by level alone in the
// microphone buffer, mapped to the output timeline through the clip list, and
// turned into gain automation. The preview and the export both use these, so
// every duck lands identically in both.

const STEP_MS = 50; // one analysis window
const BRIDGE_WINDOWS = 7; // a loud window this close to the previous one joins its stretch
const TAIL_WINDOWS = 6; // a stretch ends this many windows after its last loud window's start
const MERGE_OUT_MS = 120;
const ATTACK_MS = 150;
const RELEASE_MS = 450;

/**
 * Speech stretches of a microphone buffer, as [start, end] in ms of buffer time.
 * A 50 ms window is loud when its RMS × gain is above max(minRms, 3 × the noise
 * floor), the floor being the level of the quietest fifth. Quiet gaps of up to
 * 300 ms inside speech are bridged; every stretch lasts at least 300 ms.
 */
export function speechSegments(buffer, gain = 1, minRms = 0.02) {
  if (!buffer || !buffer.length) return [];
  const x = buffer.getChannelData(0);
  const w = Math.max(1, Math.round(buffer.sampleRate * 0.05));
  const n = Math.floor(x.length / w);
  const levels = new Float64Array(n);
  for (let k = 0; k < n; k++) {
    let sum = 0;
    for (let i = k * w, e = i + w; i < e; i++) sum += x[i] * x[i];
    levels[k] = Math.sqrt(sum / w);
  }
  return speechOfLevels(levels, gain, minRms);
}

/**
 * The speech stretches of channel 0's 50 ms window levels (RMS before the
 * gain; see speechSegments and WindowLevels.first).
 */
export function speechOfLevels(rms, gain = 1, minRms = 0.02) {
  const n = rms.length;
  const levels = Float64Array.from(rms, (v) => v * gain);
  const sorted = Float64Array.from(levels).sort();
  const floor = n ? sorted[Math.floor(n / 5)] : 0;
  const threshold = Math.max(minRms, 3 * floor);
  const out = [];
  let first = -1;
  let last = -1;
  for (let k = 0; k < n; k++) {
    if (!(levels[k] > threshold)) continue;
    if (first >= 0 && k - last > BRIDGE_WINDOWS) {
      out.push([first * STEP_MS, (last + TAIL_WINDOWS) * STEP_MS]);
      first = -1;
    }
    if (first < 0) first = k;
    last = k;
  }
  if (first >= 0) out.push([first * STEP_MS, (last + TAIL_WINDOWS) * STEP_MS]);
  return out;
}

/**
 * Maps speech stretches (microphone ms) to output ranges through the slices.
 * Microphone time minus offsetMs is source time. Freeze slices carry no speech.
 * The result is sorted; ranges less than 120 ms apart are merged.
 */
export function toOutputRanges(stretches, offsetMs, slices) {
  const out = [];
  let acc = 0;
  for (const s of slices || []) {
    const scale = Math.max(0.001, s.timeScale);
    const len = Math.max(0, s.sourceEndMs - s.sourceStartMs) / scale;
    if (!s.freeze) {
      for (const [a, b] of stretches) {
        const lo = Math.max(a - offsetMs, s.sourceStartMs);
        const hi = Math.min(b - offsetMs, s.sourceEndMs);
        if (hi > lo) out.push([acc + (lo - s.sourceStartMs) / scale, acc + (hi - s.sourceStartMs) / scale]);
      }
    }
    acc += len;
  }
  out.sort((p, q) => p[0] - q[0]);
  const merged = [];
  for (const r of out) {
    const prev = merged[merged.length - 1];
    if (prev && r[0] < prev[1] + MERGE_OUT_MS) prev[1] = Math.max(prev[1], r[1]);
    else merged.push([r[0], r[1]]);
  }
  return merged;
}

/**
 * Automates a gain parameter so that it sits at `level` (clamped to [0.02, 1])
 * inside every output range, falling to it over the 150 ms before a range and
 * rising back to 1 over the 450 ms after it. Scheduling starts at output time
 * fromOut; `timeOf` maps output ms to the context's time in seconds.
 *
 * Ranges closer than attack + release are joined first: their ramps would
 * otherwise interleave on the parameter's timeline and lift the music back to
 * full level in the middle of speech.
 */
export function scheduleDuck(param, ranges, level, fromOut, timeOf) {
  const l = Math.min(1, Math.max(0.02, level));
  const joined = [];
  for (const [a, b] of [...ranges].sort((p, q) => p[0] - q[0])) {
    const prev = joined[joined.length - 1];
    if (prev && a - ATTACK_MS < prev[1] + RELEASE_MS) prev[1] = Math.max(prev[1], b);
    else joined.push([a, b]);
  }
  const live = joined.filter(([, b]) => b + RELEASE_MS > fromOut);
  param.cancelScheduledValues(0);
  param.setValueAtTime(live.length && live[0][0] - ATTACK_MS <= fromOut ? l : 1, timeOf(fromOut));
  for (const [a, b] of live) {
    if (a - ATTACK_MS > fromOut) {
      param.setValueAtTime(1, timeOf(a - ATTACK_MS));
      param.linearRampToValueAtTime(l, timeOf(a));
    } else if (a > fromOut) {
      param.linearRampToValueAtTime(l, timeOf(a));
    }
    const end = Math.max(fromOut, b);
    param.setValueAtTime(l, timeOf(end));
    param.linearRampToValueAtTime(1, timeOf(end + RELEASE_MS));
  }
  return true;
}
