// The timeline's arithmetic, apart from the page: ruler steps, lanes of the
// Notes track, block labels, timeline zoom, drop slots of re-ordered clips and
// the move and trim rules of every kind of block. Times are ms; clips and
// regions hold source times, blocks sit at output times.
import { fmt } from './state.js';
import { sliceLen } from './timemap.js';

export const LAYOUT_NAMES = Object.freeze({
  bubble: 'Bubble',
  hidden: 'Camera off',
  large: 'Large bubble',
  camera: 'Camera only',
  'side-right': 'Side by side',
  'side-left': 'Side by side ◂',
});

export const NOTE_NAMES = Object.freeze({
  text: 'Text',
  box: 'Box',
  ellipse: 'Ellipse',
  arrow: 'Arrow',
  highlight: 'Highlight',
  blur: 'Blur',
  pixelate: 'Pixelate',
  spotlight: 'Spotlight',
});

/** Largest timeline zoom factor. */
export const ZOOM_MAX = 60;

/** Shortest a clip may be trimmed to (source ms), and a zoom region or another region (output ms). */
export const CLIP_MIN_MS = 200;
export const ZOOM_MIN_MS = 300;
export const REGION_MIN_MS = 200;
export const MUSIC_MIN_MS = 200;

const RULER_STEPS = [100, 200, 500, 1000, 2000, 5000, 10000, 15000, 30000, 60000, 120000, 300000];

/** The ruler's step (ms): the first that is at least 80 px wide, else 5 minutes. */
export function rulerStep(pxPerMs) {
  for (const s of RULER_STEPS) if (s * pxPerMs >= 80) return s;
  return 300000;
}

/** The times of the ruler's ticks: 0, one step, two steps, … up to the duration. */
export function rulerTicks(durationMs, step) {
  const out = [];
  for (let i = 0; i * step <= durationMs; i++) out.push(i * step);
  return out;
}

/** A tick's label: the time text without a trailing ".0" (0:00, 0:00.5, 0:01). */
export function rulerLabel(t) {
  const s = fmt(t);
  return s.endsWith('.0') ? s.slice(0, -2) : s;
}

/** A speed factor as text: two decimals at most, no trailing zeros, then "×" (0.333 gives 0.33×). */
export function speedText(k) {
  return `${Number((Math.round(Number(k) * 100) / 100).toFixed(2))}×`;
}

/** The label of a Notes block: a text's first 28 characters in curly quotes, else the kind's name. */
export function noteLabel(a) {
  if (a.kind === 'text') return `“${String(a.text ?? '').slice(0, 28)}”`;
  return NOTE_NAMES[a.kind] || String(a.kind);
}

/** The label of a Captions block: white space runs made one space, cut to 40 characters, or "(empty)". */
export function captionLabel(text) {
  const t = String(text ?? '').replace(/\s+/g, ' ').trim();
  return t ? t.slice(0, 40) : '(empty)';
}

/** The label of a Camera block: the layout's name, and " · custom" with settings of its own. */
export function layoutLabel(region) {
  return (LAYOUT_NAMES[region.layout] || String(region.layout)) + (region.settings ? ' · custom' : '');
}

/** The second line of a Zoom block: "2.0× · Auto". */
export function zoomDetail(z) {
  return `${Number(z.zoom).toFixed(1)}× · ${z.kind === 'manual' ? 'Manual' : 'Auto'}`;
}

/**
 * Lanes of the Notes track. `items` are sorted by output start, each with
 * {a, b} (output start and end); each takes the first lane whose last end is
 * at most its start + 1 ms, else a new one. Answers each item's lane and the
 * number of lanes.
 */
export function packLanes(items) {
  const ends = [];
  const lanes = items.map(({ a, b }) => {
    let lane = ends.findIndex((end) => end <= a + 1);
    if (lane < 0) {
      lane = ends.length;
      ends.push(b);
    } else {
      ends[lane] = b;
    }
    return lane;
  });
  return { lanes, count: ends.length };
}

/** Height (px) of the Notes track with `count` lanes. */
export const notesHeight = (count) => Math.max(38, 8 + 32 * Math.max(1, count));

export const clampZoom = (z) => Math.min(ZOOM_MAX, Math.max(1, Number(z) || 1));

/** The timeline zoom after a wheel turn of deltaY with Ctrl held: × e^(−0.01 × deltaY), kept in [1, 60]. */
export const wheelZoom = (z, deltaY) => clampZoom(z * Math.exp(-0.01 * deltaY));

/** The zoom range input's value (0..100) for a factor, and the factor for a value. */
export const zoomToRange = (z) => (Math.log(clampZoom(z)) / Math.log(ZOOM_MAX)) * 100;
export const rangeToZoom = (v) => clampZoom(ZOOM_MAX ** (Number(v) / 100));

/**
 * clamp(v, lo, hi) for dragged edges, widened so that the current value `cur`
 * always lies inside: an item already shorter than its minimum, or bounds that
 * cross, leave the edge where it is instead of pushing it past the other edge
 * (a negative start, or a clip that grows by itself).
 */
