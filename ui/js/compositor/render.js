// The frame compositor: paints one output frame of the edited video from one
// entry of the render track and the project's style. The editor's preview and
// the export both paint through `paintFrame`, so they show the same picture.
// It keeps no motion state: every value that changes over time comes from the
// track; the caller's FrameSources record holds the cached static layer and
// the scratch canvases.
import { smoothstep, clamp, rrect, picSize, makeCanvas, cpuBacked, FRAME_SMOOTHING } from './paint.js';
import { drawBackground } from './wallpapers.js';
import { deviceInsets, drawDevice } from './devices.js';
import { drawCursor } from './cursors.js';
import { drawAnnotations, drawWatermark, drawKeys, drawSubtitles, applyTransition, marksBetween } from './overlays.js';

/** Named output aspect ratios (width / height). "auto" is the content's own; anything else 16/9. */
export const ASPECTS = Object.freeze({
  '16:9': 16 / 9,
  '9:16': 9 / 16,
  '1:1': 1,
  '4:3': 4 / 3,
  '3:4': 3 / 4,
  '4:5': 4 / 5,
  '21:9': 21 / 9,
});

/** Aspect of the cropped recording: (crop.width × width) / (crop.height × height). */
export function contentAspect(project) {
  const { crop } = project.config;
  const { media } = project;
  return (crop.width * media.width) / (crop.height * media.height);
}

/** Output pixel size {W, H} whose shorter side is `resolution`, both even and at least 2. */
export function outputSize(project, resolution) {
  const key = project.config.output && project.config.output.aspectRatio;
  const a = key === 'auto' ? contentAspect(project) : Object.hasOwn(ASPECTS, key) ? ASPECTS[key] : 16 / 9;
  const even = (n) => Math.max(2, 2 * Math.round(n / 2));
  return a >= 1 ? { W: even(resolution * a), H: even(resolution) } : { W: even(resolution), H: even(resolution / a) };
}

/** The screen's rectangle {x, y, w, h} in a W × H frame, after padding, centred with its device frame. */
export function contentRect(project, W, H) {
  const st = project.config.styles;
  const pad = st.paddingRatio * Math.min(W, H);
  const aw = W - 2 * pad;
  const ah = H - 2 * pad;
  const a = contentAspect(project);
  const { side, top, bottom } = deviceInsets(st.device);
  const h = Math.min(ah / (1 + top + bottom), aw / (a + 2 * side));
  const w = h * a;
  return { x: (W - w) / 2, y: (H - (1 + top + bottom) * h) / 2 + top * h, w, h };
}

/** The camera settings in force for camera-layout block idx (−1 = none). */
export function camSettings(project, idx) {
  const base = project.config.camera;
  const blocks = project.scene.cameraLayouts;
  const block = idx >= 0 && Array.isArray(blocks) ? blocks[idx] : null;
  if (!block || !block.settings) return base;
  return { ...base, ...block.settings, position: { ...base.position, ...block.settings.position } };
}

/** The bubble's size factor at a zoom: shrinks towards zoomedScale as the view nears the deepest zoom. */
export function camScale(project, cc, zoom) {
  let maxZ = 1.0001;
  for (const z of project.scene.zooms || []) if (z && !z.isDisabled && z.zoom > maxZ) maxZ = z.zoom;
  const t = clamp((zoom - 1) / (maxZ - 1), 0, 1);
  return 1 + (cc.zoomedScale - 1) * smoothstep(t);
}

/** The camera bubble {x, y, w, h, r} in the whole frame (mul 1.7 for the large bubble). */
export function bubbleBox(project, cc, W, H, zoom, mul = 1) {
  const s = H / 1080;
  const m = Math.min(W, H);
  const a = cc.aspectRatio || 1;
  const base = Math.min(cc.sizeRatio * m * camScale(project, cc, zoom) * mul, 0.8 * m);
  const w = a >= 1 ? base * a : base;
  const h = a >= 1 ? base : base / a;
  const pad = cc.edgeFlush ? 0 : cc.paddingRatio * 0.08 * m + 8 * s;
  const pos = cc.position || { x: 1, y: 1 };
  return { x: pad + pos.x * (W - w - 2 * pad), y: pad + pos.y * (H - h - 2 * pad), w, h, r: cc.cornerRadiusRatio * Math.min(w, h) };
}

