// Test double of the editor's undo history (js/editor/history.js): `change`
// runs the edit and records its key and options as one step.
export const steps = [];
export function change(key, mutate, opts = {}) {
  steps.push({ key, opts });
  mutate();
}
