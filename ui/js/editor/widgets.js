// Control builders of the side panels. Every edit they make goes through
// `change`, so each control is undoable; labels and values are set as text.
import { change } from './history.js';

/**
 * The first node of `markup`. Markup is the program's own: never pass text
 * from the project, a file or the user (set that with textContent).
 */
export function el(markup) {
  const t = document.createElement('template');
  t.innerHTML = markup.trim();
  return t.content.firstChild;
}

/** A level-3 heading. */
export function h3(text) {
  const h = document.createElement('h3');
  h.textContent = text;
  return h;
}

function labelRow(label) {
  const row = el('<div class="lbl"><span class="name"></span><span class="val"></span></div>');
  row.firstChild.textContent = label;
  return row;
}

/**
 * A labelled range input with its value text.
 * options: fmt (value text, default the value), track, timeline (default
 * false), key (undo key; default the label, so one drag is one step).
 */
export function slider(label, min, max, step, get, set, { fmt = (v) => String(v), track = false, timeline = false, key } = {}) {
  const field = el('<div class="field"></div>');
  const row = labelRow(label);
  const val = row.lastChild;
  const input = document.createElement('input');
  input.type = 'range';
  input.min = String(min);
  input.max = String(max);
  input.step = String(step);
  input.value = String(get());
  input.setAttribute('aria-label', label);
  val.textContent = fmt(get());
  input.addEventListener('input', () => {
    const v = Number(input.value);
    change(key ?? label, () => set(v), { track, timeline });
    val.textContent = fmt(get());
  });
  field.append(row, input);
  return field;
}

/** A row with a label, a small hint and a switch; a click flips the value. */
export function toggle(label, hint, get, set, { track = false } = {}) {
  const row = el('<div class="row-t"><div class="t"><div class="name"></div></div><button type="button" class="toggle" role="switch"><i></i></button></div>');
  row.querySelector('.name').textContent = label;
  if (hint) {
    const h = document.createElement('div');
    h.className = 'hint';
    h.textContent = hint;
    row.firstChild.append(h);
  }
  const sw = row.lastChild;
  const on = !!get();
  sw.classList.toggle('on', on);
  sw.setAttribute('aria-checked', String(on));
  sw.setAttribute('aria-label', label);
  sw.addEventListener('click', () => change(null, () => set(!get()), { track, panel: true }));
  return row;
}

/** A labelled group of buttons, one per [value, text] option; the current one is `on`. */
export function segmented(label, options, get, set, { track = false, timeline = false } = {}) {
  const field = el('<div class="field"></div>');
  const group = el('<div class="seg"></div>');
  const cur = get();
  for (const [value, text] of options) {
    const b = document.createElement('button');
    b.type = 'button';
    b.textContent = text;
    if (value === cur) b.classList.add('on');
    b.addEventListener('click', () => change(null, () => set(value), { track, panel: true, timeline }));
    group.append(b);
  }
  if (label) field.append(labelRow(label));
  field.append(group);
  return field;
}

/** A row with a label and a colour input. */
export function colorField(label, get, set) {
  const row = el('<div class="row-t"><div class="t"><div class="name"></div></div><input type="color"></div>');
  row.querySelector('.name').textContent = label;
  const input = row.lastChild;
  input.value = get() || '#000000';
  input.setAttribute('aria-label', label);
  input.addEventListener('input', () => {
    const c = input.value;
    change(label, () => set(c), { track: false });
  });
  return row;
}
