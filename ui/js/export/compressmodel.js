// The compressor page's presets, estimate and texts, apart from the page.

/** The presets in the order the page lists them. A null height or fps keeps the source's. */
export const PRESETS = Object.freeze([
  { name: 'Fast 1080p30', line: 'H.264 · quality 55', codec: 'h264', height: 1080, fps: 30, quality: 55, audio: 'aac128' },
  { name: 'HQ 1080p30', line: 'H.264 · quality 75', codec: 'h264', height: 1080, fps: 30, quality: 75, audio: 'aac160' },
  { name: 'Super HQ 1080p60', line: 'H.265 · quality 85', codec: 'hevc', height: 1080, fps: null, quality: 85, audio: 'keep' },
  { name: 'Fast 720p30', line: 'H.264 · quality 50', codec: 'h264', height: 720, fps: 30, quality: 50, audio: 'aac128' },
  { name: 'Very Fast 480p30', line: 'H.264 · quality 40', codec: 'h264', height: 480, fps: 30, quality: 40, audio: 'aac96' },
  { name: 'Tiny share (HEVC)', line: 'H.265 · 720p · quality 30', codec: 'hevc', height: 720, fps: 30, quality: 30, audio: 'aac96' },
  { name: 'Archive (same size)', line: 'H.265 · quality 70', codec: 'hevc', height: null, fps: null, quality: 70, audio: 'keep' },
].map(Object.freeze));

/** "1.23 GB" from a billion bytes, else MB with two decimals below 10 MB and one from there on. */
export function sizeText(bytes) {
  if (bytes >= 1000000000) return `${(bytes / 1000000000).toFixed(2)} GB`;
  const mb = bytes / 1000000;
  return `${bytes < 10000000 ? mb.toFixed(2) : mb.toFixed(1)} MB`;
}

/** Seconds as "m:ss", rounded to the second. */
export function durationText(seconds) {
  const s = Math.round(seconds);
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

/** The source line of a probed file: "1920×1080 · 30 fps · 1:05 · 12.3 MB · 1500 kbps · audio". */
export function sourceInfo(probe) {
  const parts = [`${probe.width}×${probe.height}`, `${Number(probe.fps).toFixed(0)} fps`, durationText(probe.durationS),
    sizeText(probe.fileSize), `${Math.round(probe.videoKbps)} kbps`];
  return parts.join(' · ') + (probe.hasAudio ? ' · audio' : '');
}

/** The options of the page's controls (values as the elements hold them). */
export function readOptions(values) {
  return {
    codec: values.codec,
    quality: Number(values.quality),
    height: values.height === '' ? null : parseInt(values.height, 10),
    fps: values.fps === '' ? null : Number(values.fps),
    audio: values.audio,
    optimizeForWeb: !!values.web,
  };
}

/** The control values that show a preset (null as an empty choice). */
export function presetValues(p) {
  return { codec: p.codec, height: p.height === null ? '' : String(p.height), fps: p.fps === null ? '' : String(p.fps), audio: p.audio, quality: String(p.quality) };
}

/** The estimate_bitrate arguments for a source and the options. */
export function estimateArgs(source, opts) {
  const scale = opts.height && opts.height < source.height ? opts.height / source.height : 1;
  const fps = Math.min(opts.fps || source.fps || 30, source.fps || 30);
  return { width: Math.round(source.width * scale), height: Math.round(source.height * scale), fps, quality: opts.quality, hevc: opts.codec === 'hevc' };
}

/** Audio kbit/s the options keep of a source. */
export function audioKbpsOf(source, audio) {
  if (!source.hasAudio || audio === 'none') return 0;
  if (audio === 'keep') return 192;
  return Number(audio.slice(3)) || 0;
}

/** The estimate's two texts for a source, the options and the estimated video bit rate. */
export function estimateView(source, opts, estimatedRate) {
  const rate = source.videoKbps > 0 ? Math.min(estimatedRate, source.videoKbps * 1000 * 0.98) : estimatedRate;
  const bytes = ((rate + audioKbpsOf(source, opts.audio) * 1000) * source.durationS) / 8;
  let size = sizeText(bytes);
  if (source.fileSize) size += ` (${Math.max(0, Math.round((1 - bytes / source.fileSize) * 100))}% smaller)`;
  return { size, rate: `${(rate / 1000000).toFixed(2)} Mbps` };
}

/** The save dialog's default name for a source path: "<name without extension> (compressed).mp4". */
export function compressedName(path) {
  const name = String(path).split(/[\\/]/).pop();
  const dot = name.lastIndexOf('.');
  return `${dot > 0 ? name.slice(0, dot) : name} (compressed).mp4`;
}

/** The status after a compression that wrote `size` bytes in `secs` seconds. */
export function doneText(secs, fileSize, size) {
  const pct = fileSize ? Math.round((1 - size / fileSize) * 100) : 0;
  return `Done in ${secs.toFixed(0)}s — ${sizeText(fileSize)} → ${sizeText(size)} (${pct}% smaller)`;
}

/** The status after a failed compression. */
export function failText(err) {
  const text = typeof err === 'string' ? err : err && err.message !== undefined ? err.message : String(err);
  return text === 'cancelled' ? 'Cancelled' : `Failed: ${text}`;
}
