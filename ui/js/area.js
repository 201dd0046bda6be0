// The area picker: the user drags out the area to record on one display.
import { emit, currentWindow } from './bridge.js';
import { dragRect, pickOutcome, sizeLabelTop, queryNumber } from './areageom.js';

const params = new URLSearchParams(location.search);
const origin = { x: queryNumber(params, 'x'), y: queryNumber(params, 'y') };

const $ = (id) => document.getElementById(id);
let start = null;
let rect = null;
let finished = false;

function draw() {
  const box = $('sel');
  if (!rect) {
    box.hidden = true;
    $('size').hidden = true;
    return;
  }
  box.hidden = false;
  Object.assign(box.style, {
    left: `${rect.left}px`,
    top: `${rect.top}px`,
    width: `${rect.width}px`,
    height: `${rect.height}px`,
  });
  const label = $('size');
  label.hidden = false;
  label.textContent = `${Math.round(rect.width)} × ${Math.round(rect.height)}`;
  label.style.left = `${rect.left}px`;
  label.style.top = `${sizeLabelTop(rect)}px`;
}

async function finish(outcome) {
  if (finished) return;
  finished = true;
  try {
    await emit(outcome.event, outcome.payload);
  } finally {
    currentWindow().close().catch(() => {});
  }
}

document.addEventListener('mousedown', (e) => {
  if (e.button !== 0 || finished) return;
  start = { x: e.clientX, y: e.clientY };
  rect = null;
  $('hint').hidden = true;
  draw();
});

document.addEventListener('mousemove', (e) => {
  if (!start) return;
  rect = dragRect(start, { x: e.clientX, y: e.clientY });
  draw();
});

document.addEventListener('mouseup', (e) => {
  if (e.button !== 0 || !start) return;
  start = null;
  finish(pickOutcome(rect, origin));
});

document.addEventListener('keydown', (e) => {
  if (e.key === 'Escape') finish({ event: 'area-cancelled', payload: {} });
});
