// The arithmetic of an export, apart from any page or encoder: bit rates, the
// source-frame addresses and widths, frame times and key frames, motion-blur
// sub-frames, codec candidates, the MP4 index reservation, GIF timing, the
// export-file chunking and the AAC description unwrapping. Times are named
// with their unit.

/** Largest chunk handed to export_write, in bytes. */
export const WRITE_CHUNK = 4 * 1024 * 1024;

/** Video bit rate in bits per second for W × H at fps and quality 0..100 (HEVC: × 0.62). */
export function qualityBitrate(W, H, fps, quality, hevc) {
  const q = Math.min(1, Math.max(0, quality / 100));
  let bpp = 0.015 + 0.2 * q * q;
  if (hevc) bpp *= 0.62;
  return Math.round(Math.min(100000000, Math.max(250000, W * H * fps * bpp)));
}

/**
 * Address of a source frame: `base`/src/`kind`?t=…&d=…&q=…[&w=…]. t is the
 * source time in ms with three decimals (never below 0); w is left out for 0.
 */
export function srcFrameUrl(base, dir, kind, tMs, quality, maxW) {
  let url = `${base}/src/${kind}?t=${Math.max(0, tMs).toFixed(3)}&d=${encodeURIComponent(dir)}&q=${quality}`;
  if (maxW) url += `&w=${maxW}`;
  return url;
}

/**
 * Source width that frame i can show: the largest zoom of frames i−1..i+1 over
 * the screen's width in the frame (`rectW` px) and the crop width, rounded up
 * to 16 px; 0 (the recording's own width) once that reaches 90 % of it.
 */
export function wantWidth(track, i, rectW, cropW, mediaW) {
  const at = (k) => track.zoom[Math.max(0, Math.min(track.count - 1, k))];
  const z = Math.max(at(i - 1), at(i), at(i + 1));
  const need = Math.ceil((rectW * z * 1.05) / cropW / 16) * 16;
  return need < 0.9 * mediaW ? need : 0;
}

/** Frame i's time stamp and duration in µs, and whether it is asked to be a key frame (every 2 s). */
export function frameTiming(i, fps) {
  return {
    timestampUs: Math.round((i * 1000000) / fps),
    durationUs: Math.round(1000000 / fps),
    keyFrame: i % (2 * fps) === 0,
  };
}

/** Output time of frame i in ms. */
export function frameTimeMs(i, fps) {
  return (i * 1000) / fps;
}

/** How much the view moves around a frame, from its neighbours' camera states. */
export function motionOf(prev, next) {
  return 4 * Math.abs(next.zoom - prev.zoom) + 12 * Math.abs(next.cx - prev.cx) + 12 * Math.abs(next.cy - prev.cy);
}

/**
 * Motion-blur sub-frame offsets for a motion and a strength: [] for a plain
 * paint, else min(6, 2 + round(40 × motion)) offsets spread evenly over
 * ±strength / 2 (negative: towards the previous frame).
 */
export function blurOffsets(motion, strength) {
  if (!(strength > 0) || !(motion > 0.01)) return [];
  const n = Math.min(6, 2 + Math.round(40 * motion));
  const out = [];
  for (let k = 0; k < n; k++) out.push((k / (n - 1) - 0.5) * strength);
  return out;
}

export const HEVC_CODECS = Object.freeze(['hvc1.1.6.L153.B0', 'hvc1.1.6.L123.B0', 'hvc1.1.6.L93.B0']);
export const AVC_CODECS = Object.freeze(['avc1.640034', 'avc1.64002A', 'avc1.640028', 'avc1.4d0028', 'avc1.42001f']);

/** The codec strings to try, in order, with their kind, for a wanted kind ("hevc" or "avc"). */
export function codecCandidates(wanted) {
  const avc = AVC_CODECS.map((codec) => ({ codec, kind: 'avc' }));
  if (wanted !== 'hevc') return avc;
  return [...HEVC_CODECS.map((codec) => ({ codec, kind: 'hevc' })), ...avc];
}

/**
 * An upper bound of the AAC packets made from `frames` samples: 1024 samples
 * to a packet, plus room for the packets an encoder adds around the start and
 * the end.
 */
export function audioChunkBound(frames) {
  return Math.ceil(frames / 1024) + 64;
}

/** The byte ranges [start, end) in which `length` bytes are written, at most WRITE_CHUNK each. */
export function writeRanges(length, chunk = WRITE_CHUNK) {
  const out = [];
  for (let pos = 0; pos < length; pos += chunk) out.push([pos, Math.min(length, pos + chunk)]);
  return out;
}

/** GIF exports run at 15 frames per second, each shown 67 ms. */
export const GIF_FPS = 15;
export const GIF_DELAY_MS = 67;

/**
 * How long GIF frame `i` is shown, in milliseconds. A GIF stores delays in whole hundredths of a
 * second, and 67 ms would be stored as 7 (a GIF 5 % slower than its take); the hundredths are
 * handed out so that frame i ends at round((i + 1) × 100 / fps), giving 70, 60, 70, 70, 60, … ms.
 */
export function gifDelayMs(i, fps = GIF_FPS) {
  return 10 * (Math.round(((i + 1) * 100) / fps) - Math.round((i * 100) / fps));
}
/** Short side of every GIF export. */
export const GIF_MAX_SHORT_SIDE = 540;

/** Short side of a GIF export asked for at `resolution`. */
export function gifResolution(resolution) {
  return Math.min(resolution, GIF_MAX_SHORT_SIDE);
}