/**
 * Where the screen and the camera go in layout `id` (0 bubble, 1 hidden,
 * 2 large, 3 camera, 4 side-right, 5 side-left; any other id as 4).
 * r is the content rectangle.
 */
export function layoutGeom(id, cc, project, W, H, r, zoom, hasCam) {
  const R = project.config.styles.cornerRadius * (H / 1080);
  const look = { shadow: cc.shadow ? 1 : 0, border: cc.border ? 1 : 0, mir: cc.mirror ? -1 : 1, bcol: cc.borderColor || '#ffffff' };
  const rect = (b) => ({ x: b.x, y: b.y, w: b.w, h: b.h });
  if (!hasCam || id === 0 || id === 1) {
    const b = bubbleBox(project, cc, W, H, zoom, 1);
    return { sr: rect(r), sa: 1, cr: rect(b), ca: hasCam && id === 0 && !cc.hide ? 1 : 0, rad: b.r, ...look };
  }
  if (id === 2) {
    const b = bubbleBox(project, cc, W, H, zoom, 1.7);
    return { sr: rect(r), sa: 1, cr: rect(b), ca: cc.hide ? 0 : 1, rad: b.r, ...look };
  }
  if (id === 3) return { sr: rect(r), sa: 0, cr: rect(r), ca: 1, rad: R, ...look };
  const gap = 0.025 * r.w;
  const sw = 0.64 * r.w;
  const cw = r.w - sw - gap;
  const asp = contentAspect(project);
  const fw = Math.min(sw, r.h * asp);
  const fh = fw / asp;
  const camLeft = id === 5;
  const slot = camLeft ? r.x + cw + gap : r.x;
  return {
    sr: { x: slot + (sw - fw) / 2, y: r.y + (r.h - fh) / 2, w: fw, h: fh },
    sa: 1,
    cr: { x: camLeft ? r.x : r.x + sw + gap, y: r.y, w: cw, h: r.h },
    ca: 1,
    rad: R,
    ...look,
  };
}

const lerp = (a, b, t) => a + (b - a) * t;
const lerpRect = (a, b, t) => ({ x: lerp(a.x, b.x, t), y: lerp(a.y, b.y, t), w: lerp(a.w, b.w, t), h: lerp(a.h, b.h, t) });

/** Geometry between two layouts: a at t = 0, b at t = 1; the border colour switches at 0.5. */
export function mixGeom(a, b, t) {
  return {
    sr: lerpRect(a.sr, b.sr, t),
    sa: lerp(a.sa, b.sa, t),
    cr: lerpRect(a.cr, b.cr, t),
    ca: lerp(a.ca, b.ca, t),
    rad: lerp(a.rad, b.rad, t),
    shadow: lerp(a.shadow, b.shadow, t),
    border: lerp(a.border, b.border, t),
    mir: lerp(a.mir, b.mir, t),
    bcol: t < 0.5 ? a.bcol : b.bcol,
  };
}

/** The layout geometry of a frame, eased from the previous camera layout. Returns {geo, gCur}. */
export function frameGeom(project, cam, W, H, r, hasCam) {
  const layCur = cam.layCur ?? 0;
  const layPrev = cam.layPrev ?? 0;
  const idxCur = cam.layIdxCur ?? -1;
  const idxPrev = cam.layIdxPrev ?? -1;
  const gCur = layoutGeom(layCur, camSettings(project, idxCur), project, W, H, r, cam.zoom, hasCam);
  const mixT = cam.layMix === undefined || cam.layMix === null ? 1 : smoothstep(clamp(cam.layMix, 0, 1));
  if (mixT >= 1 || (layPrev === layCur && idxPrev === idxCur)) return { geo: gCur, gCur };
  const gPrev = layoutGeom(layPrev, camSettings(project, idxPrev), project, W, H, r, cam.zoom, hasCam);
  return { geo: mixGeom(gPrev, gCur, mixT), gCur };
}

/**
 * Draws an approximate Gaussian blur of `source` into dst by repeated halving
 * and doubling (no canvas filter: some web views ignore it).
 */
