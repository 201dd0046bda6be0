// Shared state of one editor window: the page record `S`, the project
// accessor `P`, decoded media, the late-bound operations `hooks` through which
// the editor modules reach each other, and a few small helpers.
//
// Importing this module touches no DOM, so node's test runner can load it
// (and every module that only needs S, P and the helpers).
import { invoke } from '../bridge.js';

/**
 * The page state. One record per window; never stored.
 * Times are milliseconds of output time unless a name says otherwise.
 */
export const S = {
  /** @type {object|null} the project being edited, edited in place */
  project: null,
  /** @type {object|null} the render track last computed */
  track: null,
  /** playhead position, output ms */
  tOut: 0,
  playing: false,
  /** the playhead is being dragged on the timeline */
  scrubbing: false,
  /** edits not yet saved */
  dirty: false,
  /** @type {{type: string, id: string}|null} type: slice, zoom, layout, annot, caption or music */
  selected: null,
  /** side panel tab */
  tab: 'background',
  /** shorter side of the preview canvas, px */
  previewRes: 720,
  /** undo and redo stacks of snapshots */
  history: [],
  future: [],
  /** coalescing key and high-resolution time (ms) of the last edit */
  lastKey: null,
  lastT: 0,
  /** index of the clip under the playhead */
  curSlice: 0,
  /** timeline zoom factor, 1 = the whole project fits */
  tlZoom: 1,
  /** @type {string[]|null} all selected zoom regions or captions when more than one is; [0] is selected.id */
  multi: null,
};

/** The project being edited. */
export const P = () => S.project;

/** The project folder, from the page address's query key `dir`; null when absent. */
export const dir = (() => {
  if (typeof location === 'undefined') return null;
  const v = new URLSearchParams(location.search).get('dir');
  return v === null || v === '' ? null : v;
})();

/** Frame rate of the render track the editor asks for. */
export const TRACK_FPS = 60;

/** Decoded media: the two frame strips (camera null without one) and the decoded images. */
export const media = {
  strips: { screen: null, camera: null },
  bgImage: null,
  watermarkImg: null,
};

const noop = () => {};

/**
 * Late-bound operations. Each does nothing until start-up replaces it:
 * draw, drawAround (annotation id), prepareAround, renderTimeline, relabel (type, id),
 * renderPanel, scheduleTrack, syncControls, seek (t), updateTitle, syncMusic,
 * syncBgImage, syncWatermark.
 *
 * The keys and buttons of the page also reach the editing operations of the
 * timeline, the export dialog and on-canvas editing through here: split,
 * addZoom, duplicate, deleteSelection, selectAll, openExport, and
 * previewPress (pointer event; answers true when it took the press).
 */
export const hooks = {
  draw: noop,
  drawAround: noop,
  prepareAround: noop,
  renderTimeline: noop,
  relabel: noop,
  renderPanel: noop,
  scheduleTrack: noop,
  syncControls: noop,
  seek: noop,
  updateTitle: noop,
  syncMusic: noop,
  syncBgImage: noop,
  syncWatermark: noop,
  split: noop,
  addZoom: noop,
  duplicate: noop,
  deleteSelection: noop,
  selectAll: noop,
  openExport: noop,
  previewPress: () => false,
};

/** A new id for a slice, region, caption or music clip: random base-36 characters. */
export function uid() {
  return Math.random().toString(36).slice(2, 10);
}

export function clamp(v, a, b) {
  return Math.min(b, Math.max(a, v));
}

/** Time text "m:ss.s" of a time in ms (0 gives 0:00.0, 65,300 gives 1:05.3). */
export function fmt(ms) {
  // Round to tenths once, so 59,960 ms reads 1:00.0 rather than 0:60.0.
  const tenths = Math.round(Math.max(0, Number(ms) || 0) / 100);
  const min = Math.floor(tenths / 600);
  const sec = ((tenths % 600) / 10).toFixed(1).padStart(4, '0');
  return `${min}:${sec}`;
}

/** The element with that id. */
export const $ = (id) => document.getElementById(id);

/** The scene list that holds items of each selection type. */
export const SELECTION_LISTS = Object.freeze({
  slice: 'slices',
  zoom: 'zooms',
  layout: 'cameraLayouts',
  annot: 'annotations',
  caption: 'subtitles',
  music: 'musicClips',
});

/** The item of `type` with `id` in the project, or null when there is none. */
export function findItem(type, id) {
  const list = S.project && S.project.scene && S.project.scene[SELECTION_LISTS[type]];
  if (!Array.isArray(list)) return null;
  return list.find((x) => x && x.id === id) || null;
}

/** The selected item, or null when nothing is selected or the item no longer exists. */
export function selectedItem() {
  return S.selected ? findItem(S.selected.type, S.selected.id) : null;
}

/**
 * Drops selections whose items no longer exist (after undo or redo restores
 * an older project): `selected` goes null or moves to the first remaining id
 * of `multi`, and `multi` keeps only existing ids (null below two).
 */
export function pruneSelection() {
  if (!S.selected) {
    S.multi = null;
    return;
  }
  const type = S.selected.type;
  const multi = Array.isArray(S.multi) ? S.multi.filter((id) => findItem(type, id)) : [];
  if (!findItem(type, S.selected.id)) S.selected = multi.length ? { type, id: multi[0] } : null;
  S.multi = multi.length > 1 ? multi : null;
}

/** Logs a failure that the page does not show: to the console and the program's log. */
export function logError(what, err) {
  const text = `${what}: ${err && err.message ? err.message : err}`;
  console.error(text);
  try {
    invoke('dbg_log', { msg: text }).catch(() => {});
  } catch (e) {
    /* outside the app */
  }
}
