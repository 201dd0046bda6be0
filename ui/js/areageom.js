// Geometry of the area picker and the area border. Pure.

/** The area picker keeps a drag only when both sides are longer than this. */
export const MIN_AREA_SIDE = 40;

/** The rectangle spanned by the press point and the current point. */
export function dragRect(a, b) {
  return {
    left: Math.min(a.x, b.x),
    top: Math.min(a.y, b.y),
    width: Math.abs(b.x - a.x),
    height: Math.abs(b.y - a.y),
  };
}

/** What a finished drag reports: the area in desktop pixels, or a cancel. */
export function pickOutcome(rect, origin) {
  if (rect && rect.width > MIN_AREA_SIDE && rect.height > MIN_AREA_SIDE) {
    return {
      event: 'area-selected',
      payload: { x: origin.x + rect.left, y: origin.y + rect.top, width: rect.width, height: rect.height },
    };
  }
  return { event: 'area-cancelled', payload: {} };
}

/** The size label's top: 28 px above the rectangle, never above the page. */
export const sizeLabelTop = (rect) => Math.max(0, rect.top - 28);

/** The four dimmed bands around the area (x, y, w, h) in a W × H page. */
export function frameBands(x, y, w, h, W, H) {
  const band = (bx, by, bw, bh) => ({ x: bx, y: by, width: Math.max(0, bw), height: Math.max(0, bh) });
  return {
    top: band(0, 0, W, y),
    bottom: band(0, y + h, W, H - (y + h)),
    left: band(0, y, x, h),
    right: band(x + w, y, W - (x + w), h),
  };
}

/** The area border's outline lies in these pixels just outside the area, so a
 * recording of the area never shows it (the native side shapes the window to
 * it where the screen has no compositor). */
export const OUTLINE = 3;

/** The box whose border is the outline around the area (x, y, w, h). */
export const outlineBox = (x, y, w, h) => ({ x: x - OUTLINE, y: y - OUTLINE, width: w + 2 * OUTLINE, height: h + 2 * OUTLINE });

/** A number from the page's query, `fallback` when absent or not a number. */
export function queryNumber(params, key, fallback = 0) {
  const raw = params.get(key);
  if (raw === null || raw.trim() === '') return fallback;
  const v = Number(raw);
  return Number.isFinite(v) ? v : fallback;
}
