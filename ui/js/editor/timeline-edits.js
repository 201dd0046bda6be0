// The editor's edit operations on the project's lists: split at the playhead,
// duplicate, delete, add a zoom region, a camera layout, an annotation or a
// caption at the playhead, regenerate the automatic zooms, select all, and
// the clip speed. Each change is one undo step through `change`; an operation
// that finds nothing to act on changes nothing and records no step.
import { invoke } from '../bridge.js';
import { S, P, dir, hooks, uid, findItem, selectedItem } from './state.js';
import { change } from './history.js';
import { outToSrc, outDuration } from './timemap.js';
import { refreshSliceAudio } from './playback.js';

/** Scene lists of the region selection types. */
export const REGION_KEYS = Object.freeze({ layout: 'cameraLayouts', annot: 'annotations', caption: 'subtitles' });

const BASE_ANNOT = Object.freeze({
  space: 'content', x: 0.4, y: 0.4, w: 0.3, h: 0.1, x2: 0.6, y2: 0.6, text: '', color: '#ffffff', fill: '',
  fontSize: 44, thickness: 5, strength: 0.6, anim: 'fade', animMs: 250,
});

/** Each kind's values over the base record of a new annotation. */
export const ANNOT_DEFAULTS = Object.freeze({
  text: { space: 'screen', x: 0.1, y: 0.8, w: 0.6, h: 0.1, text: 'Your text', fontSize: 48, color: '#ffffff', fill: '#000000b3' },
  box: { space: 'content', x: 0.35, y: 0.35, w: 0.3, h: 0.2, color: '#ffd60a', thickness: 5 },
  ellipse: { space: 'content', x: 0.4, y: 0.35, w: 0.2, h: 0.2, color: '#ffd60a', thickness: 5 },
  highlight: { space: 'content', x: 0.3, y: 0.4, w: 0.4, h: 0.06, color: '#ffe14a' },
  arrow: { space: 'content', x: 0.3, y: 0.3, x2: 0.5, y2: 0.5, color: '#ff453a', thickness: 6 },
  blur: { space: 'content', x: 0.3, y: 0.4, w: 0.3, h: 0.1, strength: 0.7, anim: 'none' },
  pixelate: { space: 'content', x: 0.3, y: 0.4, w: 0.3, h: 0.1, strength: 0.6, anim: 'none' },
  spotlight: { space: 'content', x: 0.3, y: 0.3, w: 0.4, h: 0.3, strength: 0.65 },
});

/** The speed factors of the tool bar's Speed select. */
export const SPEEDS = Object.freeze([0.25, 0.5, 0.75, 1, 1.25, 1.5, 2, 3, 4, 8]);

/** A split needs the playhead more than this far (ms) from both ends of a range. */
export const SPLIT_MARGIN_MS = 50;

const copy = (x) => structuredClone(x);
const inside = (t, a, b) => t > a + SPLIT_MARGIN_MS && t < b - SPLIT_MARGIN_MS;
const scene = () => P().scene;

function list(key) {
  const sc = scene();
  if (!Array.isArray(sc[key])) sc[key] = [];
  return sc[key];
}

function select(type, id, tab) {
  S.selected = type ? { type, id } : null;
  S.multi = null;
  if (tab) S.tab = tab;
}

// ---- music -----------------------------------------------------------------------------------

/**
 * The music operations the timeline and these edits use: clips (the
 * project's music clips), addMusic (asks for a file and adds a clip),
 * drawWave (canvas, clip) and removeMusicClip (id). The music module binds
 * them with `bindMusic`; until then the clips are the scene's list, a removal
 * is a plain edit, and there is no way to add music or draw waveforms.
 */
export const music = {
  clips: () => list('musicClips'),
  addMusic: null,
  drawWave: null,
  removeMusicClip(id) {
    change(null, () => {
      const l = list('musicClips');
      const i = l.findIndex((c) => c.id === id);
      if (i >= 0) l.splice(i, 1);
      if (S.selected && S.selected.type === 'music') select(null);
    }, { track: false, panel: true, timeline: true });
    hooks.syncMusic();
  },
};

/** Binds the music module's operations (any subset of those of `music`). */
export function bindMusic(api) {
  for (const k of Object.keys(music)) if (typeof api[k] === 'function') music[k] = api[k];
}

// ---- selections ------------------------------------------------------------------------------

function idsOf(type) {
  if (!S.selected || S.selected.type !== type) return [];
  return S.multi && S.multi.length ? S.multi : [S.selected.id];
}

/** The selected zoom regions' ids (the multi-selection when there is one). */
export const selectedZoomIds = () => idsOf('zoom');
/** The selected captions' ids. */
export const selectedCaptionIds = () => idsOf('caption');

