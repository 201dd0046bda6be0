// The recorded cursor, drawn as vector shapes: nine shapes in the order of the
// render track's cursor kinds (arrow, I-beam, pointing hand, crosshair, open
// hand, closed hand, left-right resize, up-down resize, not allowed) in four
// styles.
import { rrect, makeCanvas, FRAME_SMOOTHING } from './paint.js';

/** Fill and stroke colour per style; any other style draws as "macos". */
export const CURSOR_STYLES = Object.freeze({
  macos: Object.freeze({ fill: '#111', stroke: '#fff' }),
  light: Object.freeze({ fill: '#fff', stroke: '#111' }),
  accent: Object.freeze({ fill: '#3b82c4', stroke: '#fff' }),
});

/** The arrow outline in units of the cursor height; its tip (0, 0) is the hotspot. */
export const ARROW = Object.freeze([[0, 0], [0, 0.86], [0.19, 0.69], [0.31, 0.97], [0.43, 0.92], [0.31, 0.64], [0.56, 0.64]]);

/**
 * Paints cursor shape `kindIndex` with its hotspot at (x, y), h px high.
 * opts: alpha (1), scale (1), rotation in radians (0), and optionally the
 * surface's scratch record `cache`: the unrotated cursor, with its shadow, is
 * then drawn once per shape, style, size and scale into a small canvas kept
 * there, and copied.
 */
export function drawCursor(ctx, kindIndex, x, y, h, style = 'macos', opts = {}) {
  const alpha = opts.alpha ?? 1;
  const scale = opts.scale ?? 1;
  const rotation = opts.rotation ?? 0;
  if (!(alpha > 0.001) || !(h > 0)) return;
  if (opts.cache && !rotation && scale > 0) {
    const sprite = cursorSprite(opts.cache, kindIndex, h, style, scale);
    ctx.save();
    ctx.globalAlpha *= alpha;
    ctx.imageSmoothingEnabled = true;
    ctx.imageSmoothingQuality = FRAME_SMOOTHING;
    ctx.drawImage(sprite.canvas, x - sprite.origin, y - sprite.origin);
    ctx.restore();
    return;
  }
  paintCursor(ctx, kindIndex, x, y, h, style, alpha, scale, rotation);
}

// Cursor sprites of one surface, at most this many (a zoom changes the size on every frame).
const SPRITES = 48;

function cursorSprite(cache, kindIndex, h, style, scale) {
  const sprites = cache.cursors || (cache.cursors = new Map());
  const key = `${kindIndex}|${style}|${h}|${scale}`;
  let sp = sprites.get(key);
  if (!sp) {
    // Every shape lies within 1.1 h of its hotspot; its shadow adds 0.25 h.
    const origin = Math.ceil((1.1 * Math.max(1, scale) + 0.35) * h) + 2;
    const canvas = makeCanvas(2 * origin, 2 * origin, cache.cpu);
    paintCursor(canvas.getContext('2d'), kindIndex, origin, origin, h, style, 1, scale, 0);
    sp = { canvas, origin };
    if (sprites.size >= SPRITES) sprites.delete(sprites.keys().next().value);
    sprites.set(key, sp);
  }
  return sp;
}

