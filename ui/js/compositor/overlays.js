// What lies on top of the recording in an output frame: annotations, the
// shortcut pill, the watermark, captions and cut transitions. No state of its
// own: scratch canvases live in the caller's cache record, and the sorted
// copies that make the per-frame lookups searches are kept per list.
import { smoothstep, clamp01, rrect, picSize, makeCanvas, UI_FONTS, CAPTION_FONTS, FRAME_SMOOTHING } from './paint.js';

const NAV = typeof navigator !== 'undefined' ? navigator : null;
const PLATFORM = NAV ? NAV.platform || NAV.userAgent || '' : '';
/** True on a Mac: the platform string, or else the user agent, names "Mac". */
export const IS_MAC = PLATFORM.includes('Mac');
const IS_LINUX = !IS_MAC && NAV !== null && /Linux|X11/.test(NAV.userAgent || '') && !/Android/.test(NAV.userAgent || '');

/**
 * Modifier bits in display order: [bit, Mac symbol, name]. Bit 1 is the
 * logo key, which Linux desktops call Super.
 */
export const MOD_SYMBOLS = Object.freeze([
  [8, '⌃', 'Ctrl'],
  [4, '⌥', 'Alt'],
  [2, '⇧', 'Shift'],
  [1, '⌘', IS_LINUX ? 'Super' : 'Win'],
]);

const KINDS = new Set(['text', 'box', 'ellipse', 'highlight', 'arrow', 'blur', 'pixelate', 'spotlight']);

/** Strength 0..1 of an annotation at source time tSrc (fade or pop in and out). */
export function animK(a, tSrc) {
  if (a.anim === 'none') return 1;
  const ms = Math.max(1, a.animMs || 250);
  return smoothstep(clamp01(Math.min((tSrc - a.sourceStartMs) / ms, (a.sourceEndMs - tSrc) / ms)));
}

/**
 * Splits text into lines no wider than maxW as measured by ctx: paragraphs at
 * "\n", words kept whole (a word wider than maxW gets a line of its own).
 */
export function wrapLines(ctx, text, maxW) {
  const out = [];
  for (const para of String(text ?? '').split('\n')) {
    const tokens = para.match(/\S+|\s+/g) || [];
    let line = '';
    for (const tok of tokens) {
      const test = line + tok;
      if (line !== '' && ctx.measureText(test).width > maxW) {
        out.push(line.trimEnd());
        line = tok.trimStart();
      } else {
        line = test;
      }
    }
    out.push(line.trimEnd());
  }
  return out;
}

/**
 * Draws the annotations of one space ("content" or "screen") visible at
 * g.tSrc, in list order, and records each one's on-canvas box in g.bounds.
 */
export function drawAnnotations(ctx, g, space) {
  const list = g.p && g.p.scene && g.p.scene.annotations;
  if (!Array.isArray(list)) return;
  for (const a of list) {
    if (!a || !KINDS.has(a.kind)) continue;
    const sp = a.space === 'content' ? 'content' : 'screen';
    if (sp !== space) continue;
    if (!(a.sourceStartMs <= g.tSrc && g.tSrc < a.sourceEndMs)) continue;
    const k = animK(a, g.tSrc);
    if (!(k > 0.003)) continue;
    ctx.save();
    drawOne(ctx, g, a, sp, k);
    ctx.restore();
  }
}

function setBox(g, a, box) {
  if (g.bounds && a.id !== undefined) g.bounds.set(a.id, box);
}

/** Where annotation `a` sits in canvas px and its unit (px per 1080-line px), in `space`. */
function placement(g, a, content) {
  if (content) return { x: g.toX(a.x), y: g.toY(a.y), w: g.wPx(a.w), h: g.hPx(a.h), unit: g.s * g.zoomK };
  return { x: a.x * g.W, y: a.y * g.H, w: a.w * g.W, h: a.h * g.H, unit: g.s };
}