// ---- split -----------------------------------------------------------------------------------

/**
 * Splits at the playhead: the selected layout, annotation or caption; or
 * else the clip under the playhead, the music clips and the zoom regions
 * (each only when nothing or an item of its kind is selected).
 */
export function splitAtPlayhead() {
  const { src, idx } = outToSrc(S.tOut);
  const sel = S.selected;
  if (sel && REGION_KEYS[sel.type]) {
    const item = findItem(sel.type, sel.id);
    if (!item || !inside(src, item.sourceStartMs, item.sourceEndMs)) return;
    change(null, () => {
      const l = list(REGION_KEYS[sel.type]);
      const right = { ...copy(item), id: uid(), sourceStartMs: src };
      item.sourceEndMs = src;
      l.splice(l.indexOf(item) + 1, 0, right);
      select(sel.type, right.id);
    }, { panel: true, timeline: true });
    return;
  }
  if (sel && !findItem(sel.type, sel.id)) return;
  const t = S.tOut;
  const slices = list('slices');
  let clip = null;
  if (!sel || sel.type === 'slice') {
    const s = slices[idx];
    if (s && (!sel || sel.id === s.id) && inside(src, s.sourceStartMs, s.sourceEndMs)) clip = s;
  }
  const musicCuts = !sel || sel.type === 'music'
    ? music.clips().filter((c) => (!sel || c.id === sel.id) && inside(t, c.offsetMs, c.offsetMs + c.durMs))
    : [];
  const zoomIds = sel && sel.type === 'zoom' ? selectedZoomIds() : null;
  const zoomCuts = !sel || sel.type === 'zoom'
    ? list('zooms').filter((z) => (!zoomIds || zoomIds.includes(z.id)) && inside(src, z.sourceStartMs, z.sourceEndMs))
    : [];
  if (!clip && !musicCuts.length && !zoomCuts.length) return;
  change(null, () => {
    if (clip) {
      const right = { ...copy(clip), id: uid(), sourceStartMs: src, transition: null };
      clip.sourceEndMs = src;
      slices.splice(slices.indexOf(clip) + 1, 0, right);
      if (sel) select('slice', right.id);
    }
    const clips = music.clips();
    for (const c of musicCuts) {
      const cut = t - c.offsetMs;
      const right = { ...copy(c), id: uid(), offsetMs: t, inMs: c.inMs + cut, durMs: c.durMs - cut };
      c.durMs = cut;
      clips.splice(clips.indexOf(c) + 1, 0, right);
      if (sel) select('music', right.id);
    }
    const zooms = list('zooms');
    const rights = [];
    for (const z of zoomCuts) {
      const right = { ...copy(z), id: uid(), sourceStartMs: src, easeInMs: 1 };
      z.sourceEndMs = src;
      z.easeOutMs = 1;
      zooms.splice(zooms.indexOf(z) + 1, 0, right);
      rights.push(right.id);
    }
    if (sel && sel.type === 'zoom') {
      S.selected = { type: 'zoom', id: rights[0] };
      S.multi = rights.length > 1 ? rights : null;
    }
  }, { panel: true, timeline: true });
  if (musicCuts.length) hooks.syncMusic();
}

// ---- duplicate and delete --------------------------------------------------------------------

/** Duplicates the selected annotation or clip; anything else is left alone. */
export function duplicateSelected() {
  const sel = S.selected;
  const item = selectedItem();
  if (!item || (sel.type !== 'annot' && sel.type !== 'slice')) return;
  change(null, () => {
    const dup = { ...copy(item), id: uid() };
    if (sel.type === 'annot') {
      dup.x = Math.min(0.9, item.x + 0.04);
      dup.y = Math.min(0.9, item.y + 0.05);
      list('annotations').push(dup);
    } else {
      const slices = list('slices');
      slices.splice(slices.indexOf(item) + 1, 0, dup);
    }
    select(sel.type, dup.id);
  }, { panel: true, timeline: true });
}

function removeIds(key, ids) {
  const l = list(key);
  for (let i = l.length - 1; i >= 0; i--) if (ids.includes(l[i].id)) l.splice(i, 1);
}

