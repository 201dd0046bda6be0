// The bar's own window: its size (bottom-centre kept by the native side) and
// dragging it by its background.
import { currentWindow, invoke } from '../bridge.js';
import { BAR_W, BAR_H } from './state.js';

export const win = currentWindow();

export function resizeBar(w, h) {
  return invoke('resize_bar', { w, h });
}

export const showBar = () => resizeBar(BAR_W, BAR_H);

const NO_DRAG = 'button, canvas, input, select, .menu, #error';

export function enableDragging() {
  document.addEventListener('mousedown', (e) => {
    if (e.button !== 0) return;
    if (e.target && e.target.closest && e.target.closest(NO_DRAG)) return;
    win.startDragging().catch(() => {});
  });
}
