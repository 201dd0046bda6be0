// Test double of the editor page's shared state (js/editor/state.js): the
// names the pace and time-map modules use.
export const S = { project: null, track: null, tOut: 0, selected: null, multi: null, tab: 'pace' };
export const P = () => S.project;
export const dir = '/projects/Test.kestrelvane';
export const hooks = { renderPanel() {}, renderTimeline() {}, scheduleTrack() {}, draw() {} };
let next = 0;
/** Predictable ids: id-1, id-2, … */
export const uid = () => `id-${++next}`;
export const clamp = (v, a, b) => Math.min(b, Math.max(a, v));
