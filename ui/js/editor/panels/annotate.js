// Annotate: add notes at the playhead, edit the selected one's look, and set
// the shortcut display. Every edit here only repaints the preview.
import { rewriteWording } from '../../bridge.js';
import { S, P, hooks, findItem } from '../state.js';
import { change } from '../history.js';
import { h3, slider, toggle, segmented, colorField, el } from '../widgets.js';
import { NOTE_NAMES } from '../timeline-model.js';
import { addAnnotationAtPlayhead, deleteSelected } from '../timeline-edits.js';
import { nearPlayhead } from '../timemap.js';
import { note, lineButton, field, pct } from './kit.js';

const HEX6 = /^#[0-9a-fA-F]{6}/;
const HEX8 = /^#[0-9a-fA-F]{8}$/;

/** The colour part of a colour text: "#" and its first six digits, else black. */
export const hex6 = (c) => (typeof c === 'string' && HEX6.test(c) ? c.slice(0, 7) : '#000000');
/** The opacity of an eight-digit colour (0..1); 1 for anything else. */
export const alphaOf = (c) => (typeof c === 'string' && HEX8.test(c) ? parseInt(c.slice(7), 16) / 255 : 1);
/** A colour with an opacity appended as two lower-case hexadecimal digits. */
export const withAlpha = (rgb, a) => rgb + Math.round(Math.min(1, Math.max(0, a)) * 255).toString(16).padStart(2, '0');

/** The fill a text note's background gets when turned on. */
export const TEXT_BACKGROUND = '#000000b3';

/** The add tiles in order: kind, label, icon. */
const TILES = [
  ['text', 'Text', '<path d="M5 5.5h14M12 5.5v13.5M9 19h6"/>'],
  ['arrow', 'Arrow', '<path d="M5 19L19 5M10 5h9v9"/>'],
  ['box', 'Box', '<rect x="4" y="6" width="16" height="12" rx="2.5"/>'],
  ['ellipse', 'Circle', '<ellipse cx="12" cy="12" rx="8.5" ry="6.5"/>'],
  ['highlight', 'Highlight', '<path d="M14.5 4.5l5 5-8 8H6.5v-5z"/><path d="M4 20.5h16"/>'],
  ['blur', 'Blur', '<circle cx="12" cy="12" r="7.5" stroke-dasharray="2 2.6"/><circle cx="12" cy="12" r="3.5"/>'],
  ['pixelate', 'Pixelate', '<rect x="4.5" y="4.5" width="6" height="6"/><rect x="13.5" y="4.5" width="6" height="6"/><rect x="4.5" y="13.5" width="6" height="6"/><rect x="13.5" y="13.5" width="6" height="6"/>'],
  ['spotlight', 'Spotlight', '<rect x="3.5" y="3.5" width="17" height="17" rx="2"/><circle cx="12" cy="12" r="4.5"/>'],
];

/** The label of a row of the annotation list. */
export function rowLabel(a) {
  return a.kind === 'text' ? `Text · ${String(a.text ?? '').slice(0, 26)}` : NOTE_NAMES[a.kind] || String(a.kind);
}

/** The note under an annotation's controls. */
export function lengthNote(a) {
  const s = ((a.sourceEndMs - a.sourceStartMs) / 1000).toFixed(1);
  return `${s} s long. Drag the block on the Notes track to move it, its ends to trim. Drag on the preview to position${a.kind === 'text' ? '' : ' and resize'}.`;
}

const redraw = { track: false };

function addTiles() {
  const grid = el('<div class="add-grid"></div>');
  for (const [kind, label, icon] of TILES) {
    const b = el(`<button type="button" class="add-tile"><svg viewBox="0 0 24 24">${icon}</svg><span></span></button>`);
    b.lastChild.textContent = label;
    b.title = `Add ${label.toLowerCase()} at the playhead`;
    b.dataset.kind = kind;
    b.addEventListener('click', () => addAnnotationAtPlayhead(kind));
    grid.append(b);
  }
  return grid;
}

function textArea(a) {
  const ta = document.createElement('textarea');
  ta.rows = 3;
  ta.spellcheck = false;
  ta.value = a.text ?? '';
  ta.setAttribute('aria-label', 'Text');
  ta.addEventListener('keydown', (e) => e.stopPropagation());
  ta.addEventListener('focus', () => hooks.prepareAround(a.id));
  ta.addEventListener('input', () => {
    const v = ta.value;
    change(`an-text-${a.id}`, () => { a.text = v; }, { track: false, redraw: nearPlayhead(a), around: a.id, relabel: ['annot', a.id] });
  });
  return field('Text', ta);
}

