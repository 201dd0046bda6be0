// The "Pace & transitions" side panel: speed up idle parts, ease speed
// changes into ramps, freeze the frame at the playhead, and choose the
// transition at the selected cut. Its options live here for the life of the
// editor page; the edits themselves are in js/editor/pace.
import { S, P, hooks } from '../state.js';
import { h3, slider, toggle, segmented } from '../widgets.js';
import { findIdle, applyIdle, easeSpeedChanges, freezeAtPlayhead } from '../pace.js';

/** The side-panel tab of this panel. */
export const PACE_TAB = Object.freeze({ id: 'pace', title: 'Pace & transitions', icon: 'M13 3L5 14h6l-1 7 8-11h-6z' });

/** Panel options, shared by every redraw of the panel; not part of the project. */
export const opt = { minIdle: 2.5, speed: 4, keepSpeech: true, ramp: 0.4, hold: 1.5, status: '' };

/** Transition kinds offered at a cut: value (null for none) and label. */
export const KINDS = Object.freeze([
  [null, 'None'], ['dissolve', 'Dissolve'], ['fade', 'Fade'], ['flash', 'Flash'], ['blur', 'Blur'], ['slide', 'Slide'], ['zoom', 'Zoom'],
]);

// An idle analysis is running: the button stays disabled across redraws, so
// a second press can never speed the same stretches up twice.
let looking = false;

const seconds = (v) => `${Number(v).toFixed(1)} s`;

function note(text) {
  const d = document.createElement('div');
  d.className = 'hint';
  d.textContent = text;
  return d;
}

function button(text, onClick) {
  const b = document.createElement('button');
  b.type = 'button';
  b.className = 'btn-line';
  b.textContent = text;
  b.addEventListener('click', onClick);
  return b;
}

/** The status text after an idle pass. */
export function idleStatus(count, ramps, savedMs) {
  return `Sped up ${count} stretch${count === 1 ? '' : 'es'}${ramps >= 1 ? ', eased in and out' : ''}. Saved ${(savedMs / 1000).toFixed(1)} s.`;
}

/** The status text after easing speed changes. */
export function easeStatus(n) {
  return n ? `Eased ${n} speed change${n === 1 ? '' : 's'}.` : 'No speed changes to ease (or the clips are too short).';
}

async function findAndSpeedUp() {
  looking = true;
  hooks.renderPanel();
  try {
    const p = P();
    const mic = !!(p && p.media && p.media.mic);
    const stretches = await findIdle(opt.minIdle * 1000, opt.keepSpeech && mic);
    if (!Array.isArray(stretches) || !stretches.length) {
      opt.status = 'No idle stretches that long. Try a shorter minimum.';
    } else {
      const { count, savedMs } = applyIdle(stretches, opt.speed);
      const ramps = opt.ramp > 0 ? easeSpeedChanges(opt.ramp * 1000) : 0;
      opt.status = idleStatus(count, ramps, savedMs);
    }
  } catch (e) {
    opt.status = `Could not analyse the recording: ${e && e.message ? e.message : e}`;
  } finally {
    looking = false;
  }
  hooks.renderPanel();
}

/** Fills the emptied panel body with the pace and transition controls. */
export function panelPace(container) {
  const p = P();
  const slices = (p && p.scene && p.scene.slices) || [];

  container.append(
    h3('Speed up idle parts'),
    note('Finds stretches with no clicks, typing or cursor movement (and no talking) and fast-forwards them.'),
    slider('Idle for at least', 1, 10, 0.5, () => opt.minIdle, (v) => { opt.minIdle = v; }, { fmt: seconds, key: 'pace-min' }),
    segmented('Speed', [[2, '2×'], [4, '4×'], [8, '8×']], () => opt.speed, (v) => { opt.speed = v; }),
  );
  if (p && p.media && p.media.mic) {
    container.append(toggle("Keep the parts where I'm talking", '', () => opt.keepSpeech, (v) => { opt.keepSpeech = v; }));
  }
  const find = button(looking ? 'Looking…' : 'Find and speed up', findAndSpeedUp);
  find.disabled = looking;
  container.append(find, note(opt.status));

  container.append(
    h3('Speed ramps'),
    note('Turns each abrupt change of speed between clips into a smooth ease.'),
    slider('Ease length', 0.2, 1.5, 0.1, () => opt.ramp, (v) => { opt.ramp = v; }, { fmt: seconds, key: 'pace-ramp' }),
    button('Ease all speed changes', () => {
      opt.status = easeStatus(easeSpeedChanges(opt.ramp * 1000));
      hooks.renderPanel();
    }),
  );

  container.append(
    h3('Freeze frame'),
    slider('Hold for', 0.5, 5, 0.5, () => opt.hold, (v) => { opt.hold = v; }, { fmt: seconds, key: 'pace-hold' }),
    button('Freeze at playhead', () => freezeAtPlayhead(opt.hold * 1000)),
  );

  container.append(h3('Transition'));
  const sel = S.selected;
  const idx = sel && sel.type === 'slice' ? slices.findIndex((s) => s && s.id === sel.id) : -1;
  if (idx <= 0) {
    container.append(note('Click the + on the timeline at a cut between two clips to give it a transition.'));
    return;
  }
  const s = slices[idx];
  const style = segmented('Style', KINDS.map(([v, label]) => [v ?? 'none', label]), () => (s.transition ? s.transition.kind : 'none'), (v) => {
    s.transition = v === 'none' ? null : { kind: v, durationMs: (s.transition && s.transition.durationMs) ?? 500 };
  }, { track: true, timeline: true });
  // Seven choices do not fit one row of the panel: let them wrap.
  const group = style.querySelector('.seg');
  if (group) group.style.flexWrap = 'wrap';
  container.append(note(`At the cut before “${s.freeze ? 'freeze' : `clip ${idx + 1}`}”.`), style);
  if (s.transition) {
    container.append(
      slider('Length', 0.2, 1.5, 0.1, () => s.transition.durationMs / 1000, (v) => {
        if (s.transition) s.transition.durationMs = Math.round(v * 1000);
      }, { fmt: seconds, key: `trans-len-${s.id}`, track: true }),
      note('Dissolve blends the two clips into each other. Fade dips to black, Flash to white, Blur softens the cut, Slide pushes the picture away and Zoom punches in.'),
    );
  }
}
