// Click and typing sounds: small sets of short samples under sounds/, one hit
// per recorded click or key press, varied a little from hit to hit. The
// variation comes from the mark's time, so the preview and the export pick the
// same sound, rate and gain for every mark.

export const CLICK_STYLES = Object.freeze([
  ['soft', 'Soft'],
  ['crisp', 'Crisp'],
  ['classic', 'Classic'],
]);

export const KEY_STYLES = Object.freeze([
  ['mechanical', 'Mechanical'],
  ['soft', 'Soft'],
  ['thock', 'Thock'],
]);

const contextIds = new WeakMap();
let nextContextId = 0;
const buffers = new Map(); // "<context number>:<name>" → Promise<AudioBuffer | null>

function soundUrl(name) {
  return new URL(`../../sounds/${name}.wav`, import.meta.url).href;
}

/** One sound file decoded by one context, fetched once; null when it fails. */
function loadSound(ctx, name) {
  if (!contextIds.has(ctx)) contextIds.set(ctx, nextContextId++);
  const key = `${contextIds.get(ctx)}:${name}`;
  let p = buffers.get(key);
  if (!p) {
    p = (async () => {
      try {
        const r = await fetch(soundUrl(name));
        if (!r.ok) return null;
        return await ctx.decodeAudioData(await r.arrayBuffer());
      } catch (e) {
        return null;
      }
    })();
    buffers.set(key, p);
  }
  return p;
}

/**
 * The decoded sound set of a kind ("click"; anything else means typing) and
 * style: {normal} for clicks, {normal, space, enter} for typing. Files that
 * fail to load are left out; a missing space or enter sound falls back to the
 * first ordinary one.
 */
export async function loadSet(ctx, kind, style) {
  if (kind === 'click') {
    const normal = await Promise.all([0, 1, 2].map((i) => loadSound(ctx, `click-${style}-${i}`)));
    return { normal: normal.filter(Boolean) };
  }
  const names = [0, 1, 2, 3, 4].map((i) => `key-${style}-${i}`);
  const [normal, space, enter] = await Promise.all([
    Promise.all(names.map((n) => loadSound(ctx, n))),
    loadSound(ctx, `key-${style}-space`),
    loadSound(ctx, `key-${style}-enter`),
  ]);
  const ok = normal.filter(Boolean);
  return { normal: ok, space: space || ok[0] || null, enter: enter || ok[0] || null };
}

/** A number in [0, 1) fixed by a mark's time (ms). */
export function markHash(t) {
  return (Math.imul(Math.round(t * 10), 2654435761 | 0) >>> 0) / 4294967296;
}

/**
 * The hits of the marks with fromMs ≤ tOutMs < toMs: [{tOutMs, buffer, rate,
 * gain}]. Key marks of kind 1 (space) and 2 (Return) take the set's own
 * sounds; sound, rate and gain are fixed by the mark's time.
 */
export function markHits(marks, set, fromMs, toMs, gainOf = 1) {
  const hits = [];
  if (!set || !set.normal || !set.normal.length || !marks) return hits;
  const count = set.normal.length;
  for (const m of marks) {
    const t = m.tOutMs;
    if (!(t >= fromMs && t < toMs)) continue;
    const h = markHash(t);
    let buffer = set.normal[Math.floor(h * count) % count];
    if (m.kind === 1 && set.space) buffer = set.space;
    else if (m.kind === 2 && set.enter) buffer = set.enter;
    hits.push({ tOutMs: t, buffer, rate: 0.96 + h * 0.08, gain: (0.82 + markHash(t + 17) * 0.18) * gainOf });
  }
  return hits;
}

/**
 * Starts one hit per mark with fromMs ≤ tOutMs < toMs (see markHits), each its
 * own buffer source with its own gain into `destination`. `when` maps a mark's
 * output ms to the context's time; a hit whose time is already past sounds at once.
 * @returns {AudioBufferSourceNode[]} the started sources
 */
export function scheduleMarks(ctx, destination, marks, set, fromMs, toMs, when, gainOf = 1) {
  return markHits(marks, set, fromMs, toMs, gainOf).map((hit) => {
    const src = ctx.createBufferSource();
    src.buffer = hit.buffer;
    src.playbackRate.value = hit.rate;
    const g = ctx.createGain();
    g.gain.value = hit.gain;
    src.connect(g);
    g.connect(destination);
    src.start(Math.max(ctx.currentTime, when(hit.tOutMs)));
    return src;
  });
}
