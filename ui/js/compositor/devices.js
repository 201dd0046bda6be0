// Device frames drawn around the screen rectangle (laptop, monitor, tablet,
// phone, browser window), and the room each needs around the screen.
import { rrect } from './paint.js';

/** Device-frame keys with their labels. */
export const DEVICES = Object.freeze([
  ['none', 'None'],
  ['laptop', 'Laptop'],
  ['monitor', 'Monitor'],
  ['tablet', 'Tablet'],
  ['phone', 'Phone'],
  ['browser', 'Browser'],
]);

/** Room around the screen, as fractions of the screen rectangle's height (side is each of left and right). */
export const INSETS = Object.freeze({
  laptop: Object.freeze({ side: 0.035, top: 0.05, bottom: 0.1 }),
  monitor: Object.freeze({ side: 0.028, top: 0.028, bottom: 0.17 }),
  tablet: Object.freeze({ side: 0.06, top: 0.06, bottom: 0.06 }),
  phone: Object.freeze({ side: 0.04, top: 0.05, bottom: 0.05 }),
  browser: Object.freeze({ side: 0, top: 0.07, bottom: 0 }),
});

/** {side, top, bottom} of a frame kind; all 0 for "none" and unknown kinds. */
export function deviceInsets(kind) {
  const i = typeof kind === 'string' && Object.hasOwn(INSETS, kind) ? INSETS[kind] : null;
  return i ? { side: i.side, top: i.top, bottom: i.bottom } : { side: 0, top: 0, bottom: 0 };
}

function metal(ctx, y0, y1) {
  const g = ctx.createLinearGradient(0, y0, 0, y1);
  g.addColorStop(0, '#d9dde5');
  g.addColorStop(1, '#8b93a3');
  return g;
}

// A body: a rounded rectangle in its colour with a faint light outline.
function body(ctx, x, y, w, h, r, color, s) {
  ctx.beginPath();
  rrect(ctx, x, y, w, h, r);
  ctx.fillStyle = color;
  ctx.fill();
  ctx.strokeStyle = 'rgba(255,255,255,.14)';
  ctx.lineWidth = Math.max(1, s);
  ctx.stroke();
}

function fillRound(ctx, x, y, w, h, r, style) {
  ctx.beginPath();
  rrect(ctx, x, y, w, h, r);
  ctx.fillStyle = style;
  ctx.fill();
}

function disc(ctx, cx, cy, r, color) {
  ctx.beginPath();
  ctx.arc(cx, cy, Math.max(0, r), 0, 2 * Math.PI);
  ctx.fillStyle = color;
  ctx.fill();
}

/**
 * Paints the frame of `kind` around the screen rectangle (x, y, w, h). `rad`
 * is the screen's corner radius in px and s the style scale H / 1080. Draws
 * nothing for "none" or an unknown kind.
 */
export function drawDevice(ctx, kind, x, y, w, h, rad, s) {
  if (typeof kind !== 'string' || !Object.hasOwn(INSETS, kind)) return;
  const ins = INSETS[kind];
  const side = ins.side * h;
  const top = ins.top * h;
  const bot = ins.bottom * h;
  const X = x - side;
  const Y = y - top;
  const TW = w + 2 * side;
  ctx.save();
  if (kind === 'laptop') {
    body(ctx, X, Y, TW, top + h + side, rad + 0.8 * side, '#0c0e13', s);
    disc(ctx, x + w / 2, Y + top / 2, Math.max(2, 0.14 * top), '#1f2430');
    const by = Y + top + h + side;
    const bh = bot - side;
    const lip = 0.9 * side;
    fillRound(ctx, X - lip, by, TW + 2 * lip, bh, [0, 0, 0.9 * bh, 0.9 * bh], metal(ctx, by, by + bh));
    fillRound(ctx, x + w / 2 - 0.09 * TW, by, 0.18 * TW, 0.45 * bh, 0.3 * bh, 'rgba(0,0,0,.22)');
  } else if (kind === 'monitor') {
    body(ctx, X, Y, TW, top + h + 1.2 * side + 0.045 * h, rad + 0.8 * side, '#0d0f14', s);
    const standTop = Y + top + h + 1.2 * side + 0.045 * h;
    const neck = ctx.createLinearGradient(0, standTop, 0, standTop + 0.06 * h);
    neck.addColorStop(0, '#9aa2b2');
    neck.addColorStop(1, '#6f7686');
    ctx.fillStyle = neck;
    ctx.fillRect(x + w / 2 - 0.05 * TW, standTop - 1, 0.1 * TW, 0.06 * h + 1);
    const fy = standTop + 0.06 * h;
    const fh = 0.035 * h;
    fillRound(ctx, x + w / 2 - 0.14 * TW, fy, 0.28 * TW, fh, fh / 2, metal(ctx, fy, fy + fh));
  } else if (kind === 'tablet') {
    body(ctx, X, Y, TW, top + h + bot, rad + 0.9 * side, '#0b0d11', s);
  } else if (kind === 'phone') {
    body(ctx, X, Y, TW, top + h + bot, rad + 1.6 * side, '#08090c', s);
    fillRound(ctx, x + w / 2 - 0.09 * w, Y + 0.35 * top, 0.18 * w, 0.3 * top, 0.15 * top, '#1a1d26');
  } else if (kind === 'browser') {
    body(ctx, X, Y, TW, top + h, rad, '#1a1e29', s);
    const r0 = 0.17 * top;
    ['#ff5f57', '#febc2e', '#28c840'].forEach((c, i) => disc(ctx, X + 0.55 * top + 3 * r0 * i, Y + top / 2, r0, c));
    const uw = Math.min(0.5 * TW, TW - 3.5 * top);
    fillRound(ctx, X + TW / 2 - uw / 2, Y + top / 2 - 0.26 * top, uw, 0.52 * top, 0.26 * top, '#0e1118');
  }
  ctx.restore();
}