export function blurInto(dst, source, radius, W, H, cpu = false) {
  const levels = Math.max(1, Math.min(6, Math.round(Math.log2(Math.max(2, 0.9 * radius)))));
  const size = (i) => [Math.max(2, Math.round(W / 2 ** i)), Math.max(2, Math.round(H / 2 ** i))];
  const step = (from, i) => {
    const [w, h] = size(i);
    const c = makeCanvas(w, h, cpu);
    const cc = c.getContext('2d');
    cc.imageSmoothingEnabled = true;
    cc.imageSmoothingQuality = 'high';
    cc.drawImage(from, 0, 0, w, h);
    return c;
  };
  let cur = source;
  for (let i = 1; i <= levels; i++) cur = step(cur, i);
  for (let i = levels - 1; i >= 0; i--) cur = step(cur, i);
  const ctx = dst.getContext('2d');
  ctx.imageSmoothingEnabled = true;
  ctx.imageSmoothingQuality = 'high';
  ctx.drawImage(cur, 0, 0, W, H);
}

// A reusable W × H scratch canvas in the cache under `name`, cleared unless
// the caller paints every pixel opaque anyway.
function scratch(cache, name, W, H, clear = true) {
  let c = cache[name];
  if (c && c.width === W && c.height === H) {
    if (clear) c.getContext('2d').clearRect(0, 0, W, H);
  } else {
    c = cache[name] = makeCanvas(W, H, cache.cpu);
  }
  return c;
}

// The drop shadow and the device frame around the screen rectangle sr, on a
// transparent canvas kept in the cache while their key holds: a moving
// wallpaper repaints only itself under them.
function frameOverlay(project, W, H, sr, key, cache) {
  if (cache.frameKey === key && cache.frameC) return cache.frameC;
  const c = scratch(cache, 'frameC', W, H);
  const ctx = c.getContext('2d');
  const st = project.config.styles;
  const s = H / 1080;
  const sh = st.shadow || {};
  const ins = deviceInsets(st.device);
  const R = st.cornerRadius * s;
  if (sh.intensity > 0) {
    const ang = (sh.angle * Math.PI) / 180;
    const d = sh.distance * s;
    // Only the shadow shows: the shape is filled beyond the canvas's left
    // edge and its shadow moved back by as much. (A monitor's stand is narrower
    // than the room its frame takes, so a filled shape would show around it.)
    const away = 2 * W + 1000;
    ctx.save();
    ctx.shadowColor = `rgba(0,0,0,${Math.min(1, 1.6 * sh.intensity)})`;
    ctx.shadowBlur = 2 * sh.blur * s;
    ctx.shadowOffsetX = (sh.directional ? Math.cos(ang) * d * 0.5 : 0) + away;
    ctx.shadowOffsetY = sh.directional ? Math.sin(ang) * d * 0.5 : 0.3 * d;
    ctx.fillStyle = '#000';
    ctx.beginPath();
    if (ins.side + ins.top + ins.bottom > 0) {
      rrect(ctx, sr.x - ins.side * sr.h - away, sr.y - ins.top * sr.h, sr.w + 2 * ins.side * sr.h, sr.h * (1 + ins.top + ins.bottom), R + ins.side * sr.h);
    } else {
      rrect(ctx, sr.x - away, sr.y, sr.w, sr.h, R);
    }
    ctx.fill();
    ctx.restore();
  }
  if (st.device && st.device !== 'none') drawDevice(ctx, st.device, sr.x, sr.y, sr.w, sr.h, R, s);
  cache.frameKey = key;
  return c;
}

/**
 * The frame's static layer (background, drop shadow, device frame), painted
 * once per style and size into the caller's cache and reused while its key
 * holds. A moving wallpaper changes the key every 40 ms of output time; it is
 * painted at half the frame's size (its blobs, discs, waves and specks are
 * soft) and scaled up, under the shadow and frame kept from the last paint.
 * `hole` (whole pixels {x0, y0, x1, y1}, or null) is a part of the frame that
 * the caller covers: a moving wallpaper is then laid only around it.
 */
