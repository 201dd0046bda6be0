// Moving and resizing the selected annotation by dragging it on the preview.
// The boxes come from the last painted frame (drawSrc.bounds, in canvas px);
// a drag turns canvas pixels into the annotation's own units.
import { S, findItem, $ } from './state.js';
import { change } from './history.js';
import { drawSrc, displayedRect } from './draw.js';

/** Grab radius (in u = canvas height / 1080) around an arrow's ends and a box's resize corner. */
export const END_GRAB = 18;
/** How near (u) to an arrow's shaft a press takes it. */
export const SHAFT_GRAB = 14;
/** How far (u) outside a box a press still takes it. */
export const BOX_MARGIN = 10;
/** Smallest width and height a resize leaves. */
export const MIN_SIZE = 0.01;

const dist = (x1, y1, x2, y2) => Math.hypot(x2 - x1, y2 - y1);

/** Distance from (px, py) to the segment from (x1, y1) to (x2, y2); a zero-length one counts as length 1. */
export function segmentDistance(px, py, x1, y1, x2, y2) {
  const dx = x2 - x1;
  const dy = y2 - y1;
  const len2 = dx * dx + dy * dy || 1;
  const t = Math.min(1, Math.max(0, ((px - x1) * dx + (py - y1) * dy) / len2));
  return dist(px, py, x1 + t * dx, y1 + t * dy);
}

/**
 * What a press at canvas point (px, py) does to an annotation of `kind`
 * drawn in `box`: "end" or "start" (an arrow's head or tail), "move",
 * "resize", or null when the press misses it. u = canvas height / 1080.
 */
export function pickMode(kind, box, px, py, u) {
  if (kind === 'arrow' && box.arrow) {
    const [x1, y1, x2, y2] = box.arrow;
    if (dist(px, py, x2, y2) <= END_GRAB * u) return 'end';
    if (dist(px, py, x1, y1) <= END_GRAB * u) return 'start';
    return segmentDistance(px, py, x1, y1, x2, y2) <= SHAFT_GRAB * u ? 'move' : null;
  }
  const m = BOX_MARGIN * u;
  if (px < box.x - m || px > box.x + box.w + m || py < box.y - m || py > box.y + box.h + m) return null;
  if (kind !== 'text' && dist(px, py, box.x + box.w, box.y + box.h) <= END_GRAB * u) return 'resize';
  return 'move';
}

/**
 * Annotation units per canvas pixel: fractions of the visible recording for
 * "content" (when the frame drew the screen), else fractions of the canvas.
 */
export function dragUnits(space, geom, canvasW, canvasH) {
  const sr = geom && geom.sr;
  if (space === 'content' && sr && sr.w > 0 && sr.h > 0) return { kx: geom.vwN / sr.w, ky: geom.vhN / sr.h };
  return { kx: 1 / canvasW, ky: 1 / canvasH };
}

/** The fields a drag by (dx, dy) annotation units sets, from the values at the press. */
export function dragged(mode, start, dx, dy, isArrow) {
  switch (mode) {
    case 'move': {
      const out = { x: start.x + dx, y: start.y + dy };
      if (isArrow) Object.assign(out, { x2: start.x2 + dx, y2: start.y2 + dy });
      return out;
    }
    case 'resize':
      return { w: Math.max(MIN_SIZE, start.w + dx), h: Math.max(MIN_SIZE, start.h + dy) };
    case 'start':
      return { x: start.x + dx, y: start.y + dy };
    case 'end':
      return { x2: start.x2 + dx, y2: start.y2 + dy };
    default:
      return {};
  }
}

function boxOf(id) {
  const b = drawSrc.bounds;
  if (!b) return null;
  return (b instanceof Map ? b.get(id) : b[id]) || null;
}

/**
 * Offered every press on the preview first: takes it (answers true) when it
 * lands on the selected annotation as drawn in the last frame, and drags it
 * until the pointer is released anywhere.
 */
export function beginAnnotDrag(e) {
  const sel = S.selected;
  if (!sel || sel.type !== 'annot') return false;
  const a = findItem('annot', sel.id);
  const box = a && boxOf(a.id);
  if (!box) return false;
  const canvas = $('preview');
  const cw = canvas.width;
  const ch = canvas.height;
  const r = displayedRect();
  if (!(r.w > 0 && r.h > 0)) return false;
  const toCanvas = (ev) => [((ev.clientX - r.x) / r.w) * cw, ((ev.clientY - r.y) / r.h) * ch];
  const [px, py] = toCanvas(e);
  const mode = pickMode(a.kind, box, px, py, ch / 1080);
  if (!mode) return false;
  const { kx, ky } = dragUnits(a.space, drawSrc.geom, cw, ch);
  const start = { x: a.x, y: a.y, w: a.w, h: a.h, x2: a.x2, y2: a.y2 };
  const key = `annot-drag-${a.id}`;
  e.preventDefault();
  const active = document.activeElement;
  if (active && active !== document.body && typeof active.blur === 'function') active.blur();
  const move = (ev) => {
    if (ev.pointerId !== e.pointerId) return;
    const [qx, qy] = toCanvas(ev);
    const next = dragged(mode, start, (qx - px) * kx, (qy - py) * ky, a.kind === 'arrow');
    change(key, () => Object.assign(a, next), { track: false });
  };
  const up = (ev) => {
    if (ev.pointerId !== e.pointerId) return;
    window.removeEventListener('pointermove', move);
    window.removeEventListener('pointerup', up);
    window.removeEventListener('pointercancel', up);
  };
  window.addEventListener('pointermove', move);
  window.addEventListener('pointerup', up);
  window.addEventListener('pointercancel', up);
  return true;
}
