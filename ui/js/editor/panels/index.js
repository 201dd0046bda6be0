// The side panel: a rail of nine tabs and the body that shows the current
// tab's form, built afresh from the project every time.
import { S, P, $ } from '../state.js';
import { el } from '../widgets.js';
import { panelAppearance } from './appearance.js';
import { panelCursor } from './cursor.js';
import { panelCamera } from './camera.js';
import { panelZoom } from './zoom.js';
import { panelCrop } from './crop.js';
import { panelAnnotate } from './annotate.js';
import { panelCaptions } from './captions.js';
import { panelPace } from './pace.js';

/** The tabs in rail order: id (the page state's tab), title, icon (inner markup of a 24 × 24 line drawing). */
export const TABS = Object.freeze([
  { id: 'background', title: 'Appearance', icon: '<rect x="3" y="4.5" width="18" height="15" rx="2.5"/><path d="M3.5 17l5.5-5.5 4 4 2.5-2.5 5 5"/><circle cx="16" cy="9" r="1.5"/>' },
  { id: 'cursor', title: 'Cursor & motion', icon: '<path d="M6 3.5v15l4-4 2.8 6 2.4-1.1-2.8-5.9h5.6z"/>' },
  { id: 'camera', title: 'Camera', icon: '<rect x="2.5" y="6.5" width="13" height="11" rx="2.5"/><path d="M15.5 10.5l6-3.5v10l-6-3.5"/>' },
  { id: 'zoom', title: 'Zoom', icon: '<circle cx="10.5" cy="10.5" r="6.5"/><path d="M15.5 15.5L20.5 20.5M10.5 7.5v6M7.5 10.5h6"/>' },
  { id: 'audio', title: 'Audio', icon: '<path d="M4 9.5h3.5L12 5.5v13l-4.5-4H4z"/><path d="M15.5 8.5a5 5 0 0 1 0 7"/>' },
  { id: 'crop', title: 'Crop', icon: '<path d="M6.5 2.5V17.5h15M2.5 6.5h15v15"/>' },
  { id: 'annotate', title: 'Annotate', icon: '<path d="M5 5.5h14M12 5.5v13.5M9 19h6"/>' },
  { id: 'captions', title: 'Captions', icon: '<rect x="2.5" y="5" width="19" height="14" rx="3.5"/><path d="M6.5 11h6M14.5 11h3M6.5 14.5h3M11.5 14.5h6"/>' },
  { id: 'pace', title: 'Pace & transitions', icon: '<path d="M13 2.5L5 13.5h6l-1 8 8-11h-6z"/>' },
]);

const panels = new Map([
  ['background', panelAppearance],
  ['cursor', panelCursor],
  ['camera', panelCamera],
  ['zoom', panelZoom],
  ['crop', panelCrop],
  ['annotate', panelAnnotate],
  ['captions', panelCaptions],
  ['pace', panelPace],
]);

/**
 * Plugs a panel into its tab: fill (panel body element) appends the tab's
 * controls. The audio panel comes from its own module and is registered at
 * start-up.
 */
export function registerPanel(id, fill) {
  panels.set(id, fill);
}

let shownTab = null;

/** Rebuilds the rail and the panel body for the current tab. */
export function renderPanel() {
  const rail = $('rail');
  const body = $('panel');
  rail.replaceChildren(...TABS.map((t) => {
    const b = el(`<button type="button" class="rail-btn"><svg viewBox="0 0 24 24">${t.icon}</svg></button>`);
    b.title = t.title;
    b.setAttribute('aria-label', t.title);
    b.dataset.tab = t.id;
    if (t.id === S.tab) b.classList.add('on');
    b.addEventListener('click', () => {
      S.tab = t.id;
      renderPanel();
    });
    return b;
  }));
  // A rebuild of the same tab keeps the body where it was scrolled to.
  const tab = TABS.find((t) => t.id === S.tab) || TABS[0];
  const keep = tab.id === shownTab ? body.scrollTop : 0;
  body.replaceChildren();
  shownTab = tab.id;
  if (!P()) return;
  const fill = panels.get(tab.id);
  if (fill) fill(body);
  body.scrollTop = keep;
}
