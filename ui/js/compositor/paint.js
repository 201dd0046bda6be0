// Small canvas helpers shared by the compositor modules (render, overlays,
// wallpapers, devices, cursors). No state; safe on any 2D context, document or
// offscreen.

/** t²(3 − 2t). */
export function smoothstep(t) {
  return t * t * (3 - 2 * t);
}

/** min(1, max(0, v)); a non-number gives 0. */
export function clamp01(v) {
  return v > 0 ? (v < 1 ? v : 1) : 0;
}

/** min(b, max(a, v)). */
export function clamp(v, a, b) {
  return Math.min(b, Math.max(a, v));
}

/**
 * Adds a rounded rectangle to the current path. The radius is
 * max(0, min(r, |w|/2, |h|/2)); `r` may be an array of corner radii
 * (top-left, top-right, bottom-right, bottom-left), each limited the same way.
 */
export function rrect(ctx, x, y, w, h, r) {
  const lim = Math.min(Math.abs(w), Math.abs(h)) / 2;
  const one = (v) => (v > 0 ? Math.min(v, lim) : 0);
  ctx.roundRect(x, y, w, h, Array.isArray(r) ? r.map(one) : one(r));
}

/**
 * Pixel size [w, h] of a drawable picture: a video element's video size, an
 * image element's natural size (0 while not decoded), a video frame's display
 * size, else width and height (bitmaps, canvases). [0, 0] for none.
 */
export function picSize(img) {
  if (!img) return [0, 0];
  if ('videoWidth' in img) return [img.videoWidth || 0, img.videoHeight || 0];
  if ('naturalWidth' in img) return [img.naturalWidth || 0, img.naturalHeight || 0];
  if ('displayWidth' in img) return [img.displayWidth || 0, img.displayHeight || 0];
  return [img.width || 0, img.height || 0];
}

/**
 * A scratch canvas of w × h: a document canvas where the page has a document,
 * else an offscreen canvas (workers). `cpu` asks for a canvas kept in memory
 * rather than on the graphics card, to match a destination made so: copying
 * between the two kinds costs a transfer every time.
 */
export function makeCanvas(w, h, cpu = false) {
  let c;
  if (typeof document !== 'undefined' && document.createElement) {
    c = document.createElement('canvas');
    c.width = w;
    c.height = h;
  } else {
    c = new OffscreenCanvas(w, h);
  }
  // The first request fixes the kind of the canvas's 2D context.
  c.getContext('2d', { willReadFrequently: !!cpu });
  return c;
}

/** Whether a 2D context was made to stay in memory (willReadFrequently). */
export function cpuBacked(ctx) {
  const a = typeof ctx.getContextAttributes === 'function' ? ctx.getContextAttributes() : null;
  return !!(a && a.willReadFrequently);
}

/**
 * Smoothing quality of the pictures drawn on every frame (screen, dissolve
 * partner, camera, blur dip). WebKitGTK's "high" is a cubic filter that costs
 * three to four times its "medium" (linear with mipmaps) on a 1080p draw, and
 * alone keeps a 1080p frame from 60 frames per second; "medium" still
 * averages properly when it shrinks a picture. Layers painted once per style
 * (background image, background blur) keep "high".
 */
export const FRAME_SMOOTHING = 'medium';

/** Font families of text annotations and the shortcut pill; Linux ends at sans-serif. */
export const UI_FONTS = '-apple-system, "SF Pro Display", "Segoe UI", Helvetica, Arial, sans-serif';
/** Font families of captions. */
export const CAPTION_FONTS = '"Proxima Nova", -apple-system, "SF Pro Display", "Segoe UI", "Helvetica Neue", Arial, sans-serif';
