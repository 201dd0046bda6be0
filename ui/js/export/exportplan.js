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

/** Audio codecs to try for the MP4's sound, in order: AAC-LC, else Opus. */
export const AUDIO_CODECS = Object.freeze([
  Object.freeze({ codec: 'mp4a.40.2', kind: 'aac' }),
  Object.freeze({ codec: 'opus', kind: 'opus', opus: Object.freeze({ frameDuration: 20000 }) }),
]);

/** Frames in one encoded audio packet: 1024 for AAC-LC, 20 ms for Opus. */
export function packetFrames(kind, sampleRate) {
  return kind === 'aac' ? 1024 : Math.round(sampleRate * 0.02);
}

/**
 * An upper bound of the audio chunks an encoder makes from `frames` samples:
 * packets of at least 960 samples (Opus at 48 kHz; AAC uses 1024), plus room
 * for the packets an encoder adds around the start and the end.
 */
export function audioChunkBound(frames) {
  return Math.ceil(frames / 960) + 64;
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

/**
 * The AudioSpecificConfig inside a whole MPEG-4 elementary-stream descriptor
 * that some encoders hand out as their description, or null when `bytes` is
 * not such a descriptor (or holds none).
 */
export function unwrapEsds(bytes) {
  if (!bytes || bytes.length === 0 || bytes[0] !== 0x03) return null;
  let p = 0;
  while (p < bytes.length) {
    const tag = bytes[p++];
    let len = 0;
    for (let k = 0; k < 4 && p < bytes.length; k++) {
      const b = bytes[p++];
      len = (len << 7) | (b & 0x7f);
      if (!(b & 0x80)) break;
    }
    if (tag === 0x05) return p + len <= bytes.length ? bytes.slice(p, p + len) : null;
    if (tag === 0x03) p += 3;
    else if (tag === 0x04) p += 13;
    else p += len;
  }
  return null;
}

/** Audio chunk metadata with an elementary-stream descriptor replaced by its AudioSpecificConfig. */
export function fixAudioMeta(meta) {
  const desc = meta && meta.decoderConfig && meta.decoderConfig.description;
  if (!desc) return meta;
  const bytes = desc instanceof Uint8Array ? desc : ArrayBuffer.isView(desc)
    ? new Uint8Array(desc.buffer, desc.byteOffset, desc.byteLength) : new Uint8Array(desc);
  const asc = unwrapEsds(bytes);
  if (!asc) return meta;
  return { ...meta, decoderConfig: { ...meta.decoderConfig, description: asc } };
}
