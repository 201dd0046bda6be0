// The camera preview of the idle bar, and the drawing of the camera into the
// bar's preview square and the recording box.
import { state, $, setLoading, showError } from './state.js';
import { getUserMediaWithin, stopTracks } from './media.js';
import { errorText } from './flow.js';

const OPEN_TIMEOUT_MS = 8000;
const DRAW_MS = 50;
const NO_VIDEO_CHECK_MS = 3500;

let stream = null; // the preview stream
let openedFor = null; // the camera id it was opened for
let drawRun = 0;
let opening = false;

export const getPreview = () => stream;

/** The chosen camera at 1280 × 720 and 30 fps if it can, else any camera. */
export async function openCameraStream() {
  const ideal = { width: { ideal: 1280 }, height: { ideal: 720 }, frameRate: { ideal: 30 } };
  const tries = [];
  if (state.cameraId) tries.push({ ...ideal, deviceId: { ideal: state.cameraId } });
  tries.push(ideal, true);
  let last;
  for (const video of tries) {
    try {
      return await getUserMediaWithin({ video, audio: false }, OPEN_TIMEOUT_MS, 'Camera');
    } catch (e) {
      last = e;
    }
  }
  throw last;
}

// The centre square of the video, scaled into the canvas.
function drawSquare(video, canvas) {
  const vw = video.videoWidth;
  const vh = video.videoHeight;
  const side = Math.min(vw, vh);
  const g = canvas.getContext('2d');
  g.drawImage(video, (vw - side) / 2, (vh - side) / 2, side, side, 0, 0, canvas.width, canvas.height);
}

/** Draws the hidden video into the preview square, and into the recording box while recording. */
export function startDrawLoop() {
  const run = ++drawRun;
  const video = $('camvideo');
  const tick = () => {
    if (run !== drawRun) return;
    if (video.videoWidth) {
      drawSquare(video, $('campreview'));
      if (state.phase === 'recording') drawSquare(video, $('reccam'));
    }
    setTimeout(tick, DRAW_MS);
  };
  tick();
  setTimeout(() => {
    if (run === drawRun && !video.videoWidth)
      showError('The camera is not delivering video. Check Camera access in Permissions.');
  }, NO_VIDEO_CHECK_MS);
}

/** Puts a stream on the hidden video and draws it. */
export function showStream(s) {
  const video = $('camvideo');
  video.srcObject = s;
  video.play().catch(() => {});
  startDrawLoop();
}

/** Takes a stream off the hidden video (if it is there) and ends the drawing. */
export function clearStream(s) {
  const video = $('camvideo');
  if (video.srcObject !== s) return;
  drawRun++;
  video.srcObject = null;
}

export function stopPreview() {
  const s = stream;
  stream = null;
  openedFor = null;
  $('opt-camera').classList.remove('live');
  if (!s) return;
  clearStream(s);
  stopTracks(s);
}

const wanted = () => state.camera && state.phase === 'idle' && document.visibilityState === 'visible';

export async function syncPreview() {
  if (!wanted()) {
    // Outside the idle bar the recording may be using the stream.
    if (state.phase === 'idle') stopPreview();
    return;
  }
  // Another camera was chosen: the preview (and a recording sharing it) must show that one.
  if (stream && openedFor !== state.cameraId) stopPreview();
  if (stream || opening) return;
  opening = true;
  setLoading('camera', true);
  const forId = state.cameraId;
  let s;
  try {
    s = await openCameraStream();
  } catch (e) {
    opening = false;
    setLoading('camera', false);
    stopPreview();
    showError(`Camera preview unavailable: ${errorText(e)}`);
    return;
  }
  opening = false;
  setLoading('camera', false);
  if (!wanted() || stream || forId !== state.cameraId) {
    stopTracks(s);
    if (wanted()) syncPreview();
    return;
  }
  stream = s;
  openedFor = forId;
  showStream(s);
  $('opt-camera').classList.add('live');
}
