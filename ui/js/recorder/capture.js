// The recording flow wired to the page: the media recorders of the
// microphone and the camera, the recording box, and the bar's size.
import { invoke } from '../bridge.js';
import { state, $, hooks, anyLoading, showError } from './state.js';
import { resizeBar, showBar, win } from './window.js';
import { closeMenu } from './menu.js';
import { guardAudio } from './audioguard.js';
import { getPreview, openCameraStream, showStream, clearStream } from './preview.js';
import { micConstraint, micUnavailable } from './meters.js';
import { chooseRecorderType } from './mimetypes.js';
import { getUserMediaWithin, stopTracks } from './media.js';
import { createFlow, errorText } from './flow.js';

const SLICE_MS = 500;
const MIC_TIMEOUT_MS = 8000;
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

async function startMic() {
  if (typeof MediaRecorder === 'undefined') throw new Error('this web view cannot record audio');
  // The meter found it silent: the take starts at once, without it.
  if (micUnavailable()) throw new Error('Microphone timed out');
  await guardAudio({ force: true });
  const devices = await navigator.mediaDevices.enumerateDevices();
  const pick = micConstraint(devices, state.micName);
  const audio = {
    ...(pick === true ? {} : pick),
    echoCancellation: false,
    noiseSuppression: false,
    autoGainControl: false,
    channelCount: { ideal: 2 },
  };
  const raw = await getUserMediaWithin({ audio, video: false }, MIC_TIMEOUT_MS, 'Microphone');
  // Louder, limited, mono on both channels.
  let ctx = null;
  let recorded = raw;
  try {
    ctx = new AudioContext({ sampleRate: 48000 });
    const source = ctx.createMediaStreamSource(raw);
    const gain = new GainNode(ctx, { gain: 4, channelCount: 1, channelCountMode: 'explicit', channelInterpretation: 'speakers' });
    const limiter = new DynamicsCompressorNode(ctx, { threshold: -3, knee: 0, ratio: 20 });
    const out = new MediaStreamAudioDestinationNode(ctx, { channelCount: 2, channelInterpretation: 'speakers' });
    source.connect(gain).connect(limiter).connect(out);
    ctx.resume().catch(() => {});
    recorded = out.stream;
  } catch (e) {
    log(`[recorder] microphone processing unavailable, recording the raw input: ${errorText(e)}`);
    if (ctx) ctx.close().catch(() => {});
    ctx = null;
    recorded = raw;
  }
  const release = () => {
    stopTracks(raw);
    if (ctx) ctx.close().catch(() => {});
    ctx = null;
  };
  try {
    return recorderHandle(recorded, 'mic', { shared: false, release });
  } catch (e) {
    release();
    throw e;
  }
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
  startMic,
  pieceBytes: (blob) => blob.arrayBuffer(),
  ui,
  resize: resizeThenReveal,
});

export const beginRecording = () => flow.beginRecording();
export const finishRecording = () => flow.finishRecording();
