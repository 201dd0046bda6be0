// Small pieces the side panels share: notes, full-width buttons, the position
// grid, value texts, and choosing an image file as a data address.
import { invoke, dialog } from '../../bridge.js';
import { change } from '../history.js';
import { el } from '../widgets.js';

/** A small grey note. */
export function note(text) {
  const d = document.createElement('div');
  d.className = 'hint note';
  d.textContent = text;
  return d;
}

/** A full-width button with a dashed border; danger makes its text red. */
export function lineButton(text, onClick, { danger = false } = {}) {
  const b = document.createElement('button');
  b.type = 'button';
  b.className = danger ? 'btn-line danger' : 'btn-line';
  b.textContent = text;
  b.addEventListener('click', onClick);
  return b;
}

/** A labelled field holding `control`. */
export function field(label, control) {
  const f = el('<div class="field"><div class="lbl"><span class="name"></span></div></div>');
  f.querySelector('.name').textContent = label;
  f.append(control);
  return f;
}

/** Percent text: round(v × 100) and "%". */
export const pct = (v) => `${Math.round(Number(v) * 100)}%`;
/** Seconds text of a value already in seconds: two decimals and " s". */
export const secs = (v) => `${Number(v).toFixed(2)} s`;

/** The nine positions of the position grid: x, y and the button's label. */
export const POSITIONS = Object.freeze([
  [0, 0, '↖'], [0.5, 0, '↑'], [1, 0, '↗'],
  [0, 0.5, '←'], [0.5, 0.5, '•'], [1, 0.5, '→'],
  [0, 1, '↙'], [0.5, 1, '↓'], [1, 1, '↘'],
]);

/** Whether a grid position is the current one: both coordinates within 0.01. */
export const isPosition = (cur, x, y) => !!cur && Math.abs(cur.x - x) <= 0.01 && Math.abs(cur.y - y) <= 0.01;

/** The position grid: get () answers {x, y}; a press sets the position in one edit and rebuilds the panel. */
export function posGrid(get, set) {
  const g = el('<div class="pos-grid"></div>');
  const cur = get();
  for (const [x, y, label] of POSITIONS) {
    const b = document.createElement('button');
    b.type = 'button';
    b.textContent = label;
    if (isPosition(cur, x, y)) b.classList.add('on');
    b.addEventListener('click', () => change(null, () => set({ x, y }), { track: false, panel: true }));
    g.append(b);
  }
  return g;
}

/**
 * Asks for one image file and answers it as a data address, or null when
 * the dialog was cancelled. A file that cannot be read rejects with the
 * native error.
 */
export async function pickImage(extensions) {
  const picked = await dialog.open({ multiple: false, filters: [{ name: 'Images', extensions }] });
  const path = Array.isArray(picked) ? picked[0] : picked;
  if (!path) return null;
  return invoke('read_image_data_url', { path });
}

export const errorText = (e) => (e && e.message ? e.message : String(e));
