// Zoom: the defaults of new zoom regions, or the settings of the selected
// regions (several at once when more than one is selected).
import { S, P, findItem } from '../state.js';
import { h3, slider, toggle } from '../widgets.js';
import { selectedZoomIds, addZoomAtPlayhead, autoZoom, deleteSelected } from '../timeline-edits.js';
import { note, lineButton, secs } from './kit.js';
import { msSlider } from './cursor.js';

/** The selected regions that still exist, the one whose settings show first. */
export function zoomGroup() {
  if (!S.selected || S.selected.type !== 'zoom') return [];
  const z = findItem('zoom', S.selected.id);
  if (!z) return [];
  const rest = selectedZoomIds().filter((id) => id !== z.id).map((id) => findItem('zoom', id)).filter(Boolean);
  return [z, ...rest];
}

export function panelZoom(body) {
  const a = P().config.animations;
  const group = zoomGroup();
  if (!group.length) {
    body.append(h3('Zoom'));
    body.append(note('Zooms are created automatically from your clicks and typing. Select a zoom block on the timeline to edit it, or add one at the playhead.'));
    body.append(slider('Default zoom level', 1.2, 4, 0.1, () => a.defaultZoom, (v) => { a.defaultZoom = v; },
      { fmt: (v) => `${Number(v).toFixed(1)}×` }));
    body.append(msSlider('Default ease in', 0, 1.5, 0.05, a, 'easeInMs', 'ease-in-default'));
    body.append(msSlider('Default ease out', 0, 1.5, 0.05, a, 'easeOutMs', 'ease-out-default'));
    body.append(lineButton('Add zoom at playhead', addZoomAtPlayhead));
    body.append(lineButton('Regenerate from clicks & typing', autoZoom));
    return;
  }
  const z = group[0];
  const n = group.length;
  const all = (fn) => (v) => group.forEach((g) => fn(g, v));
  body.append(h3(n > 1 ? `Zoom regions · ${n} selected` : 'Zoom region'));
  body.append(note(n > 1
    ? 'Showing the first region’s settings. Changing a control applies it to all selected regions.'
    : 'Shift-click more zoom blocks to edit several at once.'));
  body.append(slider('Zoom level', 1.1, 5, 0.05, () => z.zoom, all((g, v) => { g.zoom = v; }),
    { fmt: (v) => `${Number(v).toFixed(2)}×`, key: `zl-${z.id}`, track: true, timeline: true }));
  body.append(slider('Ease in', 0, 1.5, 0.05, () => (z.easeInMs ?? a.easeInMs) / 1000,
    all((g, v) => { g.easeInMs = Math.round(v * 1000); }), { fmt: secs, key: `ei-${z.id}`, track: true }));
  body.append(slider('Ease out', 0, 1.5, 0.05, () => (z.easeOutMs ?? a.easeOutMs) / 1000,
    all((g, v) => { g.easeOutMs = Math.round(v * 1000); }), { fmt: secs, key: `eo-${z.id}`, track: true }));
  body.append(note('The camera keeps the cursor centred and follows the text caret while you type.'));
  body.append(toggle('Instant animation', 'Apply the zoom immediately without easing.', () => !!z.instant,
    all((g, v) => { g.instant = v; }), { track: true }));
  body.append(toggle('Disabled', '', () => !!z.isDisabled, all((g, v) => { g.isDisabled = v; }), { track: true }));
  body.append(lineButton(n > 1 ? `Delete ${n} zooms` : 'Delete zoom', deleteSelected, { danger: true }));
}