const popOf = (a, k) => (a.anim === 'pop' ? 0.85 + 0.15 * k : 1);

/** A text annotation's font size, padding, lines and box; sets ctx's font for them. */
function layoutText(ctx, g, a, { x, y, w, unit }, pop) {
  const fs = Math.max(6, (a.fontSize || 44) * unit * pop);
  ctx.font = `600 ${fs}px ${UI_FONTS}`;
  ctx.textBaseline = 'top';
  ctx.textAlign = 'left';
  const padX = 0.5 * fs;
  const padY = 0.3 * fs;
  const wrapW = Math.max(3 * fs, (a.w > 0 ? w : 0.8 * g.W) - 2 * padX);
  const lines = wrapLines(ctx, a.text, wrapW);
  let tw = 1;
  for (const l of lines) tw = Math.max(tw, ctx.measureText(l).width);
  const lh = 1.22 * fs;
  const bw = tw + 2 * padX;
  const bh = lines.length * lh + 2 * padY;
  return { fs, padX, padY, lines, lh, bx: x - (bw * (pop - 1)) / 2, by: y - (bh * (pop - 1)) / 2, bw, bh };
}

/**
 * The box text annotation `a` gets when drawn with geometry g (as
 * drawAnnotations records it), without drawing: null when it is not shown
 * at g.tSrc. Measures with ctx, whose state it leaves as it was.
 */
export function textAnnotationBox(ctx, g, a) {
  const sp = a.space === 'content' ? 'content' : 'screen';
  if (a.kind !== 'text' || !(a.sourceStartMs <= g.tSrc && g.tSrc < a.sourceEndMs)) return null;
  const k = animK(a, g.tSrc);
  if (!(k > 0.003)) return null;
  ctx.save();
  const L = layoutText(ctx, g, a, placement(g, a, sp === 'content'), popOf(a, k));
  ctx.restore();
  return { x: L.bx, y: L.by, w: L.bw, h: L.bh };
}