/** Deletes the selection: a music clip, the selected captions or zoom regions, a layout, an annotation, or a clip. */
export function deleteSelected() {
  const sel = S.selected;
  if (!sel) return;
  if (sel.type === 'music') {
    if (findItem('music', sel.id)) music.removeMusicClip(sel.id);
    return;
  }
  if (sel.type === 'caption' || sel.type === 'zoom') {
    const ids = (sel.type === 'zoom' ? selectedZoomIds() : selectedCaptionIds()).filter((id) => findItem(sel.type, id));
    if (!ids.length) return;
    change(null, () => {
      removeIds(sel.type === 'zoom' ? 'zooms' : 'subtitles', ids);
      select(null);
    }, { panel: true, timeline: true });
    return;
  }
  const item = selectedItem();
  if (!item) return;
  if (sel.type === 'slice') {
    if (list('slices').length <= 1) return;
    change(null, () => {
      removeIds('slices', [item.id]);
      select(null);
    }, { panel: true, timeline: true });
    hooks.seek(Math.min(S.tOut, outDuration()));
    return;
  }
  change(null, () => {
    removeIds(REGION_KEYS[sel.type], [item.id]);
    select(null);
  }, { panel: true, timeline: true });
}

// ---- add at the playhead ---------------------------------------------------------------------

/** Adds a zoom region from the playhead, 2.5 s long or up to the clip's end (at least 400 ms). */
export function addZoomAtPlayhead() {
  const { src, idx } = outToSrc(S.tOut);
  const clip = list('slices')[idx];
  if (!clip) return;
  const end = Math.min(src + 2500, clip.sourceEndMs);
  if (end - src < 400) return;
  const z = {
    id: uid(), zoom: P().config.animations.defaultZoom, kind: 'follow-cursor', manualTargetPoint: { x: 0.5, y: 0.5 },
    isDisabled: false, sourceStartMs: src, sourceEndMs: end, instant: false,
  };
  change(null, () => {
    list('zooms').push(z);
    select('zoom', z.id, 'zoom');
  }, { panel: true, timeline: true });
}

/** The source range of a new region of `len` ms at the playhead, inside the clip there; null without clips. */
export function regionAtPlayhead(len) {
  const { src, idx } = outToSrc(S.tOut);
  const clip = list('slices')[idx];
  if (!clip) return null;
  const start = Math.min(src, Math.max(clip.sourceStartMs, clip.sourceEndMs - 400));
  return [start, Math.min(start + len, clip.sourceEndMs)];
}

function addRegion(type, len, record, tab, track) {
  const r = regionAtPlayhead(len);
  if (!r) return;
  const item = { ...record, id: uid(), sourceStartMs: r[0], sourceEndMs: r[1] };
  change(null, () => {
    list(REGION_KEYS[type]).push(item);
    select(type, item.id, tab);
  }, { track, panel: true, timeline: true });
}

export function addLayoutAtPlayhead(layout = 'side-right', len = 4000) {
  addRegion('layout', len, { layout }, 'camera', true);
}

/** The record of a new annotation of a kind (before its id and range). */
export function newAnnotation(kind) {
  return { ...BASE_ANNOT, ...(ANNOT_DEFAULTS[kind] || {}), kind };
}

export function addAnnotationAtPlayhead(kind = 'text') {
  const len = kind === 'blur' || kind === 'pixelate' ? 6000 : 3500;
  addRegion('annot', len, newAnnotation(kind), 'annotate', false);
}

export function addCaptionAtPlayhead() {
  addRegion('caption', 2500, { text: 'Your caption' }, 'captions', false);
}

// ---- automatic zooms and select all ----------------------------------------------------------

/** Replaces the zoom regions by those made from the recorded clicks and typing. A failure changes nothing. */
export async function autoZoom() {
  let regions;
  try {
    regions = await invoke('auto_zoom', { dir, project: P(), zoom: P().config.animations.defaultZoom });
  } catch (e) {
    return;
  }
  if (!Array.isArray(regions) || !P()) return;
  change(null, () => {
    scene().zooms = regions.map((z) => ({ ...z, id: uid() }));
    select(null);
  }, { panel: true, timeline: true });
}

/** Selects every caption on the Captions tab, else every zoom region. Not an edit. */
export function selectAllZooms() {
  const captions = S.tab === 'captions';
  const items = list(captions ? 'subtitles' : 'zooms');
  if (!items.length) return;
  const ids = items.map((x) => x.id);
  S.selected = { type: captions ? 'caption' : 'zoom', id: ids[0] };
  S.multi = ids.length > 1 ? ids : null;
  if (!captions) S.tab = 'zoom';
  hooks.renderTimeline();
  hooks.renderPanel();
}

// ---- speed -----------------------------------------------------------------------------------

/** The clip the Speed select acts on: the selected clip, else the clip under the playhead. */
export function speedTarget() {
  if (S.selected && S.selected.type === 'slice') return selectedItem();
  return list('slices')[S.curSlice] || null;
}

/** Sets the speed factor of the target clip; a freeze frame keeps its own. */
export function setSpeed(k) {
  const clip = speedTarget();
  if (!clip || clip.freeze || !(k > 0)) return false;
  change(null, () => {
    clip.timeScale = k;
  }, { timeline: true });
  if (S.playing) refreshSliceAudio();
  return true;
}
