// The one way the editor edits the project (`change`), undo and redo of whole
// snapshots of the project's look and edit data, and saving.
import { invoke } from '../bridge.js';
import { S, P, dir, hooks, $, pruneSelection } from './state.js';
import { projectToSave } from './recording-fit.js';

/** Most undo steps kept. */
export const STEP_LIMIT = 100;
/** Edits with the same key less than this far apart (ms) make one step. */
export const COALESCE_MS = 1200;

/** The high-resolution clock (ms) that coalescing reads; tests replace `now`. */
export const clock = { now: () => performance.now() };

// Strings at least this long (data addresses of images) are not copied into
// snapshots: a snapshot holds a reference to the same string instead, so 100
// steps of a project with a 40 MB background keep one copy of the picture.
const SHARE_FROM = 4096;
const REF = '\u0001ref';

/**
 * `value` with every string of SHARE_FROM characters or more replaced by a
 * reference into `shared`; parts without such strings are the same objects,
 * so the copy costs only the path down to them. Cheaper than a replacer,
 * which calls back into script for every value of the project.
 */
function withRefs(value, shared) {
  if (typeof value === 'string') {
    if (value.length < SHARE_FROM) return value;
    shared.push(value);
    return { [REF]: shared.length - 1 };
  }
  if (value === null || typeof value !== 'object') return value;
  let out = value;
  if (Array.isArray(value)) {
    for (let i = 0; i < value.length; i++) {
      const v = withRefs(value[i], shared);
      if (v !== value[i]) {
        if (out === value) out = value.slice();
        out[i] = v;
      }
    }
    return out;
  }
  for (const key of Object.keys(value)) {
    const v = withRefs(value[key], shared);
    if (v !== value[key]) {
      if (out === value) out = { ...value };
      out[key] = v;
    }
  }
  return out;
}

/** `value` with the references withRefs made replaced by their strings, in place. */
function resolveRefs(value, shared) {
  if (value === null || typeof value !== 'object') return value;
  if (!Array.isArray(value) && Object.hasOwn(value, REF)) return shared[value[REF]];
  for (const key of Object.keys(value)) value[key] = resolveRefs(value[key], shared);
  return value;
}

/** A snapshot of {config, scene}: their JSON text with long strings shared. */
export function snapshot(project) {
  const shared = [];
  const json = JSON.stringify(withRefs({ config: project.config, scene: project.scene }, shared));
  return { json, shared };
}

/** The {config, scene} record a snapshot holds. */
export function restore(snap) {
  const record = JSON.parse(snap.json);
  return snap.shared.length ? resolveRefs(record, snap.shared) : record;
}

// Counts edits, undos and redos, so that a save that finishes after a later
// edit does not mark that edit saved.
let edits = 0;

/**
 * One edit of the project.
 * @param {string|null} key  coalescing key: edits with the same non-empty key
 *   less than COALESCE_MS apart make one undo step
 * @param {() => void} mutate  changes the project in place
 * @param {{track?: boolean, redraw?: boolean, around?: string, panel?: boolean, timeline?: boolean, relabel?: [string, string]}} options
 *   track (default true): recompute the render track, else redraw unless
 *   redraw is false (the edit cannot change the frame on screen), only
 *   around annotation `around` when the edit changed that one alone;
 *   panel, timeline: rebuild them; relabel ([type, id]): the edit changed
 *   only that item's text, so only its timeline blocks are relabelled
 */
export function change(key, mutate, { track = true, redraw = true, around = null, panel = false, timeline = false, relabel = null } = {}) {
  const now = clock.now();
  const coalesce = key !== null && key !== undefined && key !== '' && key === S.lastKey && now - S.lastT < COALESCE_MS;
  if (!coalesce) {
    S.history.push(snapshot(P()));
    if (S.history.length > STEP_LIMIT) S.history.shift();
    S.future = [];
  }
  S.lastKey = key;
  S.lastT = now;
  mutate();
  scheduleSave();
  updateUndo();
  if (track) hooks.scheduleTrack();
  else if (redraw && around !== null) hooks.drawAround(around);
  else if (redraw) hooks.draw();
  if (timeline) hooks.renderTimeline();
  else if (relabel) hooks.relabel(...relabel);
  if (panel) hooks.renderPanel();
}

function replaceFrom(snap) {
  const { config, scene } = restore(snap);
  const p = P();
  p.config = config;
  p.scene = scene;
}

/** Steps back one edit. */
export function undo() {
  if (!S.history.length) return;
  S.future.push(snapshot(P()));
  replaceFrom(S.history.pop());
  S.lastKey = null;
  refresh();
}

/** Steps forward one undone edit. */
export function redo() {
  if (!S.future.length) return;
  S.history.push(snapshot(P()));
  replaceFrom(S.future.pop());
  S.lastKey = null;
  refresh();
}

function refresh() {
  // The restored project may lack the selected item: never leave the
  // selection pointing at nothing.
  pruneSelection();
  hooks.syncMusic();
  scheduleSave();
  updateUndo();
  hooks.scheduleTrack();
  hooks.renderTimeline();
  hooks.renderPanel();
  hooks.syncControls();
}

/** Enables the undo and redo buttons while there is something to undo or redo. */
export function updateUndo() {
  const u = $('btnUndo');
  const r = $('btnRedo');
  if (u) u.disabled = !S.history.length;
  if (r) r.disabled = !S.future.length;
}

/** Marks the project unsaved and shows it in the title. */
export function scheduleSave() {
  edits += 1;
  S.dirty = true;
  hooks.updateTitle();
}

/** Saves the project now; rejects with the error text and leaves it unsaved on failure. */
export async function saveNow() {
  const at = edits;
  await invoke('save_project', { dir, project: projectToSave(P()) });
  if (edits === at) S.dirty = false;
  hooks.updateTitle();
}
