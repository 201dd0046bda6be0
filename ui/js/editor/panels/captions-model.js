// What the Captions panel shows and how it turns answers, files and edits
// into captions: presets, model and stage texts, list rows, and the mapping
// between subtitle files (output time) and captions (source time). No DOM.

/** The look each preset copies into `config.subtitles`; y and width belong to TikTok only. */
export const SUBTITLE_PRESETS = Object.freeze({
  tiktok: Object.freeze({
    style: 'tiktok', size: 70, color: '#ffffff', outlineColor: '#000000', outlineWidth: 7, background: '',
    uppercase: true, pop: true, highlight: '#ffe14a', y: 0.8, width: 0.6,
  }),
  classic: Object.freeze({
    style: 'classic', size: 46, color: '#ffffff', outlineColor: '#000000', outlineWidth: 0, background: '#000000b3',
    uppercase: false, pop: false, highlight: '',
  }),
  minimal: Object.freeze({
    style: 'minimal', size: 42, color: '#ffffff', outlineColor: '#000000', outlineWidth: 3, background: '',
    uppercase: false, pop: false, highlight: '',
  }),
});

/** [preset, label] in the order the panel offers them. */
export const PRESET_NAMES = Object.freeze([['tiktok', 'TikTok'], ['classic', 'Classic'], ['minimal', 'Minimal']]);

/** [model id, label] of the speech models, in list order. */
export const WHISPER_MODELS = Object.freeze([
  ['small.en', 'Accurate · English · 488 MB'],
  ['large-v3-turbo-q5_0', 'Most accurate · multilingual · 574 MB'],
  ['base.en', 'Balanced · English · 148 MB'],
  ['tiny.en', 'Fastest · English · 78 MB'],
  ['base', 'Multilingual · 148 MB'],
]);

/** [code, label] of the languages offered for multilingual models. */
export const LANGUAGES = Object.freeze([['auto', 'Auto'], ['en', 'English'], ['es', 'Spanish'], ['fr', 'French'], ['de', 'German']]);

/** Status texts by progress stage. */
export const STAGE = Object.freeze({
  audio: 'Reading audio…',
  model: 'Loading model…',
  transcribe: 'Transcribing',
  download: 'Downloading model',
  done: 'Done',
});

/** The box colour that "Box behind text" switches on. */
export const BOX_COLOR = '#000000b3';
/** The highlight colour that "Highlight spoken word" switches on. */
export const HIGHLIGHT_COLOR = '#ffe14a';

/** English-only models (their language is always English). */
export const englishOnly = (model) => String(model).endsWith('.en');

/** Copies a preset's values into the caption style. */
export function applyPreset(style, name) {
  Object.assign(style, SUBTITLE_PRESETS[name]);
}

/**
 * Gives a project whose caption style names no preset the TikTok look, in
 * place. Answers true when it changed something.
 */
export function repairPreset(config) {
  if (!config.subtitles || typeof config.subtitles !== 'object') config.subtitles = {};
  if (Object.hasOwn(SUBTITLE_PRESETS, config.subtitles.style)) return false;
  applyPreset(config.subtitles, 'tiktok');
  return true;
}

/** The status line for a "whisper-progress" payload {stage, pct}. */
export function progressText(payload) {
  const { stage, pct } = payload || {};
  const text = Object.hasOwn(STAGE, stage) ? STAGE[stage] : String(stage);
  return stage === 'transcribe' || stage === 'download' ? `${text} ${Math.round(pct)}%` : text;
}

/** Captions in order of their start (a new list). */
export function sortedCaptions(list) {
  return (Array.isArray(list) ? list : []).slice().sort((a, b) => a.sourceStartMs - b.sourceStartMs);
}

/** "1 caption", "2 captions". */
export const captionCount = (n) => `${n} caption${n === 1 ? '' : 's'}`;

/**
 * A row of the caption list: the output time of its start (or "—" when cut
 * away), two spaces, and its text on one line, at most 34 characters.
 */
export function captionRowText(caption, outStart, fmt) {
  const one = String(caption.text ?? '').replace(/\s+/g, ' ').trim();
  const cut = Array.from(one).slice(0, 34).join('');
  return `${outStart === null || outStart === undefined ? '—' : fmt(outStart)}  ${cut || '(empty)'}`;
}

/** The hint under a selected caption's text. */
export function durationHint(caption) {
  const s = (caption.sourceEndMs - caption.sourceStartMs) / 1000;
  return `${s.toFixed(1)} s. Drag the block on the Captions track to move it, its ends to trim.`;
}

/**
 * Captions of a transcription answer ([{text, startMs, endMs, wordStarts}]),
 * with new ids.
 */
export function generatedCaptions(segments, uid) {
  return segments.map((s) => ({
    id: uid(),
    text: s.text,
    sourceStartMs: s.startMs,
    sourceEndMs: s.endMs,
    wordStarts: Array.isArray(s.wordStarts) ? s.wordStarts : [],
  }));
}

/**
 * Captions of subtitle-file items: their output times mapped onto the
 * recording, each at least 200 ms of source time long.
 * @param {(ms: number) => {src: number}} outToSrc
 */
export function importedCaptions(items, outToSrc, uid) {
  return items.map((it) => {
    const start = outToSrc(it.start).src;
    return { id: uid(), text: it.text, sourceStartMs: start, sourceEndMs: Math.max(start + 200, outToSrc(it.end).src) };
  });
}

/**
 * Subtitle-file items of the captions that show in the output: both ends
 * inside it and some text, sorted by start.
 * @param {(ms: number) => number|null} srcToOut
 */
export function exportItems(captions, srcToOut) {
  return (Array.isArray(captions) ? captions : [])
    .map((c) => ({ start: srcToOut(c.sourceStartMs), end: srcToOut(c.sourceEndMs), text: c.text }))
    .filter((it) => it.start !== null && it.end !== null && String(it.text ?? '').trim() !== '')
    .sort((a, b) => a.start - b.start);
}

/** The file name suggested for an SRT export of the project `name`. */
export function srtFileName(name) {
  return `${String(name || 'captions').replace(/[\\/:]/g, '-')}.srt`;
}