function drawOne(ctx, g, a, space, k) {
  const content = space === 'content';
  const place = placement(g, a, content);
  const { x, y, w, h, unit } = place;
  const lw = Math.max(1, (a.thickness || 5) * unit);
  const isPop = a.anim === 'pop';
  const pop = popOf(a, k);
  ctx.globalAlpha *= isPop ? Math.min(1, 1.6 * k) : k;

  switch (a.kind) {
    case 'text': {
      const { fs, padX, padY, lines, lh, bx, by, bw, bh } = layoutText(ctx, g, a, place, pop);
      const hasFill = !!a.fill && a.fill !== 'none';
      if (hasFill) {
        ctx.beginPath();
        rrect(ctx, bx, by, bw, bh, 0.28 * fs);
        ctx.fillStyle = a.fill;
        ctx.fill();
      }
      ctx.fillStyle = a.color || '#fff';
      ctx.shadowColor = hasFill ? 'transparent' : 'rgba(0,0,0,.5)';
      ctx.shadowBlur = 0.15 * fs;
      lines.forEach((l, i) => ctx.fillText(l, bx + padX, by + padY + i * lh));
      setBox(g, a, { x: bx, y: by, w: bw, h: bh });
      break;
    }
    case 'box':
    case 'ellipse':
    case 'highlight': {
      const bw = w * pop;
      const bh = h * pop;
      const bx = x + (w - bw) / 2;
      const by = y + (h - bh) / 2;
      const color = a.color || '#ffd60a';
      ctx.strokeStyle = color;
      ctx.fillStyle = color;
      ctx.lineWidth = lw;
      ctx.lineJoin = 'round';
      ctx.beginPath();
      if (a.kind === 'ellipse') {
        ctx.ellipse(bx + bw / 2, by + bh / 2, Math.abs(bw) / 2, Math.abs(bh) / 2, 0, 0, 2 * Math.PI);
        ctx.stroke();
      } else if (a.kind === 'highlight') {
        ctx.globalAlpha *= 0.35;
        rrect(ctx, bx, by, bw, bh, 6 * unit);
        ctx.fill();
      } else {
        rrect(ctx, bx, by, bw, bh, 8 * unit);
        ctx.stroke();
      }
      setBox(g, a, { x: bx, y: by, w: bw, h: bh });
      break;
    }
    case 'arrow': {
      const x2 = content ? g.toX(a.x2) : a.x2 * g.W;
      const y2 = content ? g.toY(a.y2) : a.y2 * g.H;
      const dx = x2 - x;
      const dy = y2 - y;
      const L = Math.hypot(dx, dy);
      const len = L * pop || 1;
      const ux = dx / (L || 1);
      const uy = dy / (L || 1);
      const ex = x + ux * len;
      const ey = y + uy * len;
      const head = Math.min(0.6 * len, 4 * lw + 10 * unit);
      const color = a.color || '#ff453a';
      ctx.strokeStyle = color;
      ctx.fillStyle = color;
      ctx.lineWidth = lw;
      ctx.lineCap = 'round';
      ctx.lineJoin = 'round';
      ctx.beginPath();
      ctx.moveTo(x, y);
      ctx.lineTo(ex - ux * 0.6 * head, ey - uy * 0.6 * head);
      ctx.stroke();
      ctx.beginPath();
      ctx.moveTo(ex, ey);
      ctx.lineTo(ex - ux * head - (uy * head) / 2, ey - uy * head + (ux * head) / 2);
      ctx.lineTo(ex - ux * head + (uy * head) / 2, ey - uy * head - (ux * head) / 2);
      ctx.closePath();
      ctx.fill();
      setBox(g, a, { x: Math.min(x, x2), y: Math.min(y, y2), w: Math.abs(dx), h: Math.abs(dy), arrow: [x, y, x2, y2] });
      break;
    }
    case 'blur':
    case 'pixelate':
      if (content && g.img && g.imgW > 0 && g.imgH > 0 && w > 1 && h > 1) drawCells(ctx, g, a, x, y, w, h, unit);
      setBox(g, a, { x, y, w, h });
      break;
    case 'spotlight': {
      const dark = clamp01(a.strength ?? 0.65) * k;
      ctx.fillStyle = `rgba(0,0,0,${dark})`;
      // The fade sits in the colour.
      ctx.globalAlpha = 1;
      ctx.beginPath();
      if (content) ctx.rect(g.clipX, g.clipY, g.clipW, g.clipH);
      else ctx.rect(0, 0, g.W, g.H);
      rrect(ctx, x, y, w, h, 14 * unit);
      ctx.fill('evenodd');
      setBox(g, a, { x, y, w, h });
      break;
    }
  }
}

// Blur and pixelate: the recorded picture under the box, shrunk to about one
// pixel per cell in a scratch canvas and stretched back over the box.
function drawCells(ctx, g, a, x, y, w, h, unit) {
  const str = clamp01(a.strength ?? 0.6);
  const cell = Math.max(2, (4 + 28 * str) * g.s * 0.9);
  const cw = Math.max(2, Math.round(w / cell));
  const ch = Math.max(2, Math.round(h / cell));
  const cache = g.cache || {};
  if (!cache.blurC) cache.blurC = makeCanvas(cw, ch, cache.cpu);
  const c = cache.blurC;
  if (c.width !== cw || c.height !== ch) {
    c.width = cw;
    c.height = ch;
  }
  const sx = a.x * g.imgW;
  const sy = a.y * g.imgH;
  const sw = a.w * g.imgW;
  const sh = a.h * g.imgH;
  const x0 = Math.max(0, sx);
  const y0 = Math.max(0, sy);
  const x1 = Math.min(g.imgW, sx + sw);
  const y1 = Math.min(g.imgH, sy + sh);
  if (!(x1 - x0 > 0.5 && y1 - y0 > 0.5)) return;
  const cc = c.getContext('2d');
  cc.imageSmoothingEnabled = true;
  cc.imageSmoothingQuality = 'high';
  cc.clearRect(0, 0, cw, ch);
  cc.drawImage(g.img, x0, y0, x1 - x0, y1 - y0, ((x0 - sx) / sw) * cw, ((y0 - sy) / sh) * ch, ((x1 - x0) / sw) * cw, ((y1 - y0) / sh) * ch);
  ctx.beginPath();
  rrect(ctx, x, y, w, h, 4 * unit);
  ctx.clip();
  if (a.kind === 'blur') {
    ctx.imageSmoothingEnabled = true;
    ctx.imageSmoothingQuality = 'high';
  } else {
    ctx.imageSmoothingEnabled = false;
  }
  ctx.drawImage(c, 0, 0, cw, ch, x, y, w, h);
}