export function staticLayer(project, W, H, src, shadowRect, tMs, hole = null) {
  const st = project.config.styles;
  const bg = st.background || {};
  const s = H / 1080;
  const moving = bg.kind === 'wallpaper' && !!bg.motion && bg.motion !== 'none';
  const sr = shadowRect || contentRect(project, W, H);
  const frameKey = JSON.stringify([
    W, H, contentAspect(project), st.paddingRatio, st.cornerRadius, st.shadow, st.device || 'none',
    shadowRect ? [Math.round(shadowRect.x), Math.round(shadowRect.y), Math.round(shadowRect.w), Math.round(shadowRect.h)] : null,
  ]);
  const key = JSON.stringify([frameKey, moving ? Math.round(tMs / 40) : 0, { ...bg, image: bg.image ? bg.image.length : 0 }]);
  // The image element is compared by identity and load state: a picture that
  // finishes loading, or a new picture, repaints the layer.
  const img = bg.kind === 'image' ? src.bgImage || null : null;
  const loaded = picSize(img)[0] > 0;
  const cache = src.cache || (src.cache = {});
  // A hole is worth leaving only when the layer is repainted often; a blurred
  // background is blurred whole.
  const skip = moving && !(bg.blur > 0) && hole && hole.x1 > hole.x0 && hole.y1 > hole.y0 ? hole : null;
  if (cache.canvas && cache.key === key && cache.bgEl === img && cache.bgLoaded === loaded && covered(cache.hole, skip)) return cache.canvas;

  // A wallpaper is opaque everywhere: its layer needs no clearing first.
  const layer = scratch(cache, 'canvas', W, H, !moving);
  const ctx = layer.getContext('2d');
  const t = tMs / 1000;
  ctx.save();
  // Draws the picture c (cw × ch, scaled to the frame) everywhere, or only
  // around the hole: four bands, no clip.
  const spread = (c, cw, ch) => {
    if (!skip) {
      ctx.drawImage(c, 0, 0, W, H);
      return;
    }
    eachBand(skip, W, H, (x, y, w, h) => ctx.drawImage(c, (x * cw) / W, (y * ch) / H, (w * cw) / W, (h * ch) / H, x, y, w, h));
  };
  if (moving) {
    const hw = Math.max(1, Math.round(W / 2));
    const hh = Math.max(1, Math.round(H / 2));
    const half = scratch(cache, 'bgHalf', hw, hh, false);
    const hc = half.getContext('2d');
    if (!skip) {
      drawBackground(hc, hw, hh, bg, img, t);
    } else {
      // Only the bands are scaled up: paint the wallpaper in them alone, with
      // two pixels of margin for the filter that scales them.
      const inner = { x0: Math.ceil(skip.x0 / 2) + 2, y0: Math.ceil(skip.y0 / 2) + 2, x1: Math.floor(skip.x1 / 2) - 2, y1: Math.floor(skip.y1 / 2) - 2 };
      const bands = inner.x1 > inner.x0 && inner.y1 > inner.y0 ? inner : { x0: 0, y0: 0, x1: 0, y1: 0 };
      eachBand(bands, hw, hh, (x, y, w, h) => {
        hc.save();
        hc.beginPath();
        hc.rect(x, y, w, h);
        hc.clip();
        drawBackground(hc, hw, hh, bg, img, t);
        hc.restore();
      });
    }
    if (bg.blur > 0) {
      blurInto(layer, half, bg.blur * s, W, H, cache.cpu);
    } else {
      ctx.imageSmoothingEnabled = true;
      ctx.imageSmoothingQuality = FRAME_SMOOTHING;
      spread(half, hw, hh);
    }
  } else if (bg.blur > 0) {
    const tmp = makeCanvas(W, H, cache.cpu);
    drawBackground(tmp.getContext('2d'), W, H, bg, img, t);
    blurInto(layer, tmp, bg.blur * s, W, H, cache.cpu);
  } else {
    drawBackground(ctx, W, H, bg, img, t);
  }
  ctx.imageSmoothingEnabled = false;
  spread(frameOverlay(project, W, H, sr, frameKey, cache), W, H);
  ctx.restore();
  cache.key = key;
  cache.bgEl = img;
  cache.bgLoaded = loaded;
  cache.hole = skip;
  return layer;
}

// The layer painted with `hole` left out serves a caller who covers `want`.
function covered(hole, want) {
  if (!hole) return true;
  return !!want && want.x0 <= hole.x0 && want.y0 <= hole.y0 && want.x1 >= hole.x1 && want.y1 >= hole.y1;
}

// Calls fn(x, y, w, h) for the four bands of the frame around `inner`.
function eachBand(inner, W, H, fn) {
  const { x0, y0, x1, y1 } = inner;
  const band = (x, y, w, h) => {
    if (w > 0 && h > 0) fn(x, y, w, h);
  };
  band(0, 0, W, y0);
  band(0, y1, W, H - y1);
  band(0, y0, x0, y1 - y0);
  band(x1, y0, W - x1, y1 - y0);
}

