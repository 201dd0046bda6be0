// Paints the preview: the current output frame, composited from proxy frames
// (or, at rest, a full-resolution source frame), and the selection outline.
import { KV_BASE } from '../bridge.js';
import { S, P, dir, media, TRACK_FPS, $ } from './state.js';
import { outToSrc } from './timemap.js';
import { outputSize, camAt, paintFrame } from '../compositor/render.js';
import { makeCanvas } from '../compositor/paint.js';
import { textAnnotationBox } from '../compositor/overlays.js';

/** The sources handed to the compositor; `cache`, `bounds` and `geom` live across frames. */
export const drawSrc = {
  screen: null,
  camera: null,
  screen2: null,
  camera2: null,
  bgImage: null,
  watermarkImg: null,
  combos: [],
  cache: {},
  bounds: new Map(),
  geom: {},
};

const HQ_DELAY_MS = 220;
let rest = null;   // {key, bitmap}: the last full-resolution source frame
let hqTimer = 0;
let ctx = null;
let scratch = null; // {canvas, ctx}: where a part of the frame is painted before it is shown
let painted = null; // {tOut, track, W, H}: the frame last painted, on the preview or the scratch canvas
// Room around an annotation's box for its outline, shadow and stroke, in canvas px at 1080.
const AROUND_MARGIN = 24;

/** The render-track frame under the playhead. */
export function frameIndex() {
  return Math.round((S.tOut * TRACK_FPS) / 1000);
}

/** The part of the canvas element's box that the picture covers, in page px. */
export function displayedRect() {
  const canvas = $('preview');
  const r = canvas.getBoundingClientRect();
  const a = canvas.width / canvas.height;
  if (r.width / r.height > a) {
    const w = r.height * a;
    return { x: r.left + (r.width - w) / 2, y: r.top, w, h: r.height };
  }
  const h = r.width / a;
  return { x: r.left, y: r.top + (r.height - h) / 2, w: r.width, h };
}

const msKey = (ms) => ms.toFixed(3);

function pick(strip, ms, direction) {
  const i = strip.index(ms);
  strip.want(i, direction);
  return strip.peek(i);
}

function scheduleHq(srcMs) {
  clearTimeout(hqTimer);
  hqTimer = setTimeout(() => fetchHq(srcMs), HQ_DELAY_MS);
}

async function fetchHq(srcMs) {
  if (S.playing || S.scrubbing) return;
  const key = msKey(srcMs);
  let bitmap;
  try {
    const r = await fetch(`${KV_BASE}/src/screen?t=${key}&d=${encodeURIComponent(dir)}&q=90`);
    if (!r.ok) return;
    bitmap = await createImageBitmap(await r.blob(), { premultiplyAlpha: 'none', colorSpaceConversion: 'none' });
  } catch (e) {
    return;
  }
  const now = P() ? outToSrc(S.tOut).src : NaN;
  if (S.playing || !(Math.abs(now - srcMs) <= 0.5)) {
    bitmap.close();
    return;
  }
  if (rest) rest.bitmap.close();
  rest = { key, bitmap };
  draw();
}

function boxOf(id) {
  const b = drawSrc.bounds;
  if (!b) return null;
  return (b instanceof Map ? b.get(id) : b[id]) || null;
}

function outline(c, H) {
  const sel = S.selected;
  if (!sel || sel.type !== 'annot') return;
  const box = boxOf(sel.id);
  if (!box) return;
  const a = (P().scene.annotations || []).find((x) => x.id === sel.id);
  const u = H / 1080;
  c.save();
  c.strokeStyle = c.fillStyle = '#6aaee8';
  c.lineWidth = 2 * u;
  if (box.arrow) {
    const [x1, y1, x2, y2] = box.arrow;
    for (const [x, y] of [[x1, y1], [x2, y2]]) {
      c.beginPath();
      c.arc(x, y, 7 * u, 0, Math.PI * 2);
      c.fill();
    }
  } else {
    c.setLineDash([6 * u, 4 * u]);
    c.strokeRect(box.x, box.y, box.w, box.h);
    c.setLineDash([]);
  }
  if (!a || a.kind !== 'text') {
    const s = 10 * u;
    c.fillRect(box.x + box.w - s / 2, box.y + box.h - s / 2, s, s);
  }
  c.restore();
}