/** Display text of a shortcut mark: "Ctrl + Shift + S", or "⌃⇧ S" on a Mac. */
export function comboText(combo, mac = IS_MAC) {
  const mods = combo.mods | 0;
  const on = MOD_SYMBOLS.filter(([bit]) => mods & bit);
  const label = combo.label ?? '';
  if (mac) return on.map((m) => m[1]).join('') + (on.length ? ' ' : '') + label;
  return [...on.map((m) => m[2]), label].join(' + ');
}

// Time-sorted copies of mark lists, per list: the render track's lists never
// change once computed, so the copy lives as long as the list.
const sortedMarks = new WeakMap();

function marksByTime(list) {
  let e = sortedMarks.get(list);
  if (!e || e.n !== list.length) {
    const order = [];
    list.forEach((m, i) => {
      if (m && Number.isFinite(m.tOutMs)) order.push(i);
    });
    order.sort((p, q) => list[p].tOutMs - list[q].tOutMs || p - q);
    e = { n: list.length, order: Int32Array.from(order), t: Float64Array.from(order, (i) => list[i].tOutMs) };
    sortedMarks.set(list, e);
  }
  return e;
}

// Number of entries of the ascending array t that are ≤ v.
function countAtOrBefore(t, v) {
  let lo = 0;
  let hi = t.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (t[mid] <= v) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// Number of entries of the ascending array t that are < v.
function countBefore(t, v) {
  let lo = 0;
  let hi = t.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (t[mid] < v) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

/**
 * The combination with the greatest tOutMs at or before now (of equal times,
 * the last in the list), whatever the list's order; null when none.
 */
export function latestCombo(combos, now) {
  if (!Array.isArray(combos) || !combos.length) return null;
  const { order, t } = marksByTime(combos);
  const n = countAtOrBefore(t, now);
  return n ? combos[order[n - 1]] : null;
}

/**
 * The marks with from ≤ tOutMs ≤ to, in list order, found by a search over a
 * time-sorted copy of the list (the click effects of one frame).
 */
export function marksBetween(list, from, to) {
  if (!Array.isArray(list) || !list.length) return [];
  const { order, t } = marksByTime(list);
  const hit = Array.from(order.subarray(countBefore(t, from), countAtOrBefore(t, to))).sort((p, q) => p - q);
  return hit.map((i) => list[i]);
}

/** The shortcut pill for the latest combination at or before now. */
export function drawKeys(ctx, W, H, cfg, combos, now, s) {
  if (!cfg || !cfg.enabled) return;
  const c = latestCombo(combos, now);
  if (!c) return;
  const hold = cfg.holdMs || 1400;
  const age = now - c.tOutMs;
  if (!(age >= 0 && age <= hold)) return;
  const alpha = smoothstep(clamp01(Math.min(1, age / 120, (hold - age) / 250)));
  const fs = (cfg.size || 30) * s;
  ctx.save();
  ctx.globalAlpha *= alpha;
  ctx.font = `600 ${fs}px ${UI_FONTS}`;
  ctx.textBaseline = 'middle';
  ctx.textAlign = 'left';
  const text = comboText(c);
  const bh = 1.9 * fs;
  const padX = 0.75 * fs;
  const bw = ctx.measureText(text).width + 1.5 * fs;
  const margin = 1.4 * fs;
  const pos = cfg.position || 'bottom-center';
  let x = (W - bw) / 2;
  if (pos.endsWith('left')) x = margin;
  else if (pos.endsWith('right')) x = W - bw - margin;
  const y = (pos.startsWith('top') ? margin : H - bh - margin) + (1 - smoothstep(clamp01(age / 120))) * 0.4 * fs;
  ctx.beginPath();
  rrect(ctx, x, y, bw, bh, bh / 2);
  ctx.fillStyle = 'rgba(18,20,28,.82)';
  ctx.shadowColor = 'rgba(0,0,0,.35)';
  ctx.shadowBlur = 0.5 * fs;
  ctx.fill();
  ctx.shadowColor = 'transparent';
  ctx.shadowBlur = 0;
  ctx.strokeStyle = 'rgba(255,255,255,.18)';
  ctx.lineWidth = Math.max(1, 0.04 * fs);
  ctx.stroke();
  ctx.fillStyle = '#fff';
  ctx.fillText(text, x + padX, y + bh / 2 + 0.03 * fs);
  ctx.restore();
}

/** The watermark image, anchored by wm.x and wm.y inside the frame's margin. */
export function drawWatermark(ctx, W, H, wm, img, s) {
  if (!wm || !wm.enabled || !wm.image) return;
  const [iw, ih] = picSize(img);
  if (!(iw > 0 && ih > 0)) return;
  const w = Math.max(8, (wm.size || 0.12) * W);
  const h = (w * ih) / iw;
  const margin = 0.025 * Math.min(W, H) + 6 * s;
  const x = margin + (wm.x ?? 1) * (W - w - 2 * margin);
  const y = margin + (wm.y ?? 0) * (H - h - 2 * margin);
  ctx.save();
  ctx.globalAlpha *= clamp01(wm.opacity ?? 0.7);
  ctx.imageSmoothingEnabled = true;
  ctx.imageSmoothingQuality = 'high';
  ctx.drawImage(img, x, y, w, h);
  ctx.restore();
}

// Captions indexed by time, per caption list. The editor edits captions in
// place, so each use first checks the list against the copy (one pass over
// numbers, no allocation) and rebuilds it on any difference.
const captionIndexes = new WeakMap();

function captionIndex(list) {
  let ix = captionIndexes.get(list);
  if (ix && ix.n === list.length) {
    const { objs, starts, ends } = ix;
    let same = true;
    for (let i = 0; i < objs.length; i++) {
      const c = list[i];
      if (c !== objs[i] || (c && (c.sourceStartMs !== starts[i] || c.sourceEndMs !== ends[i]))) {
        same = false;
        break;
      }
    }
    if (same) return ix;
  }
  ix = buildCaptionIndex(list);
  captionIndexes.set(list, ix);
  return ix;
}

function buildCaptionIndex(list) {
  const n = list.length;
  const objs = list.slice();
  const starts = new Float64Array(n);
  const ends = new Float64Array(n);
  const valid = [];
  for (let i = 0; i < n; i++) {
    const c = list[i];
    starts[i] = c ? c.sourceStartMs : NaN;
    ends[i] = c ? c.sourceEndMs : NaN;
    if (c && Number.isFinite(c.sourceStartMs) && Number.isFinite(c.sourceEndMs)) valid.push(i);
  }
  // By start (ties in list order), with the running maximum of the ends.
  const byStart = valid.slice().sort((p, q) => starts[p] - starts[q] || p - q);
  const startOf = Float64Array.from(byStart, (i) => starts[i]);
  const maxEnd = new Float64Array(byStart.length);
  let m = -Infinity;
  byStart.forEach((i, j) => {
    m = Math.max(m, ends[i]);
    maxEnd[j] = m;
  });
  const byEnd = valid.slice().sort((p, q) => ends[p] - ends[q] || p - q);
  const endOf = Float64Array.from(byEnd, (i) => ends[i]);
  return { n, objs, starts, ends, byStart, startOf, maxEnd, byEnd, endOf };
}

// Index in the list of the first caption, in list order, with
// start ≤ tSrc < end and a text that is not blank; −1 for none.
function activeCaption(list, ix, tSrc) {
  let best = -1;
  for (let j = countAtOrBefore(ix.startOf, tSrc) - 1; j >= 0 && ix.maxEnd[j] > tSrc; j--) {
    const i = ix.byStart[j];
    if (ix.ends[i] > tSrc && (best < 0 || i < best) && String(list[i].text ?? '').trim() !== '') best = i;
  }
  return best;
}

/**
 * The caption shown at tSrc and how it joins its neighbours: null when none,
 * else {cap, index, continuing (follows another within 120 ms: no pop),
 * leaving (a pause of 120 ms or more follows: fades out)}.
 */
export function captionAt(list, tSrc) {
  if (!Array.isArray(list) || !list.length) return null;
  const ix = captionIndex(list);
  const index = activeCaption(list, ix, tSrc);
  if (index < 0) return null;
  const cap = list[index];
  const start = ix.starts[index];
  const end = ix.ends[index];
  // Latest end among the others that end no later than start + 1.
  let prevEnd = -1e9;
  for (let j = countAtOrBefore(ix.endOf, start + 1) - 1; j >= 0; j--) {
    if (ix.byEnd[j] !== index) {
      prevEnd = ix.endOf[j];
      break;
    }
  }
  // Earliest start among the others that start no earlier than end − 1.
  let nextStart = 1e9;
  for (let j = countBefore(ix.startOf, end - 1); j < ix.byStart.length; j++) {
    if (ix.byStart[j] !== index) {
      nextStart = ix.startOf[j];
      break;
    }
  }
  return { cap, index, continuing: start - prevEnd < 120, leaving: nextStart - end >= 120 };
}

/**
 * Index of the word being spoken at tSrc among the caption's words, or −1:
 * by `wordStarts` when it has one entry per word, else by shares of the
 * caption's time in proportion to each word's length + 1.
 */
export function activeWord(cap, words, tSrc) {
  const ws = cap.wordStarts;
  if (Array.isArray(ws) && ws.length === words.length) {
    let k = -1;
    for (let i = 0; i < ws.length; i++) if (ws[i] <= tSrc) k = i;
    return k;
  }
  if (!words.length) return -1;
  const f = clamp01((tSrc - cap.sourceStartMs) / Math.max(1, cap.sourceEndMs - cap.sourceStartMs));
  const total = words.reduce((n, w) => n + w.length + 1, 0);
  let acc = 0;
  for (let i = 0; i < words.length; i++) {
    acc += (words[i].length + 1) / total;
    if (acc > f) return i;
  }
  return words.length - 1;
}

/**
 * The caption active at source time tSrc, in the project's caption style.
 * With the surface's scratch record `cache`, the caption is drawn once into a
 * scratch canvas and copied while its words and highlight stay the same.
 */
export function drawSubtitles(ctx, W, H, project, tSrc, s, cache) {
  const at = captionAt(project && project.scene && project.scene.subtitles, tSrc);
  if (!at) return;
  const { cap } = at;
  const st = (project.config && project.config.subtitles) || {};
  const fs = (st.size || 56) * s;
  const raw = String(cap.text ?? '');
  const text = st.uppercase ? raw.toUpperCase() : raw;
  const font = `800 ${fs}px ${CAPTION_FONTS}`;
  ctx.save();
  ctx.font = font;
  const wrapW = Math.max(4 * fs, (st.width || 0.34) * W);
  // The words' layout only changes with the text, the font and the width.
  const layoutKey = JSON.stringify([text, font, wrapW]);
  let layout = cache && cache.capLayoutKey === layoutKey ? cache.capLayout : null;
  if (!layout) {
    const lines = wrapLines(ctx, text, wrapW).map((l) => l.split(/\s+/).filter(Boolean));
    const space = ctx.measureText(' ').width;
    const widths = lines.map((ws) => ws.map((w) => ctx.measureText(w).width));
    layout = { lines, space, widths, lineW: widths.map((ws) => ws.reduce((a, b) => a + b, 0) + Math.max(0, ws.length - 1) * space) };
    if (cache) {
      cache.capLayoutKey = layoutKey;
      cache.capLayout = layout;
    }
  }
  const block = {
    st, fs, font, ...layout,
    lh: 1.16 * fs,
    active: st.highlight ? activeWord(cap, raw.split(/\s+/).filter(Boolean), tSrc) : -1,
    ow: (st.outlineWidth || 0) * s,
  };

  let k = 1;
  if (st.pop && !at.continuing) {
    const t = clamp01((tSrc - cap.sourceStartMs) / 140);
    k = 0.92 + 0.08 * (1 - (1 - t) ** 3);
    ctx.globalAlpha *= t;
  }
  if (at.leaving) ctx.globalAlpha *= clamp01((cap.sourceEndMs - tSrc) / 110);
  const cx = W / 2;
  const cy = (st.y ?? 0.833) * H;
  if (cache) {
    const sprite = captionSprite(cache, block, JSON.stringify([text, font, wrapW, st.color, st.outlineColor, block.ow, st.background, st.highlight, block.active]));
    if (k === 1) {
      ctx.imageSmoothingEnabled = false;
      ctx.drawImage(sprite, Math.round(cx - sprite.width / 2), Math.round(cy - sprite.height / 2));
    } else {
      ctx.translate(cx, cy);
      ctx.scale(k, k);
      ctx.imageSmoothingEnabled = true;
      ctx.imageSmoothingQuality = FRAME_SMOOTHING;
      ctx.drawImage(sprite, -sprite.width / 2, -sprite.height / 2);
    }
  } else {
    ctx.translate(cx, cy);
    ctx.scale(k, k);
    paintCaption(ctx, block);
  }
  ctx.restore();
}

// The caption block drawn about (0, 0): its box, every outline, then every word.
function paintCaption(ctx, b) {
  const { st, fs, lines, lh, lineW, widths, space } = b;
  const blockH = lines.length * lh;
  ctx.font = b.font;
  ctx.lineJoin = 'round';
  ctx.miterLimit = 2;
  ctx.textBaseline = 'middle';
  ctx.textAlign = 'left';
  if (st.background) {
    const bw = Math.max(0, ...lineW) + 0.9 * fs;
    const bh = blockH + 0.4 * fs;
    ctx.beginPath();
    rrect(ctx, -bw / 2, -bh / 2, bw, bh, 0.3 * fs);
    ctx.fillStyle = st.background;
    ctx.fill();
  }
  // Every outline first, then every word, so no outline covers a neighbouring line.
  for (const pass of b.ow > 0 ? ['stroke', 'fill'] : ['fill']) {
    if (pass === 'stroke') {
      ctx.strokeStyle = st.outlineColor || '#000';
      ctx.lineWidth = 2 * b.ow;
    }
    let n = 0;
    lines.forEach((ws, i) => {
      let x = -lineW[i] / 2;
      const y = -blockH / 2 + lh * (i + 0.5);
      ws.forEach((w, j) => {
        if (pass === 'stroke') {
          ctx.strokeText(w, x, y);
        } else {
          ctx.fillStyle = n === b.active ? st.highlight : st.color || '#fff';
          ctx.fillText(w, x, y);
        }
        x += widths[i][j] + space;
        n++;
      });
    });
  }
}

// The caption block in the scratch canvas `capC`, repainted when its key changes.
function captionSprite(cache, b, key) {
  const even = (n) => 2 * Math.ceil(n / 2);
  const pad = Math.ceil(b.ow + 0.6 * b.fs) + 2;
  const w = even(Math.max(0, ...b.lineW) + (b.st.background ? 0.9 * b.fs : 0) + 2 * pad);
  const h = even(b.lines.length * b.lh + (b.st.background ? 0.4 * b.fs : 0) + 2 * pad);
  let c = cache.capC;
  if (c && cache.capKey === key && c.width === w && c.height === h) return c;
  if (!c) c = cache.capC = makeCanvas(w, h, cache.cpu);
  if (c.width !== w || c.height !== h) {
    c.width = w;
    c.height = h;
  }
  const cc = c.getContext('2d');
  cc.setTransform(1, 0, 0, 1, 0, 0);
  cc.clearRect(0, 0, w, h);
  cc.translate(w / 2, h / 2);
  paintCaption(cc, b);
  cc.setTransform(1, 0, 0, 1, 0, 0);
  cache.capKey = key;
  return c;
}

/**
 * The cut transition over the finished frame. kind 0..6, p the signed
 * progress (+ before the cut, − after, 1 at the cut); `repaint` copies the
 * frame's static background layer onto the canvas again. The dissolve (6) is
 * blended by the compositor itself.
 */
export function applyTransition(ctx, W, H, kind, p, cache, repaint) {
  const k = smoothstep(clamp01(Math.abs(p)));
  if (!(kind >= 1 && kind <= 5) || k <= 0.002) return;
  ctx.save();
  if (kind === 1 || kind === 2) {
    ctx.globalAlpha *= kind === 1 ? k : k ** 1.4;
    ctx.fillStyle = kind === 1 ? '#000' : '#fff';
    ctx.fillRect(0, 0, W, H);
    ctx.restore();
    return;
  }
  const copy = frameCopy(ctx, W, H, cache);
  if (kind === 3) {
    const steps = Math.max(1, Math.round(1 + 4 * k));
    let from = copy;
    for (let i = 1; i <= steps; i++) {
      const c = makeCanvas(Math.max(2, Math.round(W / 2 ** i)), Math.max(2, Math.round(H / 2 ** i)), cache && cache.cpu);
      const cc = c.getContext('2d');
      cc.imageSmoothingEnabled = true;
      cc.imageSmoothingQuality = FRAME_SMOOTHING;
      cc.drawImage(from, 0, 0, c.width, c.height);
      from = c;
    }
    ctx.globalAlpha *= Math.min(1, 1.4 * k);
    ctx.imageSmoothingEnabled = true;
    ctx.imageSmoothingQuality = FRAME_SMOOTHING;
    ctx.drawImage(from, 0, 0, W, H);
  } else {
    ctx.clearRect(0, 0, W, H);
    if (repaint) repaint();
    if (kind === 4) {
      ctx.drawImage(copy, p >= 0 ? -k * W : k * W, 0);
    } else {
      const z = 1 + 0.35 * k;
      ctx.globalAlpha *= 1 - 0.9 * k;
      ctx.translate(W / 2, H / 2);
      ctx.scale(z, z);
      ctx.drawImage(copy, -W / 2, -H / 2);
    }
  }
  ctx.restore();
}

// The finished frame copied into the scratch `transC` (W × H, cleared first).
function frameCopy(ctx, W, H, cache) {
  const c = cache || {};
  if (!c.transC) c.transC = makeCanvas(W, H, c.cpu);
  const t = c.transC;
  if (t.width !== W || t.height !== H) {
    t.width = W;
    t.height = H;
  }
  const tc = t.getContext('2d');
  tc.clearRect(0, 0, W, H);
  tc.drawImage(ctx.canvas, 0, 0);
  return t;
}
