// The recording flow wired to the page: the camera's media recorder, the
// recording box, and the bar's size. The microphone is recorded natively with
// the screen.
import { invoke } from '../bridge.js';
import { state, $, hooks, anyLoading, showError } from './state.js';
import { resizeBar, showBar, win } from './window.js';
import { closeMenu } from './menu.js';
import { getPreview, openCameraStream, showStream, clearStream } from './preview.js';
import { micUnavailable } from './meters.js';
import { chooseRecorderType } from './mimetypes.js';
import { stopTracks } from './media.js';
import { createFlow, errorText } from './flow.js';

const SLICE_MS = 500;
// A recorder whose stop event never comes must not keep the take from being stopped.
const STOP_WAIT_MS = 10000;

const log = (msg) => invoke('dbg_log', { msg }).catch(() => {});

function recorderHandle(stream, kind, { shared, release, onStart }) {
  const { ext, options } = chooseRecorderType(kind, (t) => MediaRecorder.isTypeSupported(t));
  const rec = new MediaRecorder(stream, options);
  return {
    ext,
    shared,
    start(onPiece) {
      rec.ondataavailable = (e) => {
        if (e.data && e.data.size > 0) onPiece(e.data);
      };
      rec.start(SLICE_MS);
      if (onStart) onStart();
    },
    stop() {
      if (rec.state === 'inactive') return Promise.resolve();
      return new Promise((resolve) => {
        const timer = setTimeout(() => {
          log(`[recorder] the ${kind} recorder did not report its stop`);
          resolve();
        }, STOP_WAIT_MS);
        rec.addEventListener('stop', () => {
          clearTimeout(timer);
          resolve();
        }, { once: true });
        rec.stop();
      });
    },
    release,
  };
}

async function startCamera() {
  if (typeof MediaRecorder === 'undefined') throw new Error('this web view cannot record camera video');
  const preview = getPreview();
  const stream = preview || (await openCameraStream());
  const shared = !!preview;
  const release = () => {
    if (shared) return;
    clearStream(stream);
    stopTracks(stream);
  };
  try {
    return recorderHandle(stream, 'camera', { shared, release, onStart: shared ? null : () => showStream(stream) });
  } catch (e) {
    release();
    throw e;
  }
}

// A note about the take that the bar shows once it is in view again (the
// editor hides it when the take opens).
let pendingNote = null;
document.addEventListener('visibilitychange', () => {
  if (document.visibilityState !== 'visible' || !pendingNote) return;
  showError(pendingNote);
  pendingNote = null;
});

// The shortcut can start a take while the bar is hidden behind an editor: a
// countdown shows the bar, once it has its countdown size (a hidden bar is
// sized and placed where it will show; a bar just shown has no place yet).
let revealAfterResize = false;

function resizeThenReveal(w, h) {
  return resizeBar(w, h)
    .catch((e) => log(`[recorder] resize_bar failed: ${errorText(e)}`))
    .then(() => {
      if (!revealAfterResize) return undefined;
      revealAfterResize = false;
      return win.show().catch((e) => log(`[recorder] showing the bar failed: ${errorText(e)}`));
    });
}

const ui = {
  countdown() {
    // A bar in view stays as it is: showing it again would place it anew.
    revealAfterResize = document.visibilityState === 'hidden';
    document.body.classList.add('countdown');
    $('stop').textContent = 'Cancel';
    $('stop').hidden = false;
    $('count').hidden = false;
  },
  number(n) {
    $('count').hidden = n === null;
    if (n !== null) $('count').textContent = String(n);
  },
  stopButton(text, hidden) {
    $('stop').textContent = text;
    $('stop').hidden = hidden;
  },
  cameraCanvas(on) {
    $('reccam').hidden = !on;
  },
  recording() {
    document.body.classList.remove('countdown');
    document.body.classList.add('hud');
    $('stop').textContent = 'Stop';
    $('stop').hidden = false;
  },
  timer(text) {
    $('timer').textContent = text;
  },
  reset() {
    document.body.classList.remove('countdown', 'hud');
    $('timer').textContent = '0:00';
    $('count').textContent = '';
    $('count').hidden = false;
    $('stop').textContent = 'Stop';
    $('stop').hidden = false;
    $('reccam').hidden = true;
    showBar().catch((e) => log(`[recorder] resize_bar failed: ${errorText(e)}`));
    hooks.render();
  },
};

const flow = createFlow({
  state,
  invoke,
  sleep: (ms) => new Promise((r) => setTimeout(r, ms)),
  now: () => Date.now(),
  every: (ms, fn) => {
    const id = setInterval(fn, ms);
    return () => clearInterval(id);
  },
  anyLoading,
  closeMenu,
  chooseMode: (mode) => hooks.chooseMode(mode),
  showError,
  log,
  noteAfterStop: (text) => {
    pendingNote = text;
  },
  startCamera,
  // The meter found the chosen microphone silent: the take goes without it.
  micProblem: () => (micUnavailable() ? 'Microphone timed out' : null),
  pieceBytes: (blob) => blob.arrayBuffer(),
  ui,
  resize: resizeThenReveal,
});

export const beginRecording = () => flow.beginRecording();
export const finishRecording = () => flow.finishRecording();
