// Cursor & motion: the cursor's size, style, hiding and click effect, and how
// the camera follows the cursor and the text caret.
import { P } from '../state.js';
import { change } from '../history.js';
import { h3, slider, toggle, segmented, colorField, el } from '../widgets.js';
import { drawCursor } from '../../compositor/cursors.js';
import { note, field, secs } from './kit.js';

/** Cursor styles with the names their tiles show as tooltips. */
export const CURSOR_TILES = Object.freeze([['macos', 'Dark'], ['light', 'Light'], ['accent', 'Accent'], ['dot', 'Dot']]);
/** The hiding delay stored when "Hide cursor if not moving" is turned on (ms). */
export const HIDE_AFTER_MS = 2000;

/** A slider over a time in ms, shown and moved in seconds. */
export function msSlider(label, min, max, step, obj, key, undoKey) {
  return slider(label, min, max, step, () => obj[key] / 1000, (v) => {
    obj[key] = Math.round(v * 1000);
  }, { fmt: secs, key: undoKey, track: true });
}

function styleTiles(c) {
  const grid = el('<div class="swatches cursor-tiles"></div>');
  for (const [style, name] of CURSOR_TILES) {
    const b = document.createElement('button');
    b.type = 'button';
    b.title = name;
    b.dataset.style = style;
    const cv = document.createElement('canvas');
    cv.width = 72;
    cv.height = 48;
    const g = cv.getContext('2d');
    g.fillStyle = '#2a2c3d';
    g.fillRect(0, 0, 72, 48);
    drawCursor(g, 0, 28, 8, 30, style);
    b.append(cv);
    if (c.style === style) b.classList.add('on');
    b.addEventListener('click', () => change(null, () => {
      c.style = style;
    }, { track: false, panel: true }));
    grid.append(b);
  }
  return grid;
}

export function panelCursor(body) {
  const c = P().config.cursor;
  const a = P().config.animations;
  body.append(h3('Cursor'));
  body.append(slider('Size', 10, 80, 1, () => c.size, (v) => { c.size = v; }, { fmt: (v) => `${v} pt` }));
  body.append(field('Cursor style', styleTiles(c)));
  body.append(toggle('Hide cursor if not moving', '', () => c.hideNotMovingAfterMs != null, (on) => {
    c.hideNotMovingAfterMs = on ? HIDE_AFTER_MS : null;
  }, { track: true }));
  body.append(toggle('Hide cursor', '', () => !!c.hide, (v) => { c.hide = v; }, { track: true }));
  body.append(segmented('Click effect', [['none', 'None'], ['circle', 'Circle'], ['ripple', 'Ripple']],
    () => c.clickEffect, (v) => { c.clickEffect = v; }));
  if (c.clickEffect !== 'none') {
    body.append(colorField('Effect color', () => c.clickEffectColor, (v) => { c.clickEffectColor = v; }));
  }

  body.append(h3('Camera motion'));
  body.append(segmented('Follow', [['center', 'Keep centered'], ['edge', 'Only near edges']],
    () => a.follow, (v) => { a.follow = v; }, { track: true }));
  body.append(note('Zoomed views keep the cursor in the middle of the screen. While you type, the camera moves to the text caret (grant Accessibility in Permissions).'));
  body.append(msSlider('Camera smoothness', 0.1, 1.2, 0.05, a, 'followSmoothMs', 'follow-smooth'));
  body.append(msSlider('Typing follow', 0.05, 0.8, 0.05, a, 'typingSmoothMs', 'typing-smooth'));
  body.append(msSlider('Cursor smoothing', 0, 0.5, 0.01, a, 'cursorSmoothMs', 'cursor-smooth'));
  body.append(msSlider('Zoom ease in', 0, 1.5, 0.05, a, 'easeInMs', 'ease-in-all'));
  body.append(msSlider('Zoom ease out', 0, 1.5, 0.05, a, 'easeOutMs', 'ease-out-all'));
}
