// Backgrounds of the output frame: a plain colour, a linear gradient, the
// user's own image, or one of the procedural wallpapers, optionally in slow
// motion. Everything is drawn with gradients and paths at paint time.
import { picSize } from './paint.js';

/** Wallpaper names, in the order the appearance panel shows them. */
export const WALLPAPERS = Object.freeze([
  'sunset', 'aurora', 'ocean', 'forest', 'midnight', 'candy',
  'dune', 'slate', 'lavender', 'ember', 'mint', 'rose',
]);

/** Motion keys with their labels. */
export const MOTIONS = Object.freeze([
  ['none', 'Still'],
  ['drift', 'Drift'],
  ['bokeh', 'Bokeh'],
  ['waves', 'Waves'],
  ['dust', 'Dust'],
]);

/**
 * Per wallpaper: base gradient [top-left colour, bottom-right colour] and three
 * blobs [colour, centre x (of W), centre y (of H), radius (of max(W, H))].
 */
export const SPECS = Object.freeze({
  sunset: ['#2b1055', '#7597de', [['#ff7e5f', 0.2, 0.85, 0.7], ['#feb47b', 0.75, 0.8, 0.6], ['#ff4e8a', 0.5, 0.2, 0.5]]],
  aurora: ['#0b1026', '#1d1b4b', [['#00e0b0', 0.2, 0.25, 0.55], ['#7a5cff', 0.8, 0.3, 0.6], ['#ff6ad5', 0.55, 0.9, 0.5]]],
  ocean: ['#021b3a', '#0a4a8a', [['#00c6ff', 0.15, 0.2, 0.6], ['#0072ff', 0.85, 0.7, 0.7], ['#4be1ec', 0.5, 0.95, 0.4]]],
  forest: ['#07201a', '#1c4a38', [['#6fe3a0', 0.25, 0.3, 0.5], ['#2f9e6b', 0.8, 0.75, 0.7], ['#c9f27a', 0.6, 0.1, 0.35]]],
  midnight: ['#05060d', '#15172e', [['#3a3fbf', 0.2, 0.8, 0.6], ['#8a2be2', 0.85, 0.2, 0.5], ['#1f6feb', 0.6, 0.6, 0.4]]],
  candy: ['#ff9a9e', '#fad0c4', [['#a18cd1', 0.2, 0.2, 0.7], ['#fbc2eb', 0.8, 0.8, 0.7], ['#ffd1ff', 0.6, 0.3, 0.5]]],
  dune: ['#4a2c1a', '#c98f5a', [['#ffd29d', 0.8, 0.2, 0.6], ['#8c4a2f', 0.2, 0.8, 0.7], ['#ffb86b', 0.55, 0.6, 0.4]]],
  slate: ['#1b1f2a', '#3a4254', [['#6b7a99', 0.2, 0.3, 0.6], ['#2a3140', 0.8, 0.8, 0.7], ['#9fb0d0', 0.7, 0.15, 0.35]]],
  lavender: ['#2d1b69', '#b49cff', [['#f093fb', 0.8, 0.25, 0.6], ['#4facfe', 0.2, 0.75, 0.6], ['#ffffff', 0.55, 0.5, 0.25]]],
  ember: ['#1a0505', '#6a1b0a', [['#ff512f', 0.25, 0.75, 0.7], ['#f09819', 0.8, 0.35, 0.55], ['#dd2476', 0.5, 0.1, 0.5]]],
  mint: ['#0f3d3e', '#7fe0c3', [['#c1ffd7', 0.75, 0.2, 0.55], ['#00b09b', 0.2, 0.8, 0.7], ['#96c93d', 0.6, 0.6, 0.35]]],
  rose: ['#3a0f2a', '#e8668f', [['#ffb3c6', 0.8, 0.3, 0.6], ['#8e2de2', 0.15, 0.7, 0.6], ['#ff758f', 0.5, 0.95, 0.5]]],
});

/**
 * A pseudo-random value in [0, 1) for (i, k), the same on every frame and in
 * every painter, so the preview and the export show the same specks.
 */
export function rnd(i, k) {
  const v = Math.sin(127.1 * i + 311.7 * k) * 43758.5453;
  return v - Math.floor(v);
}