// The inside of the screen's rounded rectangle, to whole pixels: sr shrunk by
// the corner radius, which a covering screen picture paints over entirely.
function innerRect(sr, R, W, H) {
  const x0 = clamp(Math.ceil(sr.x + R), 0, W);
  const y0 = clamp(Math.ceil(sr.y + R), 0, H);
  return { x0, y0, x1: clamp(Math.floor(sr.x + sr.w - R), x0, W), y1: clamp(Math.floor(sr.y + sr.h - R), y0, H) };
}

// Copies the static layer pixel for pixel, whatever smoothing the caller's
// context was left with (a smoothed copy costs many times a plain one):
// everywhere, or only around `inner`.
function copyLayer(ctx, layer, inner, W, H) {
  ctx.save();
  ctx.imageSmoothingEnabled = false;
  if (!inner) ctx.drawImage(layer, 0, 0);
  else eachBand(inner, W, H, (x, y, w, h) => ctx.drawImage(layer, x, y, w, h, x, y, w, h));
  ctx.restore();
}

// Draws the part of `pic` (pw × ph) inside the source rectangle (sx, sy, sw,
// sh) into the matching part of the destination rectangle d. A view pushed a
// hair past the picture's edge still draws; nothing is drawn when the visible
// part is 0.5 px or less either way. Returns whether it drew.
function drawClamped(ctx, pic, pw, ph, sx, sy, sw, sh, d) {
  const x0 = Math.max(0, sx);
  const y0 = Math.max(0, sy);
  const x1 = Math.min(pw, sx + sw);
  const y1 = Math.min(ph, sy + sh);
  if (!(x1 - x0 > 0.5 && y1 - y0 > 0.5)) return false;
  ctx.drawImage(pic, x0, y0, x1 - x0, y1 - y0,
    d.x + ((x0 - sx) / sw) * d.w, d.y + ((y0 - sy) / sh) * d.h, ((x1 - x0) / sw) * d.w, ((y1 - y0) / sh) * d.h);
  return true;
}

// Click effects of the marks 0..650 ms old, in list order.
function drawClicks(ctx, project, clicks, tOutMs, X, Y, kPt, s) {
  const cur = project.config.cursor;
  if (!cur.clickEffect || cur.clickEffect === 'none') return;
  const color = cur.clickEffectColor;
  for (const m of marksBetween(clicks, tOutMs - 650, tOutMs)) {
    const age = tOutMs - m.tOutMs;
    if (age < 0 || age > 650) continue;
    const k = age / 650;
    const cx = X(m.x);
    const cy = Y(m.y);
    ctx.save();
    ctx.strokeStyle = color;
    ctx.fillStyle = color;
    const base = ctx.globalAlpha;
    if (cur.clickEffect === 'ripple') {
      ctx.lineWidth = (3 * s * kPt) / 1.5;
      for (let i = 0; i < 2; i++) {
        const kk = Math.max(0, k - 0.18 * i);
        if (kk <= 0) continue;
        ctx.globalAlpha = base * (1 - kk) * 0.7;
        ctx.beginPath();
        ctx.arc(cx, cy, (8 + 46 * kk) * kPt, 0, 2 * Math.PI);
        ctx.stroke();
      }
    } else {
      ctx.globalAlpha = base * (1 - k) * 0.5;
      ctx.beginPath();
      ctx.arc(cx, cy, Math.max(0, (26 - 14 * k) * kPt), 0, 2 * Math.PI);
      ctx.fill();
    }
    ctx.restore();
  }
}

// A camera picture cropped about its centre to the box's aspect, mirrored by
// `mir`, drawn into the box cr with alpha a.
function drawCamPicture(ctx, pic, cr, mir, a) {
  const [iw, ih] = picSize(pic);
  if (!(iw > 0 && ih > 0)) return;
  const A = cr.w / cr.h;
  let sw = iw;
  let sh = ih;
  if (iw / ih > A) sw = ih * A;
  else sh = iw / A;
  ctx.save();
  ctx.globalAlpha *= a;
  ctx.translate(cr.x + cr.w / 2, cr.y);
  ctx.scale(Math.abs(mir) < 0.02 ? 0.02 : mir, 1);
  ctx.drawImage(pic, (iw - sw) / 2, (ih - sh) / 2, sw, sh, -cr.w / 2, 0, cr.w, cr.h);
  ctx.restore();
}

