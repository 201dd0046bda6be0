// Pace edits of the clip list: fast-forward idle stretches, ease abrupt
// changes of speed into short ramps, and insert freeze frames. Each edit only
// rewrites the clips (a fast clip, a run of ramp steps, a freeze clip) and
// runs as one undoable step. No edit ever writes a speed or time that is not
// a finite number: the project reader refuses a document holding one.
import { S, P, uid, dir } from './state.js';
import { change } from './history.js';
import { invoke } from '../bridge.js';
import { outDuration, outToSrc } from './timemap.js';

// One undo step that recomputes the track and rebuilds panel and timeline.
const STEP = { track: true, panel: true, timeline: true };

/** A speed taken to 3 decimal places, never below 0.001. */
export function roundSpeed(v) {
  return Math.max(0.001, Math.round(v * 1000) / 1000);
}

const finite = Number.isFinite;

function copyOf(s, over) {
  return { ...s, transition: s.transition ? { ...s.transition } : null, id: uid(), ...over };
}

/**
 * The idle stretches of the recording, [startMs, endMs] in source time, from
 * the native analysis; rejects with its error text.
 */
export function findIdle(minIdleMs, keepSpeech) {
  return invoke('find_idle', { dir, project: P(), minIdleMs, keepSpeech });
}

/**
 * Plays the given source ranges `speed` times faster: every clip overlapping
 * a range by 250 ms or more is split at the range's ends, the middle piece
 * made faster. Freeze frames are left alone. Answers {count, savedMs}: the
 * clips sped up and the output time saved.
 */
export function applyIdle(segments, speed) {
  const result = { count: 0, savedMs: 0 };
  change(null, () => {
    const before = outDuration();
    let list = P().scene.slices;
    if (finite(speed) && speed > 0) {
      for (const seg of segments || []) {
        const [a, b] = seg || [];
        if (!(finite(a) && finite(b) && b > a)) continue;
        const next = [];
        for (const s of list) {
          if (s.freeze || s.sourceEndMs <= a || s.sourceStartMs >= b || !(finite(s.timeScale) && s.timeScale >= 0)) {
            next.push(s);
            continue;
          }
          const lo = Math.max(a, s.sourceStartMs);
          const hi = Math.min(b, s.sourceEndMs);
          if (hi - lo < 250) {
            next.push(s);
            continue;
          }
          result.count++;
          const head = lo > s.sourceStartMs + 1;
          if (head) next.push(copyOf(s, { sourceEndMs: lo }));
          next.push(copyOf(s, { sourceStartMs: lo, sourceEndMs: hi, timeScale: roundSpeed(s.timeScale * speed), ...(head ? { transition: null } : {}) }));
          if (hi < s.sourceEndMs - 1) next.push(copyOf(s, { sourceStartMs: hi, transition: null }));
        }
        list = next;
      }
    }
    P().scene.slices = list;
    S.selected = null;
    S.multi = null;
    result.savedMs = Math.max(0, before - outDuration());
  }, STEP);
  return result;
}

// Source ms used by ramp steps j0..j1−1 of R output ms.
const stepCost = (k, R, j0, j1) => k.slice(j0, j1).reduce((sum, kj) => sum + (kj * R) / 8, 0);

/**
 * Turns every abrupt change of speed between two clips (a factor of e^0.25
 * or more) into a ramp of 8 steps of about rampMs output ms, taken from the
 * end of the clip before and the start of the clip after (at most 45 % of
 * either). Answers the number of ramps made.
 */
export function easeSpeedChanges(rampMs) {
  let made = 0;
  change(null, () => {
    const list = P().scene.slices.slice();
    if (finite(rampMs) && rampMs > 0) {
      // From the last cut back, so inserted steps never shift a cut still to visit.
      for (let i = list.length - 2; i >= 0; i--) {
        const A = list[i];
        const B = list[i + 1];
        if (A.freeze || B.freeze) continue;
        const a = A.timeScale;
        const b = B.timeScale;
        if (!(finite(a) && finite(b) && a > 0 && b > 0) || Math.abs(Math.log(b / a)) < 0.25) continue;
        const k = Array.from({ length: 8 }, (_, j) => a * (b / a) ** ((j + 0.5) / 8));
        const f = Math.min(1, (0.45 * (A.sourceEndMs - A.sourceStartMs)) / stepCost(k, rampMs, 0, 4),
          (0.45 * (B.sourceEndMs - B.sourceStartMs)) / stepCost(k, rampMs, 4, 8));
        if (!(f >= 0.25)) continue;
        const R = rampMs * f;
        const sa = stepCost(k, R, 0, 4);
        const sb = stepCost(k, R, 4, 8);
        // Steps 0–3 end exactly where A ended; steps 4–7 start exactly where B started.
        const steps = [];
        const lay = (clip, from, to, j0) => {
          let t = from;
          for (let j = j0; j < j0 + 4; j++) {
            const end = j === j0 + 3 ? to : t + (k[j] * R) / 8;
            steps.push(copyOf(clip, { sourceStartMs: t, sourceEndMs: end, timeScale: roundSpeed(k[j]), transition: null, freeze: false, ramp: true }));
            t = end;
          }
        };
        lay(A, A.sourceEndMs - sa, A.sourceEndMs, 0);
        lay(B, B.sourceStartMs, B.sourceStartMs + sb, 4);
        list[i] = { ...A, sourceEndMs: A.sourceEndMs - sa };
        list[i + 1] = { ...B, sourceStartMs: B.sourceStartMs + sb };
        list.splice(i + 1, 0, ...steps);
        made++;
      }
    }
    P().scene.slices = list;
  }, STEP);
  return made;
}

/**
 * Inserts a freeze frame of holdMs output ms at the playhead: the clip under
 * it is cut there (5 ms in from either end, never outside the clip), and the
 * held frame becomes the selected clip. Answers false when the playhead is on
 * no clip or on a freeze frame.
 */
export function freezeAtPlayhead(holdMs) {
  const list = P().scene.slices;
  if (!list.length || !(finite(holdMs) && holdMs > 0)) return false;
  const { src, idx } = outToSrc(S.tOut);
  const s = list[idx];
  if (!s || s.freeze) return false;
  const start = s.sourceStartMs;
  const end = s.sourceEndMs;
  const at = Math.min(end, Math.max(start, Math.min(Math.max(src, start + 5), end - 5)));
  if (!finite(at)) return false;
  change(null, () => {
    const freeze = copyOf(s, { freeze: true, transition: null, volume: 0, sourceStartMs: at, sourceEndMs: at + holdMs / 1000, timeScale: 0.001 });
    const rest = copyOf(s, { sourceStartMs: at, sourceEndMs: end, transition: null });
    s.sourceEndMs = at;
    list.splice(idx + 1, 0, freeze, rest);
    S.selected = { type: 'slice', id: freeze.id };
    S.multi = null;
  }, STEP);
  return true;
}
