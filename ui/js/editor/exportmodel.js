// The export dialog's arithmetic and texts, apart from the page: its start
// values, the compression presets, the size estimates, file names and the
// progress view. The dialog (exportDialog.js) shows what these answer.
import { qualityBitrate } from '../export/exportplan.js';
import { outputSize } from '../compositor/render.js';
import { GIF_FPS, gifResolution } from '../export/exportplan.js';

/** Start values of the dialog's state; every editor window starts from them. */
export const EXP_START = Object.freeze({
  format: 'mp4', res: 1080, fps: 60, blur: 1, codec: 'avc', quality: 55,
  running: false, cancel: false, compress: false, cpreset: 'balanced', keep: false,
});

/** Keys of the state that the segmented controls store as integers. */
export const INTEGER_KEYS = Object.freeze(['res', 'fps', 'blur', 'quality']);

/** The compression presets of "Compress after export" (the compressor's command options). */
export const COMPRESS = Object.freeze({
  balanced: Object.freeze({ label: 'Balanced', codec: 'h264', quality: 60, height: null, audio: 'aac160' }),
  small: Object.freeze({ label: 'Smaller', codec: 'hevc', quality: 45, height: null, audio: 'aac128' }),
  tiny: Object.freeze({ label: 'Smallest', codec: 'hevc', quality: 30, height: 720, audio: 'aac96' }),
});

/** Audio kbit/s of a preset's audio choice (128 for anything else). */
export function audioKbps(audio) {
  return { aac160: 160, aac128: 128, aac96: 96 }[audio] ?? 128;
}

/** "12.34 MB" below 10 MB, "71.7 MB" from there on. */
export function sizeText(bytes) {
  const mb = bytes / 1000000;
  return `${bytes < 10000000 ? mb.toFixed(2) : mb.toFixed(1)} MB`;
}

/** Whether the project has sound to export (the estimate counts 160 kbit/s for it). */
export function hasSound(project) {
  const m = project.media || {};
  const clips = (project.scene && project.scene.musicClips) || [];
  return !!(m.hasMicrophone || m.hasSystemAudio || m.mic || clips.length);
}

/** Bytes of the plain export of `durS` seconds with the dialog state `exp`. */
export function plainBytes(project, exp, durS) {
  if (exp.format === 'gif') {
    const { W, H } = outputSize(project, gifResolution(exp.res));
    return W * H * GIF_FPS * durS * 0.09;
  }
  const { W, H } = outputSize(project, exp.res);
  const audio = hasSound(project) ? 160000 : 0;
  return ((qualityBitrate(W, H, exp.fps, exp.quality, exp.codec === 'hevc') + audio) * durS) / 8;
}

/** Whether the compression pass runs (and its rows show): compress set and MP4. */
export function compressing(exp) {
  return !!exp.compress && exp.format === 'mp4';
}

/** The estimate_bitrate arguments of the chosen preset for an export of W × H. */
export function presetRateArgs(exp, W, H) {
  const p = COMPRESS[exp.cpreset] || COMPRESS.balanced;
  const scale = p.height && p.height < H ? p.height / H : 1;
  return { width: Math.round(W * scale), height: Math.round(H * scale), fps: exp.fps, quality: p.quality, hevc: p.codec === 'hevc' };
}

/**
 * The compressed size from the preset's bit rate `rate` (capped at 98 % of the
 * export's own): {bytes, smaller (percent, at least 0)}.
 */
export function compressedEstimate(project, exp, durS, rate) {
  const { W, H } = outputSize(project, exp.res);
  const p = COMPRESS[exp.cpreset] || COMPRESS.balanced;
  const capped = Math.min(rate, 0.98 * qualityBitrate(W, H, exp.fps, exp.quality, exp.codec === 'hevc'));
  const audio = hasSound(project) ? audioKbps(p.audio) * 1000 : 0;
  const bytes = ((capped + audio) * durS) / 8;
  const plain = plainBytes(project, exp, durS);
  return { bytes, smaller: Math.max(0, Math.round((1 - bytes / plain) * 100)) };
}

/** The file name offered for a project name and extension: "\", "/" and ":" become "-". */
export function exportFileName(name, ext) {
  const base = (name || 'Kestrelvane').replace(/[\\/:]/g, '-');
  return `${base}.${ext}`;
}

/** The save dialog's default path: in `folder` when there is one. */
export function defaultSavePath(folder, name, ext) {
  return folder ? `${folder}/${exportFileName(name, ext)}` : exportFileName(name, ext);
}

function withoutExtension(path) {
  const slash = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  const dot = path.lastIndexOf('.');
  return dot > slash ? path.slice(0, dot) : path;
}

/** Where the compressed copy goes: "<target without extension> compressed.mp4". */
export function compressedPath(target) {
  return `${withoutExtension(target)} compressed.mp4`;
}

/**
 * Where the plain export goes: the target, except when it is compressed and
 * not kept: a temporary "<target without extension>.kv-tmp-<ms>.mp4".
 */
export function rawPath(target, exp, nowMs) {
  if (!compressing(exp) || exp.keep) return target;
  return `${withoutExtension(target)}.kv-tmp-${nowMs}.mp4`;
}

/** The progress bar's width (percent) and text for a fraction and status of the export. */
export function progressView(f, text, withCompression) {
  if (withCompression) return { width: Math.round(f * 0.55 * 100), text: `Step 1 of 2 · ${text}` };
  return { width: Math.round(f * 100), text };
}

/** The progress bar's width and text while compressing, for a fraction p. */
export function compressProgressView(p) {
  return { width: Math.round((0.55 + 0.45 * p) * 100), text: `Step 2 of 2 · Compressing… ${Math.round(p * 100)}%` };
}

/**
 * The text a finished export shows: "Saved! Revealing in {fileManager}…", or,
 * when sound had to be left out, what is missing and why. `sizes` (the
 * compression's "a → b") goes in front of the reveal when given.
 */
export function savedSummary(missing, fileManager, sizes = '') {
  const reveal = sizes ? `${sizes} · revealing in ${fileManager}…` : `Revealing in ${fileManager}…`;
  if (!missing || !missing.length) return `Saved! ${reveal}`;
  const parts = missing.map((m) => `${m.what}: ${m.error}`);
  return `Saved without ${parts.join('; without ')}. ${reveal}`;
}

/** The text a failed export shows: "Cancelled", or "Export failed: " and the error's message (or the error itself). */
export function failureText(e, cancelled) {
  if (cancelled) return 'Cancelled';
  return `Export failed: ${e && e.message !== undefined ? e.message : e}`;
}