function drawCamera(ctx, geo, src, s, otherAlpha) {
  const { cr, ca } = geo;
  ctx.save();
  ctx.globalAlpha *= ca;
  if (geo.shadow > 0.01) {
    ctx.shadowColor = `rgba(0,0,0,${0.45 * geo.shadow})`;
    ctx.shadowBlur = 28 * s;
    ctx.shadowOffsetX = 0;
    ctx.shadowOffsetY = 8 * s;
  }
  ctx.fillStyle = '#000';
  ctx.beginPath();
  rrect(ctx, cr.x, cr.y, cr.w, cr.h, geo.rad);
  ctx.fill();
  ctx.restore();

  ctx.save();
  ctx.globalAlpha *= ca;
  ctx.beginPath();
  rrect(ctx, cr.x, cr.y, cr.w, cr.h, geo.rad);
  ctx.clip();
  ctx.imageSmoothingEnabled = true;
  ctx.imageSmoothingQuality = FRAME_SMOOTHING;
  drawCamPicture(ctx, src.camera, cr, geo.mir, 1);
  if (picSize(src.camera2)[0] > 0 && otherAlpha > 0.003) drawCamPicture(ctx, src.camera2, cr, geo.mir, Math.min(1, otherAlpha));
  ctx.restore();

  if (geo.border > 0.01) {
    ctx.save();
    ctx.globalAlpha *= ca * geo.border;
    ctx.lineWidth = 3 * s;
    ctx.strokeStyle = geo.bcol || '#ffffff';
    ctx.beginPath();
    rrect(ctx, cr.x, cr.y, cr.w, cr.h, geo.rad);
    ctx.stroke();
    ctx.restore();
  }
}

/**
 * Paints one output frame onto ctx (W × H). cam is a FrameCamera (camAt),
 * tOutMs the frame's output time, clicks the track's click marks, src the
 * surface's FrameSources: its bounds and geom are refilled and its cache
 * updated.
 */