function editor(body, a) {
  const k = a.kind;
  body.append(h3(NOTE_NAMES[k] || 'Annotation'));
  if (k === 'text') {
    body.append(textArea(a));
    body.append(slider('Size', 16, 140, 1, () => a.fontSize, (v) => { a.fontSize = v; }, { fmt: (v) => `${v} px`, key: `an-fs-${a.id}` }));
    body.append(colorField('Text color', () => hex6(a.color), (c) => { a.color = c; }));
    const hasFill = () => !!a.fill && a.fill !== 'none';
    body.append(toggle('Background', '', hasFill, (on) => { a.fill = on ? TEXT_BACKGROUND : ''; }, redraw));
    if (hasFill()) {
      body.append(colorField('Background color', () => hex6(a.fill), (c) => { a.fill = withAlpha(c, alphaOf(a.fill)); }));
      body.append(slider('Background opacity', 0.1, 1, 0.05, () => alphaOf(a.fill), (v) => { a.fill = withAlpha(hex6(a.fill), v); },
        { fmt: pct, key: `an-fo-${a.id}` }));
    }
  }
  if (k === 'box' || k === 'ellipse' || k === 'arrow' || k === 'highlight') {
    body.append(colorField('Color', () => hex6(a.color), (c) => { a.color = c; }));
    if (k !== 'highlight') {
      body.append(slider('Thickness', 1, 24, 1, () => a.thickness, (v) => { a.thickness = v; }, { fmt: (v) => `${v} px`, key: `an-th-${a.id}` }));
    }
  }
  if (k === 'blur' || k === 'pixelate') {
    body.append(slider('Strength', 0.1, 1, 0.05, () => a.strength, (v) => { a.strength = v; }, { fmt: pct, key: `an-st-${a.id}` }));
  }
  if (k === 'spotlight') {
    body.append(slider('Dim outside', 0.2, 0.95, 0.05, () => a.strength, (v) => { a.strength = v; }, { fmt: pct, key: `an-st-${a.id}` }));
  }
  if (['text', 'arrow', 'box', 'ellipse', 'highlight'].includes(k)) {
    body.append(segmented('Appears', [['fade', 'Fade'], ['pop', 'Pop'], ['none', 'Instant']], () => a.anim, (v) => { a.anim = v; }));
    body.append(segmented('Stays', [['content', 'On the recording'], ['screen', 'On the frame']], () => a.space, (v) => { a.space = v; }));
  }
  body.append(note(lengthNote(a)));
  body.append(lineButton('Delete', deleteSelected, { danger: true }));
}

function list(body, annotations) {
  body.append(h3('On the timeline'));
  for (const a of annotations) {
    const row = document.createElement('button');
    row.type = 'button';
    row.className = 'note-row';
    row.textContent = rowLabel(a);
    row.addEventListener('click', () => {
      S.selected = { type: 'annot', id: a.id };
      S.multi = null;
      hooks.renderTimeline();
      hooks.renderPanel();
      hooks.draw();
    });
    body.append(row);
  }
}

function shortcuts(body) {
  const cfg = P().config;
  if (!cfg.keystrokes) cfg.keystrokes = {};
  const ks = cfg.keystrokes;
  body.append(h3('Shortcut display'));
  body.append(toggle('Show shortcuts',
    rewriteWording('Pops up keys like ⌘C or Esc as you press them. Only recordings made after this feature was added carry shortcut data.'),
    () => !!ks.enabled, (v) => { ks.enabled = v; }, redraw));
  if (!ks.enabled) return;
  body.append(segmented('Position', [['bottom-center', 'Bottom'], ['bottom-left', 'Left'], ['bottom-right', 'Right'], ['top-center', 'Top']],
    () => ks.position, (v) => { ks.position = v; }));
  body.append(slider('Size', 16, 64, 1, () => ks.size, (v) => { ks.size = v; }, { fmt: (v) => `${v} px` }));
  body.append(slider('Stays on screen', 600, 3000, 100, () => ks.holdMs, (v) => { ks.holdMs = v; },
    { fmt: (v) => `${(v / 1000).toFixed(1)} s` }));
}

export function panelAnnotate(body) {
  body.append(h3('Annotate'));
  body.append(note('Add something at the playhead, then drag it on the preview. Blur and spotlight stay on the same spot of the recording as the camera zooms.'));
  body.append(addTiles());
  const a = S.selected && S.selected.type === 'annot' ? findItem('annot', S.selected.id) : null;
  const annotations = P().scene.annotations || [];
  if (a) editor(body, a);
  else if (annotations.length) list(body, annotations);
  shortcuts(body);
}
