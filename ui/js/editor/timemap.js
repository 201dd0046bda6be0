// Output time (the edited video) and source time (the recording), mapped
// through the project's clip list in play order. The render track picks each
// frame's source time by the same mapping, so the page and the track agree on
// every frame. A speed of 0 or less counts as 0.001 wherever a length is
// divided by it, as in the native track.
import { P, S } from './state.js';

function clips() {
  const p = P();
  return (p && p.scene && p.scene.slices) || [];
}

const speed = (s) => Math.max(0.001, s.timeScale);

/** Output length of a clip, ms: its source length at its speed. */
export function sliceLen(slice) {
  return Math.max(0, slice.sourceEndMs - slice.sourceStartMs) / speed(slice);
}

/** Output length of the whole edit, ms. */
export function outDuration() {
  let sum = 0;
  for (const s of clips()) sum += sliceLen(s);
  return sum;
}

/** Output start of clip idx: the lengths of the clips before it (as many as there are). */
export function sliceOutStart(idx) {
  const list = clips();
  let start = 0;
  for (let i = 0; i < idx && i < list.length; i++) start += sliceLen(list[i]);
  return start;
}

/**
 * {src, idx}: the source time shown at output time t and its clip: the first
 * clip whose output end lies beyond t, else the last one; the source time is
 * kept inside that clip. {src: 0, idx: 0} without clips.
 */
export function outToSrc(t) {
  const list = clips();
  if (!list.length) return { src: 0, idx: 0 };
  let start = 0;
  for (let i = 0; i < list.length; i++) {
    const s = list[i];
    const len = sliceLen(s);
    if (start + len > t || i === list.length - 1) {
      const src = Math.min(s.sourceEndMs, Math.max(s.sourceStartMs, s.sourceStartMs + (t - start) * s.timeScale));
      return { src, idx: i };
    }
    start += len;
  }
  return { src: 0, idx: 0 };
}

/** The output time at which source time t is first shown (ends of a clip included); null when cut away. */
export function srcToOut(t) {
  let start = 0;
  for (const s of clips()) {
    if (s.sourceStartMs <= t && t <= s.sourceEndMs) return start + (t - s.sourceStartMs) / speed(s);
    start += sliceLen(s);
  }
  return null;
}

/**
 * Every stretch of the output that shows source range [a, b], in play order,
 * as [outStart, outEnd, srcStart, srcEnd]. Pieces back to back both in output
 * and in source (within 0.5 ms) at the same speed, or steps of one speed
 * ramp, read as one stretch.
 */
export function spansOut(a, b) {
  const out = [];
  let start = 0;
  let prev = null;
  for (const s of clips()) {
    const lo = Math.max(a, s.sourceStartMs);
    const hi = Math.min(b, s.sourceEndMs);
    if (hi > lo) {
      const o0 = start + (lo - s.sourceStartMs) / speed(s);
      const o1 = start + (hi - s.sourceStartMs) / speed(s);
      const last = out[out.length - 1];
      if (last && Math.abs(o0 - last[1]) <= 0.5 && Math.abs(lo - last[3]) <= 0.5 &&
          (s.timeScale === prev.timeScale || (s.ramp && prev.ramp))) {
        last[1] = o1;
        last[3] = hi;
      } else {
        out.push([o0, o1, lo, hi]);
      }
      prev = s;
    }
    start += sliceLen(s);
  }
  return out;
}

/**
 * Whether an item shown over a source range ({sourceStartMs, sourceEndMs})
 * can be on the preview at the playhead; a second either side covers fades.
 */
export function nearPlayhead(item, marginMs = 1000) {
  const src = outToSrc(S.tOut).src;
  // Anything unreadable counts as near: a redraw too many costs little.
  return !(src < item.sourceStartMs - marginMs || src > item.sourceEndMs + marginMs);
}
