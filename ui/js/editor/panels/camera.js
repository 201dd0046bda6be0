// Camera: the camera layouts over time (blocks on the Camera track, each
// optionally with camera settings of its own) and the default camera bubble.
import { S, P, findItem } from '../state.js';
import { change } from '../history.js';
import { h3, slider, toggle, segmented, colorField, el } from '../widgets.js';
import { LAYOUT_NAMES } from '../timeline-model.js';
import { addLayoutAtPlayhead, deleteSelected } from '../timeline-edits.js';
import { note, lineButton, field, pct, posGrid } from './kit.js';

const LAYOUT_ORDER = ['bubble', 'hidden', 'large', 'camera', 'side-right', 'side-left'];
const TILE_ORDER = ['bubble', 'side-right', 'side-left', 'camera', 'large', 'hidden'];
const SHAPES = [[1, 'Square'], [4 / 3, '4:3'], [16 / 9, '16:9'], [3 / 4, '3:4']];

// Small drawings of each layout: the frame, the screen and the camera.
const TILE_ICONS = {
  bubble: '<rect x="2.5" y="4.5" width="19" height="15" rx="2"/><circle cx="17" cy="15" r="2.6"/>',
  'side-right': '<rect x="2.5" y="4.5" width="19" height="15" rx="2"/><path d="M14 4.5v15"/><circle cx="17.8" cy="12" r="2"/>',
  'side-left': '<rect x="2.5" y="4.5" width="19" height="15" rx="2"/><path d="M10 4.5v15"/><circle cx="6.2" cy="12" r="2"/>',
  camera: '<rect x="2.5" y="4.5" width="19" height="15" rx="2"/><circle cx="12" cy="10.5" r="3"/><path d="M6.5 19.5c1-3 3-4.5 5.5-4.5s4.5 1.5 5.5 4.5"/>',
  large: '<rect x="2.5" y="4.5" width="19" height="15" rx="2"/><circle cx="15" cy="13" r="4.5"/>',
  hidden: '<rect x="2.5" y="4.5" width="19" height="15" rx="2"/><path d="M4 6l16 12"/>',
};

/** The controls of a camera bubble's settings s; undo keys start with prefix. Every edit only repaints. */
function bubbleControls(body, s, prefix) {
  const redraw = { track: false };
  body.append(toggle('Hide camera', '', () => !!s.hide, (v) => { s.hide = v; }, redraw));
  body.append(toggle('Mirror', '', () => !!s.mirror, (v) => { s.mirror = v; }, redraw));
  body.append(slider('Size', 0.1, 0.6, 0.01, () => s.sizeRatio, (v) => { s.sizeRatio = v; }, { fmt: pct, key: `${prefix}size` }));
  body.append(slider('Roundness', 0, 0.5, 0.01, () => s.cornerRadiusRatio, (v) => { s.cornerRadiusRatio = v; },
    { fmt: (v) => `${Math.round(v * 200)}%`, key: `${prefix}round` }));
  body.append(slider('Scale while zoomed', 0.4, 1, 0.01, () => s.zoomedScale, (v) => { s.zoomedScale = v; },
    { fmt: pct, key: `${prefix}zs` }));
  body.append(segmented('Shape', SHAPES, () => s.aspectRatio, (v) => { s.aspectRatio = v; }));
  body.append(field('Position', posGrid(() => s.position, (p) => { s.position = p; })));
  body.append(toggle('Flush to the frame edge', 'Ignore the padding and sit right on the edge of the video.',
    () => !!s.edgeFlush, (v) => { s.edgeFlush = v; }, redraw));
  if (!s.edgeFlush) {
    body.append(slider('Padding', 0, 2, 0.05, () => s.paddingRatio, (v) => { s.paddingRatio = v; }, { key: `${prefix}pad` }));
  }
  body.append(toggle('Shadow', '', () => !!s.shadow, (v) => { s.shadow = v; }, redraw));
  body.append(toggle('Border', '', () => !!s.border, (v) => { s.border = v; }, redraw));
  if (s.border) {
    body.append(colorField('Border color', () => s.borderColor || '#ffffff', (c) => { s.borderColor = c; }));
  }
}

function layoutTiles() {
  const grid = el('<div class="add-grid two"></div>');
  for (const layout of TILE_ORDER) {
    const b = el(`<button type="button" class="add-tile"><svg viewBox="0 0 24 24">${TILE_ICONS[layout]}</svg><span></span></button>`);
    b.lastChild.textContent = LAYOUT_NAMES[layout];
    b.dataset.layout = layout;
    b.addEventListener('click', () => addLayoutAtPlayhead(layout));
    grid.append(b);
  }
  return grid;
}

export function panelCamera(body) {
  const p = P();
  body.append(h3('Camera'));
  if (!p.media.camera) {
    body.append(note('This recording has no camera track. Enable a camera in the recorder toolbar before recording.'));
    return;
  }
  body.append(h3('Layout over time'));
  const lay = S.selected && S.selected.type === 'layout' ? findItem('layout', S.selected.id) : null;
  if (lay) {
    body.append(segmented('Layout', LAYOUT_ORDER.map((v) => [v, LAYOUT_NAMES[v]]), () => lay.layout,
      (v) => { lay.layout = v; }, { track: true, timeline: true }));
    body.append(toggle('Own camera settings', 'Give this block its own size, position, shape and look. The camera eases between blocks.',
      () => !!lay.settings, (on) => { lay.settings = on ? structuredClone(p.config.camera) : null; }, { track: false }));
    body.append(note('Drag the purple block on the Camera track to move it, its ends to trim.'));
    body.append(lineButton('Remove this block', deleteSelected, { danger: true }));
    if (lay.settings) {
      body.append(h3("This block's camera"));
      bubbleControls(body, lay.settings, `blk-${lay.id}-`);
    }
  } else {
    body.append(note('Show the camera differently for part of the video. Adds a block at the playhead on the Camera track; every block can have its own settings.'));
    body.append(layoutTiles());
  }
  body.append(h3(lay ? 'Default for the whole video' : 'Bubble'));
  bubbleControls(body, p.config.camera, 'cam-');
}