/**
 * Sets the canvas's size and the sources for the frame under the playhead;
 * answers the frame's camera, or null when there is nothing to paint (the
 * canvas then keeps its last picture).
 */
function prepare() {
  const project = P();
  const track = S.track;
  if (!project || !track) return null;
  const canvas = $('preview');
  const { W, H } = outputSize(project, S.previewRes);
  // A resize clears the canvas: only when the size changes.
  if (canvas.width !== W || canvas.height !== H) {
    canvas.width = W;
    canvas.height = H;
  }
  if (!ctx) ctx = canvas.getContext('2d');
  const cam = camAt(track, frameIndex());
  const srcMs = outToSrc(S.tOut).src;
  const direction = S.playing ? 1 : 0;
  const atRest = !S.playing && !S.scrubbing;
  const camOffset = project.media.cameraOffsetMs || 0;
  const { screen, camera } = media.strips;

  drawSrc.screen = pick(screen, srcMs, direction);
  if (atRest) {
    if (rest && rest.key === msKey(srcMs)) drawSrc.screen = rest.bitmap;
    else scheduleHq(srcMs);
  }
  drawSrc.camera = camera ? pick(camera, srcMs + camOffset, direction) : null;
  drawSrc.screen2 = null;
  drawSrc.camera2 = null;
  if (cam.otherAlpha > 0.003) {
    drawSrc.screen2 = pick(screen, cam.otherT, direction);
    drawSrc.camera2 = camera ? pick(camera, cam.otherT + camOffset, direction) : null;
  }
  drawSrc.bgImage = media.bgImage;
  drawSrc.watermarkImg = media.watermarkImg;
  drawSrc.combos = track.combos || [];
  return drawSrc.screen ? cam : null;
}

function paintOn(c, cam) {
  const { W, H } = outputSize(P(), S.previewRes);
  paintFrame(c, W, H, P(), cam, S.tOut, S.track.clicks || [], drawSrc);
  painted = { tOut: S.tOut, track: S.track, W, H };
  outline(c, H);
}

/** Paints the output frame under the playhead. */
export function draw() {
  const cam = prepare();
  if (cam) paintOn(ctx, cam);
}

const boxRect = (b) => (b.arrow
  ? { x: Math.min(b.arrow[0], b.arrow[2]), y: Math.min(b.arrow[1], b.arrow[3]), w: Math.abs(b.arrow[2] - b.arrow[0]), h: Math.abs(b.arrow[3] - b.arrow[1]) }
  : { x: b.x, y: b.y, w: b.w, h: b.h });

/** The scratch canvas drawAround paints on, W × H. */
function scratchFor(W, H) {
  if (!scratch || scratch.canvas.width !== W || scratch.canvas.height !== H) {
    const c = makeCanvas(W, H);
    scratch = { canvas: c, ctx: c.getContext('2d') };
    // The engine makes a canvas's pixels on its first drawing.
    scratch.ctx.clearRect(0, 0, 1, 1);
  }
  return scratch.ctx;
}

/**
 * Readies drawAround for annotation `id` (when its text field gets the
 * focus): makes the scratch canvas and paints the annotation's part of the
 * frame on it once, so that the first key typed does not pay for the
 * scratch canvas's first use.
 */
export function prepareAround(id) {
  if (!P()) return;
  const { W, H } = outputSize(P(), S.previewRes);
  scratchFor(W, H);
  if (id != null) paintAround(id);
}

