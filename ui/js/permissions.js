// The permissions page: one row per permission with its state and a button
// that asks for it or opens the system's privacy settings; checks again every
// 1.5 s and when the window gains focus.
import { invoke, currentWindow } from './bridge.js';
import { ROWS, isBlocked, pageView } from './permissions-model.js';

const POLL_MS = 1500;

const rowEl = (key) => document.querySelector(`.row[data-row="${key}"]`);
const byId = (id) => document.getElementById(id);

function render(view) {
  for (const r of view.rows) {
    const el = rowEl(r.key);
    el.classList.toggle('granted', r.tone === 'granted');
    el.classList.toggle('denied', r.tone === 'denied');
    el.querySelector('.state').textContent = r.text;
    const button = el.querySelector('button');
    button.hidden = r.button === null;
    if (r.button !== null) button.textContent = r.button;
  }
  byId('continue').disabled = !view.continueEnabled;
  byId('note').hidden = !view.showRestart;
  byId('restart').hidden = !view.showRestart;
  byId('skip').hidden = !view.showSkip;
}

/** Asks for the states and shows them; a failing call leaves the rows as they were. */
async function refresh() {
  const status = await invoke('permission_status');
  render(pageView(status));
}

function refreshQuietly() {
  refresh().catch((e) => console.error('permission_status failed:', e));
}

async function askDevice(row) {
  const status = await invoke('permission_status');
  if (isBlocked(row.state(status))) {
    await invoke('open_privacy_pane', { kind: row.kind });
    return;
  }
  try {
    const constraints = row.key === 'camera' ? { video: true, audio: false } : { audio: true, video: false };
    const stream = await navigator.mediaDevices.getUserMedia(constraints);
    for (const track of stream.getTracks()) track.stop();
  } catch (e) {
    await invoke('open_privacy_pane', { kind: row.kind });
  }
  await refresh();
}

async function press(row) {
  switch (row.key) {
    case 'screen':
      if (!(await invoke('request_screen_access'))) await invoke('open_privacy_pane', { kind: 'screen' });
      await refresh();
      break;
    case 'camera':
    case 'microphone':
      await askDevice(row);
      break;
    case 'accessibility':
      await invoke('open_privacy_pane', { kind: 'accessibility' });
      break;
    case 'input':
      if (!(await invoke('request_input_monitoring'))) await invoke('open_privacy_pane', { kind: 'input' });
      await refresh();
      break;
  }
}

async function proceed() {
  await invoke('show_recorder');
  await currentWindow().close();
}

function report(promise) {
  promise.catch((e) => console.error(e));
}

function wireButtons() {
  for (const row of ROWS) {
    const button = rowEl(row.key).querySelector('button');
    button.textContent = row.label;
    button.hidden = false;
    button.addEventListener('click', () => report(press(row)));
  }
  byId('check').addEventListener('click', refreshQuietly);
  byId('restart').addEventListener('click', () => report(invoke('restart_app')));
  byId('continue').addEventListener('click', () => report(proceed()));
  byId('skip').addEventListener('click', () => report(proceed()));
}

async function start() {
  wireButtons();
  try {
    await refresh();
  } catch (e) {
    console.error('permission_status failed:', e);
    return;
  }
  setInterval(refreshQuietly, POLL_MS);
  window.addEventListener('focus', refreshQuietly);
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') report(proceed());
  });
}

start();