/** Wallpaper `name` at time t (s); a name outside SPECS paints "aurora". */
export function drawWallpaper(ctx, W, H, name, t = 0, motion = 'none') {
  const [from, to, blobs] = Object.hasOwn(SPECS, name) ? SPECS[name] : SPECS.aurora;
  const moving = !!motion && motion !== 'none';
  const base = ctx.createLinearGradient(0, 0, W, H);
  base.addColorStop(0, from);
  base.addColorStop(1, to);
  ctx.fillStyle = base;
  ctx.fillRect(0, 0, W, H);

  const m = Math.max(W, H);
  blobs.forEach(([color, bx, by, br], i) => {
    let x = bx;
    let y = by;
    if (moving) {
      x += 0.07 * Math.sin(0.22 * t + 2.1 * i);
      y += 0.07 * Math.cos(0.17 * t + 1.7 * i);
    }
    const g = ctx.createRadialGradient(x * W, y * H, 0, x * W, y * H, br * m);
    g.addColorStop(0, color + 'e6');
    g.addColorStop(1, color + '00');
    ctx.fillStyle = g;
    ctx.fillRect(0, 0, W, H);
  });
  if (!moving) return;

  if (motion === 'bokeh') {
    for (let i = 0; i < 16; i++) {
      const sp = 0.012 + 0.02 * rnd(i, 1);
      const y = 1.15 - ((t * sp + rnd(i, 2)) % 1.3);
      const x = rnd(i, 3) + 0.02 * Math.sin(0.3 * t + i);
      const r = (0.02 + 0.05 * rnd(i, 4)) * m;
      const g = ctx.createRadialGradient(x * W, y * H, 0, x * W, y * H, r);
      g.addColorStop(0, 'rgba(255,255,255,.16)');
      g.addColorStop(0.7, 'rgba(255,255,255,.07)');
      g.addColorStop(1, 'rgba(255,255,255,0)');
      ctx.fillStyle = g;
      ctx.fillRect(x * W - r, y * H - r, 2 * r, 2 * r);
    }
  } else if (motion === 'waves') {
    const alphas = [0.05, 0.04, 0.03];
    for (let k = 0; k < 3; k++) {
      ctx.beginPath();
      ctx.moveTo(0, H);
      for (let j = 0; j <= 48; j++) {
        const px = (j * W) / 48;
        const u = px / W;
        ctx.lineTo(px, H * (0.78 + 0.07 * k) + 0.035 * H * Math.sin(u * (3 + k) * Math.PI + t * (0.35 + 0.12 * k) + k));
      }
      ctx.lineTo(W, H);
      ctx.closePath();
      ctx.fillStyle = `rgba(255,255,255,${alphas[k]})`;
      ctx.fill();
    }
  } else if (motion === 'dust') {
    ctx.fillStyle = blobs[0][0];
    for (let i = 0; i < 70; i++) {
      const x = mod1(rnd(i, 1) + t * (0.004 + 0.006 * rnd(i, 2)));
      const y = mod1(rnd(i, 3) + 0.015 * Math.sin(0.2 * t + i) + 1);
      ctx.globalAlpha = 0.18 + 0.32 * (0.5 + 0.5 * Math.sin(t * (0.6 + rnd(i, 4)) + i));
      ctx.beginPath();
      ctx.arc(x * W, y * H, ((0.7 + 1.6 * rnd(i, 5)) * H) / 540, 0, 2 * Math.PI);
      ctx.fill();
    }
    ctx.globalAlpha = 1;
  }
  // "drift" and any other motion: the blobs wander, nothing more.
}

// x mod 1 into [0, 1), also for negative x (a time before 0).
function mod1(x) {
  return x - Math.floor(x);
}

/**
 * Fills the whole W × H canvas with the background `bg`. `imageEl` is the
 * decoded picture of bg.image or null; t is the output time in seconds.
 */
export function drawBackground(ctx, W, H, bg, imageEl, t = 0) {
  const kind = bg && bg.kind;
  if (kind === 'color') {
    ctx.fillStyle = bg.color;
    ctx.fillRect(0, 0, W, H);
  } else if (kind === 'gradient') {
    const a = ((bg.gradientAngle ?? 135) * Math.PI) / 180;
    const dx = Math.sin(a);
    const dy = -Math.cos(a);
    const L = Math.abs(W * dx) + Math.abs(H * dy);
    const g = ctx.createLinearGradient(W / 2 - (dx * L) / 2, H / 2 - (dy * L) / 2, W / 2 + (dx * L) / 2, H / 2 + (dy * L) / 2);
    g.addColorStop(0, bg.gradientFrom);
    g.addColorStop(1, bg.gradientTo);
    ctx.fillStyle = g;
    ctx.fillRect(0, 0, W, H);
  } else if (kind === 'image') {
    const [iw, ih] = picSize(imageEl);
    if (iw > 0 && ih > 0) {
      const k = Math.max(W / iw, H / ih);
      const dw = iw * k;
      const dh = ih * k;
      ctx.drawImage(imageEl, (W - dw) / 2, (H - dh) / 2, dw, dh);
    } else {
      ctx.fillStyle = '#111';
      ctx.fillRect(0, 0, W, H);
    }
  } else {
    drawWallpaper(ctx, W, H, bg && bg.wallpaper, t, bg && bg.motion);
  }
}