/**
 * Repaints the frame under the playhead where annotation `id` was and is,
 * after an edit that changed only that annotation (its text): the frame is
 * painted on a scratch canvas clipped to the union of the annotation's box
 * before and after the edit, and only that part is copied to the preview, so
 * both the painting and the engine's repaint of the preview stay the size of
 * the annotation; nothing is painted when the annotation is in neither frame.
 * A full draw while playing, during a cut transition, or when the canvas
 * changes size.
 */
export function drawAround(id) {
  const region = paintAround(id);
  if (region === null) return;
  const { x, y, w, h } = region;
  ctx.clearRect(x, y, w, h);
  ctx.drawImage(scratch.canvas, x, y, w, h, x, y, w, h);
}

/**
 * The box text annotation `id` gets in the frame of camera `cam` (W × H), laid
 * out with the geometry the last painting of that frame drew it with: null
 * when it is not shown; undefined when that cannot be told without painting
 * (another kind, or the last painting was of another frame or size).
 */
function textBoxNow(measure, id, cam, W, H) {
  const a = (P().scene.annotations || []).find((x) => x && x.id === id);
  const geoms = drawSrc.geom.annotations;
  if (!a || a.kind !== 'text' || !geoms) return undefined;
  const g = geoms[a.space === 'content' ? 'content' : 'screen'];
  const last = painted;
  if (!last || last.tOut !== S.tOut || last.track !== S.track || last.W !== W || last.H !== H || !geoms.screen || geoms.screen.tSrc !== cam.tSrc) return undefined;
  // The recording was not drawn in that frame: nor are its annotations.
  if (!g) return null;
  return textAnnotationBox(measure, g, a);
}

/**
 * drawAround's painting: the frame under the playhead on the scratch canvas,
 * clipped to the union of annotation `id`'s box before (as last painted) and
 * now; answers that region, or null when there is nothing to copy (a full
 * draw was made instead, or the annotation is in neither frame).
 */
function paintAround(id) {
  const before = boxOf(id);
  const canvas = $('preview');
  const { W, H } = P() ? outputSize(P(), S.previewRes) : { W: 0, H: 0 };
  if (!ctx || S.playing || S.scrubbing || canvas.width !== W || canvas.height !== H) {
    draw();
    return null;
  }
  const old = before ? boxRect(before) : null;
  const cam = prepare();
  if (!cam) return null;
  // A cut transition moves the finished frame as a whole.
  if (cam.transKind) {
    paintOn(ctx, cam);
    return null;
  }
  const sc = scratchFor(W, H);
  let after = textBoxNow(sc, id, cam, W, H);
  if (after === undefined) {
    // Painted with nothing to show, the frame only records the new box.
    sc.save();
    sc.beginPath();
    sc.rect(0, 0, 0, 0);
    sc.clip();
    paintOn(sc, cam);
    sc.restore();
    after = boxOf(id);
  }
  // Shown neither before nor now: the preview already shows this frame.
  if (!old && !after) return null;
  const m = (AROUND_MARGIN * H) / 1080;
  let x0 = Infinity;
  let y0 = Infinity;
  let x1 = -Infinity;
  let y1 = -Infinity;
  for (const b of [old, after && boxRect(after)]) {
    if (!b) continue;
    x0 = Math.min(x0, b.x);
    y0 = Math.min(y0, b.y);
    x1 = Math.max(x1, b.x + b.w);
    y1 = Math.max(y1, b.y + b.h);
  }
  x0 = Math.max(0, Math.floor(x0 - m));
  y0 = Math.max(0, Math.floor(y0 - m));
  x1 = Math.min(W, Math.ceil(x1 + m));
  y1 = Math.min(H, Math.ceil(y1 + m));
  if (!(x1 > x0 && y1 > y0)) return null;
  const w = x1 - x0;
  const h = y1 - y0;
  sc.save();
  sc.beginPath();
  sc.rect(x0, y0, w, h);
  sc.clip();
  sc.clearRect(x0, y0, w, h);
  paintOn(sc, cam);
  sc.restore();
  return { x: x0, y: y0, w, h };
}