export function paintFrame(ctx, W, H, project, cam, tOutMs, clicks, src) {
  const cfg = project.config;
  const s = H / 1080;
  const r = contentRect(project, W, H);
  // Scratch canvases are made of the destination's kind (in memory or on the graphics card).
  (src.cache || (src.cache = {})).cpu = cpuBacked(ctx);
  const R = cfg.styles.cornerRadius * s;
  const hasCam = picSize(src.camera)[0] > 0;
  const { geo, gCur } = frameGeom(project, cam, W, H, r, hasCam);
  const sr = geo.sr;
  const differs = gCur.sr.x !== r.x || gCur.sr.y !== r.y || gCur.sr.w !== r.w || gCur.sr.h !== r.h;
  const shadowRect = differs ? gCur.sr : null;
  const vwN = cfg.crop.width / cam.zoom;
  const vhN = cfg.crop.height / cam.zoom;
  const vx = cam.cx - vwN / 2;
  const vy = cam.cy - vhN / 2;
  const [vW, vH] = picSize(src.screen);
  // A screen picture (an opaque video frame) whose view lies wholly inside it
  // covers its rounded rectangle at full opacity: the layer is then copied
  // (and a moving wallpaper painted) only around that rectangle, and the
  // black under the picture is skipped. Slide and zoom cuts show the layer whole.
  const covers = geo.sa >= 1 && vW > 0 && vH > 0 && vx >= 0 && vy >= 0 && (vx + vwN) * vW <= vW && (vy + vhN) * vH <= vH;
  const inner = covers ? innerRect(sr, R, W, H) : null;
  const wholeLayer = cam.transKind === 4 || cam.transKind === 5;
  const layer = staticLayer(project, W, H, src, shadowRect, tOutMs, wholeLayer ? null : inner);
  copyLayer(ctx, layer, inner, W, H);
  if (src.bounds) src.bounds.clear();
  const X = (nx) => sr.x + ((nx - vx) / vwN) * sr.w;
  const Y = (ny) => sr.y + ((ny - vy) / vhN) * sr.h;
  // geom.annotations: the geometry each space's annotations were last drawn with (content: null when not drawn).
  if (src.geom) Object.assign(src.geom, { sr: { ...sr }, vwN, vhN, W, H, annotations: { content: null, screen: null } });
  const otherAlpha = cam.otherAlpha || 0;

  if (geo.sa > 0.01) {
    ctx.save();
    ctx.globalAlpha *= geo.sa;
    ctx.beginPath();
    rrect(ctx, sr.x, sr.y, sr.w, sr.h, R);
    ctx.clip();
    if (!covers) {
      ctx.fillStyle = '#000';
      ctx.fillRect(sr.x, sr.y, sr.w, sr.h);
    }
    if (vW > 0 && vH > 0) {
      ctx.imageSmoothingEnabled = true;
      ctx.imageSmoothingQuality = FRAME_SMOOTHING;
      const drew = drawClamped(ctx, src.screen, vW, vH, vx * vW, vy * vH, vwN * vW, vhN * vH, sr);
      const [w2, h2] = picSize(src.screen2);
      if (drew && w2 > 0 && h2 > 0 && otherAlpha > 0.003) {
        ctx.save();
        ctx.globalAlpha *= Math.min(1, otherAlpha);
        drawClamped(ctx, src.screen2, w2, h2, vx * w2, vy * h2, vwN * w2, vhN * h2, sr);
        ctx.restore();
      }
    }
    const gContent = {
      p: project, tSrc: cam.tSrc, W, H, s,
      zoomK: (cam.zoom * sr.w) / r.w,
      toX: X, toY: Y,
      wPx: (n) => (n / vwN) * sr.w,
      hPx: (n) => (n / vhN) * sr.h,
      img: vW > 0 && vH > 0 ? src.screen : null, imgW: vW, imgH: vH,
      bounds: src.bounds, cache: src.cache,
      clipX: sr.x, clipY: sr.y, clipW: sr.w, clipH: sr.h,
    };
    drawAnnotations(ctx, gContent, 'content');
    if (src.geom) src.geom.annotations.content = gContent;
    const kPt = (sr.h / (cfg.crop.height * project.media.bounds.height)) * cam.zoom;
    if (Number.isFinite(kPt)) {
      drawClicks(ctx, project, clicks, tOutMs, X, Y, kPt, s);
      if (!cfg.cursor.hide && cam.calpha > 0.01) {
        drawCursor(ctx, cam.kind, X(cam.mx), Y(cam.my), cfg.cursor.size * kPt, cfg.cursor.style, {
          alpha: cam.calpha, scale: cam.cscale, rotation: cam.crot, cache: src.cache,
        });
      }
    }
    ctx.restore();
  }

  if (hasCam && geo.ca > 0.01) drawCamera(ctx, geo, src, s, otherAlpha);

  const gScreen = { p: project, tSrc: cam.tSrc, W, H, s, zoomK: 1, bounds: src.bounds };
  drawAnnotations(ctx, gScreen, 'screen');
  if (src.geom) src.geom.annotations.screen = gScreen;
  drawWatermark(ctx, W, H, cfg.watermark, src.watermarkImg, s);
  drawKeys(ctx, W, H, cfg.keystrokes, src.combos, tOutMs, s);
  drawSubtitles(ctx, W, H, project, cam.tSrc, s, src.cache);
  if (cam.transKind) applyTransition(ctx, W, H, cam.transKind, cam.transP || 0, src.cache, () => copyLayer(ctx, layer, null, W, H));
}

/** The FrameCamera of output frame fi (clamped to the track). */
export function camAt(track, fi) {
  const i = Math.max(0, Math.min(track.count - 1, fi));
  const opt = (name, dflt) => {
    const l = track[name];
    return l && l[i] !== undefined && l[i] !== null ? l[i] : dflt;
  };
  return {
    zoom: track.zoom[i],
    cx: track.cx[i],
    cy: track.cy[i],
    mx: track.mx[i],
    my: track.my[i],
    kind: track.cursorKind[i],
    cscale: track.cursorScale[i],
    calpha: track.cursorAlpha[i],
    crot: track.cursorRotation[i],
    tSrc: track.tSrc[i],
    otherT: opt('otherTSrc', 0),
    otherAlpha: opt('otherAlpha', 0),
    transKind: opt('transKind', 0),
    transP: opt('transP', 0),
    layCur: opt('layoutCur', 0),
    layIdxCur: opt('layoutCurIdx', -1),
    layIdxPrev: opt('layoutPrevIdx', -1),
    layPrev: opt('layoutPrev', 0),
    layMix: opt('layoutMix', 1),
  };
}

/** A copy of a with zoom, centre and cursor position moved the fraction f towards b. */
export function lerpCam(a, b, f) {
  return {
    ...a,
    zoom: lerp(a.zoom, b.zoom, f),
    cx: lerp(a.cx, b.cx, f),
    cy: lerp(a.cy, b.cy, f),
    mx: lerp(a.mx, b.mx, f),
    my: lerp(a.my, b.my, f),
  };
}