export function trimClamp(v, lo, hi, cur) {
  return Math.min(Math.max(hi, cur), Math.max(Math.min(lo, cur), v));
}

/**
 * The slice index a dragged clip drops at. `others` lists the other blocks
 * of the Video track in order, each {centre (px), count (slices it stands
 * for: 1 for a clip, the group's size for a speed ramp)}. The slot counts the
 * slices of the blocks whose centre lies left of the pointer, so a ramp group
 * counts as its clips and a clip never lands inside one.
 */
export function dropSlot(others, pointerX) {
  let slot = 0;
  for (const b of others) if (b.centre < pointerX) slot += b.count;
  return slot;
}

/**
 * A clip's source range after dragging an edge by dxMs of output time.
 * mode "l" or "r"; speed the clip's factor; recordingMs the recording's length.
 */
export function clipTrim(slice, mode, dxMs, recordingMs) {
  const start = slice.sourceStartMs;
  const end = slice.sourceEndMs;
  const delta = dxMs * slice.timeScale;
  if (mode === 'l') return [trimClamp(start + delta, 0, end - CLIP_MIN_MS, start), end];
  return [start, trimClamp(end + delta, start + CLIP_MIN_MS, recordingMs, end)];
}

/**
 * A stretch [a, b] of output time after a drag of d ms: "move" keeps its
 * length inside [0, total]; "l" and "r" trim one edge, keeping at least minMs.
 */
export function spanDrag(mode, a, b, d, total, minMs) {
  if (mode === 'l') return [trimClamp(a + d, 0, b - minMs, a), b];
  if (mode === 'r') return [a, trimClamp(b + d, a + minMs, total, b)];
  const w = b - a;
  const a2 = trimClamp(a + d, 0, total - w, a);
  return [a2, a2 + w];
}

/**
 * A music clip's {offsetMs, inMs, durMs} after a drag of d ms. A file length
 * that is missing or 0 counts as the clip's end in the file.
 */
export function musicDrag(mode, clip, d, total) {
  const o = clip.offsetMs;
  const i = clip.inMs;
  const l = clip.durMs;
  if (mode === 'l') {
    const e = trimClamp(d, Math.max(-i, -o), l - MUSIC_MIN_MS, 0);
    return { offsetMs: o + e, inMs: i + e, durMs: l - e };
  }
  if (mode === 'r') {
    const F = clip.fileDurMs > 0 ? clip.fileDurMs : l + i;
    return { offsetMs: o, inMs: i, durMs: trimClamp(l + d, MUSIC_MIN_MS, Math.max(MUSIC_MIN_MS, F - i), l) };
  }
  return { offsetMs: trimClamp(o + d, 0, Math.max(0, total - MUSIC_MIN_MS), o), inMs: i, durMs: l };
}

/** The ids with `id` removed when present, else appended. */
export function toggleId(ids, id) {
  return ids.includes(id) ? ids.filter((x) => x !== id) : [...ids, id];
}

/**
 * The captions selected by a press with Shift (shift true) or Ctrl: with Shift
 * and a selection, the range from the first selected caption (the anchor) to
 * the pressed one in `sortedIds` order, listed from the anchor; otherwise the
 * pressed caption toggled.
 */
export function captionPick(sortedIds, selectedIds, pressedId, shift) {
  if (shift && selectedIds.length) {
    const ia = sortedIds.indexOf(selectedIds[0]);
    const ip = sortedIds.indexOf(pressedId);
    if (ia >= 0 && ip >= 0) {
      return ia <= ip ? sortedIds.slice(ia, ip + 1) : sortedIds.slice(ip, ia + 1).reverse();
    }
  }
  return toggleId(selectedIds, pressedId);
}

/**
 * A selection of several ids of one type as {selected, multi}: the first id is
 * the selected item (none left: no selection), multi lists them all when more
 * than one.
 */
export function selectionOf(type, ids) {
  return {
    selected: ids.length ? { type, id: ids[0] } : null,
    multi: ids.length > 1 ? [...ids] : null,
  };
}

/** The source range of a region moved by delta ms, keeping its length, its start kept in [0, recording − length]. */
export function shiftRange(item, delta, recordingMs) {
  const len = item.sourceEndMs - item.sourceStartMs;
  const start = Math.min(Math.max(0, recordingMs - len), Math.max(0, item.sourceStartMs + delta));
  return [start, start + len];
}

/**
 * The source time at output time t reached from the left: at a cut this is
 * the end of the clip before it, not the start of the one after, so the end
 * of a block that stops at a cut stays in its own clip.
 */
export function srcBefore(slices, t) {
  let start = 0;
  for (let i = 0; i < slices.length; i++) {
    const s = slices[i];
    const len = sliceLen(s);
    if (t <= start + len || i === slices.length - 1) {
      const src = s.sourceStartMs + Math.max(0, t - start) * s.timeScale;
      return Math.min(s.sourceEndMs, Math.max(s.sourceStartMs, src));
    }
    start += len;
  }
  return 0;
}
