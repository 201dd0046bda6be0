// Clips and regions read against the length of the recording they show.
//
// A project can say more than its recording holds: a recording cut short
// after the project was written, or a clip whose end is far past the take.
// The editor shows every source range within the recording (so the preview,
// the timeline and the render track are as long as what can be shown), and
// tells the person. What it narrowed only for showing is written back as it
// was stored, unless the person edits it: opening a project and saving an
// unrelated edit never shortens it for good.
//
// DOM-free: the editor's start-up and its saves use it.
import { fmt } from './state.js';

/** Lengths closer than this (ms) to the stored one count as the same recording. */
export const LENGTH_SLACK_MS = 400;

/** The scene lists whose items carry a source range. */
const RANGED = ['slices', 'zooms', 'cameraLayouts', 'annotations', 'subtitles'];
const KEYS = ['sourceStartMs', 'sourceEndMs'];

/**
 * Reads every source range of `project` against the recording's real length
 * `realMs` (from the preview proxy), in place.
 *
 * - When the stored `media.durationMs` lies within LENGTH_SLACK_MS of the
 *   real length, the limit is the longer of the two and the stored length
 *   stays. Otherwise the recording decides: the limit and `media.durationMs`
 *   become the real length.
 * - Every source start and end is brought into [0, limit]; a clip end of 0
 *   counts as the limit.
 *
 * Answers what was narrowed, for `savedForm` and `fitNotice`, or null when
 * the project already fits (or the real length is unknown).
 */
export function fitToRecording(project, realMs) {
  const media = project && project.media;
  if (!media || !(realMs > 0) || !Number.isFinite(realMs)) return null;
  const stored = Number(media.durationMs);
  const close = Number.isFinite(stored) && Math.abs(realMs - stored) <= LENGTH_SLACK_MS;
  const limit = close ? Math.max(realMs, stored) : realMs;
  const fit = { storedMs: media.durationMs, realMs, limitMs: limit, shorter: !close && realMs < stored, narrowed: [] };
  const seen = new Set();
  for (const list of RANGED) {
    const items = project.scene && project.scene[list];
    if (!Array.isArray(items)) continue;
    for (const item of items) {
      if (!item || typeof item !== 'object') continue;
      for (const key of KEYS) {
        const v = item[key];
        if (typeof v !== 'number' || !Number.isFinite(v)) continue;
        const shown = list === 'slices' && key === 'sourceEndMs' && v === 0 ? limit : Math.min(limit, Math.max(0, v));
        if (shown === v) continue;
        item[key] = shown;
        // An id met twice keeps its first stored value: the later item is a copy.
        const id = `${list}\u0000${item.id}\u0000${key}`;
        if (seen.has(id)) continue;
        seen.add(id);
        fit.narrowed.push({ list, id: item.id, key, stored: v, shown });
      }
    }
  }
  if (!close) media.durationMs = realMs;
  return fit.narrowed.length || !close ? fit : null;
}

const find = (project, list, id) => {
  const items = project.scene && project.scene[list];
  return Array.isArray(items) ? items.find((x) => x && x.id === id) : undefined;
};

/**
 * The project as it is to be saved: values that `fit` narrowed and that still
 * hold what was shown get their stored values back, and the stored recording
 * length stays unless a narrowed clip was edited (changed or removed).
 * `project` itself is not changed; only the records that differ are copied.
 */
export function savedForm(project, fit) {
  if (!fit || !project || !project.scene) return project;
  const back = new Map();  // item → the stored values it gets back
  let clipsEdited = false;
  for (const n of fit.narrowed) {
    const item = find(project, n.list, n.id);
    if (item && item[n.key] === n.shown) {
      if (!back.has(item)) back.set(item, {});
      back.get(item)[n.key] = n.stored;
    } else if (n.list === 'slices') {
      clipsEdited = true;
    }
  }
  const keepLength = fit.shorter && !clipsEdited && project.media && project.media.durationMs !== fit.storedMs;
  if (!back.size && !keepLength) return project;
  const scene = { ...project.scene };
  for (const list of RANGED) {
    if (Array.isArray(scene[list]) && scene[list].some((x) => back.has(x))) {
      scene[list] = scene[list].map((x) => (back.has(x) ? { ...x, ...back.get(x) } : x));
    }
  }
  const media = keepLength ? { ...project.media, durationMs: fit.storedMs } : project.media;
  return { ...project, media, scene };
}

/** What to tell the person about `fit`, or null when there is nothing worth saying. */
export function fitNotice(fit) {
  if (!fit) return null;
  if (fit.shorter) {
    return `The recording is shorter than this project says: ${fmt(fit.realMs)} of ${fmt(fit.storedMs)}. ` +
      'Clips end where the recording ends; the project keeps its length until you edit its clips.';
  }
  const cut = fit.narrowed.some((n) => n.list === 'slices' && n.stored > n.shown + LENGTH_SLACK_MS);
  if (!cut) return null;
  return `Some clips reach past the end of the recording (${fmt(fit.realMs)}): they are shown up to its end, ` +
    'and the project keeps them as they are until you edit them.';
}

let opened = null;  // what start-up narrowed in the open project

/** Remembers what start-up narrowed (`fitToRecording`'s answer), for every later save. */
export function rememberFit(fit) {
  opened = fit;
}

/** The open project as it is to be saved (see `savedForm`). */
export const projectToSave = (project) => savedForm(project, opened);