function paintCursor(ctx, kindIndex, x, y, h, style, alpha, scale, rotation) {
  const colors = Object.hasOwn(CURSOR_STYLES, style) ? CURSOR_STYLES[style] : CURSOR_STYLES.macos;
  const u = (v) => v * h;

  ctx.save();
  ctx.globalAlpha *= alpha;
  ctx.translate(x, y);
  ctx.rotate(rotation);
  ctx.scale(scale, scale);
  ctx.shadowColor = 'rgba(0,0,0,.35)';
  ctx.shadowBlur = 0.18 * h;
  ctx.shadowOffsetX = 0;
  ctx.shadowOffsetY = 0.06 * h;
  ctx.fillStyle = colors.fill;
  ctx.strokeStyle = colors.stroke;
  ctx.lineWidth = Math.max(1, 0.065 * h);
  ctx.lineJoin = 'round';
  ctx.lineCap = 'round';

  const line = (pts) => {
    ctx.moveTo(u(pts[0][0]), u(pts[0][1]));
    for (let i = 1; i < pts.length; i++) ctx.lineTo(u(pts[i][0]), u(pts[i][1]));
  };
  // Strokes the current path twice: wide in the stroke colour, then thin in the fill colour.
  const twoStrokes = (wide, thin) => {
    ctx.lineWidth = wide;
    ctx.strokeStyle = colors.stroke;
    ctx.stroke();
    ctx.lineWidth = thin;
    ctx.strokeStyle = colors.fill;
    ctx.stroke();
  };

  ctx.beginPath();
  if (style === 'dot') {
    ctx.arc(0, 0, 0.28 * h, 0, 2 * Math.PI);
    ctx.fillStyle = 'rgba(255,255,255,.9)';
    ctx.strokeStyle = 'rgba(0,0,0,.5)';
    ctx.fill();
    ctx.stroke();
  } else {
    switch (kindIndex) {
      case 1: {
        const w = 0.18;
        ctx.translate(0, -0.5 * h);
        line([[-w, 0], [w, 0]]);
        line([[0, 0], [0, 1]]);
        line([[-w, 1], [w, 1]]);
        twoStrokes(Math.max(2, 0.16 * h), Math.max(1, 0.08 * h));
        break;
      }
      case 2:
        ctx.translate(-0.2 * h, -0.05 * h);
        handPath(ctx, h);
        whiteWithDarkEdge(ctx);
        break;
      case 4:
      case 5:
        ctx.translate(-0.2 * h, -0.05 * h);
        rrect(ctx, u(0.05), u(0.25), u(0.7), u(0.6), u(0.2));
        whiteWithDarkEdge(ctx);
        break;
      case 3:
        line([[-0.45, 0], [0.45, 0]]);
        line([[0, -0.45], [0, 0.45]]);
        twoStrokes(Math.max(2, 0.14 * h), Math.max(1, 0.06 * h));
        break;
      case 6:
      case 7: {
        if (kindIndex === 7) ctx.rotate(Math.PI / 2);
        const r = 0.5;
        const a = 0.18;
        line([[-r, 0], [-r + a, -a], [-r + a, a]]);
        ctx.closePath();
        line([[r, 0], [r - a, -a], [r - a, a]]);
        ctx.closePath();
        line([[-r + a, 0], [r - a, 0]]);
        ctx.stroke();
        ctx.fill();
        break;
      }
      case 8:
        ctx.arc(0, 0, u(0.4), 0, 2 * Math.PI);
        line([[-0.28, 0.28], [0.28, -0.28]]);
        ctx.lineWidth = Math.max(2, 0.14 * h);
        ctx.strokeStyle = '#e5484d';
        ctx.stroke();
        break;
      default:
        line(ARROW);
        ctx.closePath();
        ctx.stroke();
        ctx.fill();
    }
  }
  ctx.restore();
}

function whiteWithDarkEdge(ctx) {
  ctx.fillStyle = '#fff';
  ctx.strokeStyle = '#111';
  ctx.fill();
  ctx.stroke();
}

// The pointing hand's outline, in units of h before the shift.
function handPath(ctx, h) {
  const u = (v) => v * h;
  ctx.moveTo(u(0.18), u(0));
  ctx.quadraticCurveTo(u(0.26), u(-0.02), u(0.26), u(0.1));
  ctx.lineTo(u(0.26), u(0.38));
  ctx.lineTo(u(0.62), u(0.42));
  ctx.quadraticCurveTo(u(0.78), u(0.46), u(0.76), u(0.62));
  ctx.lineTo(u(0.7), u(0.9));
  ctx.lineTo(u(0.22), u(0.9));
  ctx.lineTo(u(0), u(0.56));
  ctx.quadraticCurveTo(u(0), u(0.48), u(0.1), u(0.5));
  ctx.lineTo(u(0.18), u(0.6));
  ctx.lineTo(u(0.1), u(0.1));
  ctx.quadraticCurveTo(u(0.1), u(-0.02), u(0.18), u(0));
  ctx.closePath();
}
