// Paints the preview: the current output frame, composited from proxy frames
// (or, at rest, a full-resolution source frame), and the selection outline.
import { KV_BASE } from '../bridge.js';
import { S, P, dir, media, TRACK_FPS, $ } from './state.js';
import { outToSrc } from './timemap.js';
import { outputSize, camAt, paintFrame } from '../compositor/render.js';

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

/** Paints the output frame under the playhead. */
export function draw() {
  const project = P();
  const track = S.track;
  if (!project || !track) return;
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
  // Without a picture the canvas keeps its last one.
  if (!drawSrc.screen) return;
  paintFrame(ctx, W, H, project, cam, S.tOut, track.clicks || [], drawSrc);
  outline(ctx, H);
}
