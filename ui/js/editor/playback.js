// The playhead and preview playback: seeking, playing on the wall clock with
// the sound started at the same anchor, and the render track.
import { invoke } from '../bridge.js';
import { S, P, dir, TRACK_FPS, hooks, clamp, fmt, $, logError } from './state.js';
import { outDuration, outToSrc } from './timemap.js';
import { draw } from './draw.js';

/** Time (s) between starting playback and the first audible sample. */
export const LEAD = 0.06;
const LEAD_MS = LEAD * 1000;
const TEXT_EVERY_MS = 66;
const TRACK_DELAY_MS = 50;

const noop = () => {};

/**
 * The preview sound. Does nothing until the audio module is bound with
 * `bindSound`: startAudio (from output ms, lead s, rate), stopAudio,
 * applyLevels, primeMusic (resolves when the music is decoded),
 * topUpEffects (output ms).
 */
const sound = {
  startAudio: noop,
  stopAudio: noop,
  applyLevels: noop,
  primeMusic: async () => {},
  topUpEffects: noop,
};

/** Binds the preview sound's operations (any subset of those above). */
export function bindSound(api) {
  for (const k of Object.keys(sound)) if (typeof api[k] === 'function') sound[k] = api[k];
}

let outStart = 0;   // output ms at which the clock was anchored
let perfStart = 0;  // wall-clock ms at which outStart is shown
let rate = 1;
let running = false;  // the frame loop runs (playing, past priming)
let raf = 0;
let playGen = 0;      // bumped by every pause, so a play that was waiting gives up
let tlWidth = 0;
let headX = NaN;     // the playhead's left as last set (px), on headEl
let headEl = null;
let lastText = -Infinity;
let textTimer = 0;
let trackTimer = 0;
let trackAsked = 0;   // sequence number of the last render-track request
let trackShown = 0;   // that of the last one applied

const duration = () => (P() ? outDuration() : 0);

function showPlaying(on) {
  // The icons are SVG elements, which have no `hidden` property: set the attribute.
  $('icoPlay').toggleAttribute('hidden', on);
  $('icoPause').toggleAttribute('hidden', !on);
  $('btnPlay').title = on ? 'Pause (Space)' : 'Play (Space)';
}

function setText() {
  lastText = performance.now();
  $('tCur').textContent = fmt(S.tOut);
}

/** Places the playhead and, unless throttled (force false), the time text. */
export function updateTransport(force = true) {
  const dur = duration();
  const width = tlWidth || Math.max(100, ($('tlInner') && $('tlInner').clientWidth) || 0);
  // Whole pixels: a move below one changes nothing on screen but still repaints.
  const x = dur > 0 ? Math.round((S.tOut / dur) * width) : 0;
  const head = $('playhead');
  if (head && (x !== headX || head !== headEl)) {
    headX = x;
    headEl = head;
    head.style.left = `${x}px`;
  }
  const sc = $('tlScroll');
  if (sc && S.tlZoom > 1 && !S.scrubbing) {
    if (x > sc.scrollLeft + sc.clientWidth - 40 || x < sc.scrollLeft) sc.scrollLeft = Math.max(0, x - 80);
  }
  const now = performance.now();
  if (force || now - lastText >= TEXT_EVERY_MS) {
    clearTimeout(textTimer);
    textTimer = 0;
    setText();
  } else if (!textTimer) {
    // The last position of a burst still reaches the text.
    textTimer = setTimeout(() => {
      textTimer = 0;
      setText();
    }, TEXT_EVERY_MS - (now - lastText));
  }
}

/** Remembers the timeline's width in px. */
export function setTimelineWidth(w) {
  tlWidth = w;
}

/** Keeps `S.curSlice` on the clip under the playhead; the controls follow when it changes. */
function setCurSlice() {
  const idx = outToSrc(S.tOut).idx;
  if (idx === S.curSlice) return;
  S.curSlice = idx;
  hooks.syncControls();
}

/** Moves the playhead to output time t (clamped) and draws; while playing, playback goes on from there. */
export function requestSeek(t) {
  S.tOut = clamp(Number(t) || 0, 0, duration());
  setCurSlice();
  if (running) {
    anchor();
    restartSound();
  }
  updateTransport(false);
  draw();
}

function clockNow() {
  return Math.min(duration(), outStart + Math.max(0, performance.now() - perfStart) * rate);
}

function anchor() {
  outStart = S.tOut;
  perfStart = performance.now() + LEAD_MS;
}

function restartSound() {
  sound.stopAudio();
  sound.startAudio(outStart, LEAD, rate);
}

function frame() {
  raf = 0;
  if (!running) return;
  const dur = duration();
  S.tOut = clockNow();
  sound.topUpEffects(S.tOut);
  setCurSlice();
  if (S.tOut >= dur - 1) {
    pause();
    updateTransport();
    return;
  }
  updateTransport(false);
  draw();
  raf = requestAnimationFrame(frame);
}

/** Starts playback; resolves once the picture and the sound run (or playback was paused meanwhile). */
export async function play() {
  if (S.playing || !S.track) return;
  if (S.tOut >= duration() - 30) S.tOut = 0;
  S.playing = true;
  const gen = ++playGen;
  showPlaying(true);
  setCurSlice();
  try {
    await sound.primeMusic();
  } catch (e) {
    logError('music', e);
  }
  // Paused while the music was decoding: start nothing.
  if (!S.playing || gen !== playGen) return;
  anchor();
  sound.startAudio(outStart, LEAD, rate);
  running = true;
  raf = requestAnimationFrame(frame);
}

/** Stops playback; the speed returns to 1×. */
export function pause() {
  rate = 1;
  if (!S.playing) return;
  S.playing = false;
  playGen += 1;
  running = false;
  if (raf) cancelAnimationFrame(raf);
  raf = 0;
  sound.stopAudio();
  showPlaying(false);
  draw();
}

export function togglePlay() {
  if (S.playing) pause();
  else play();
}

/** Changes the playback speed at once, keeping the playhead where it is. */
export function setRate(r) {
  if (r === rate) return;
  if (running) S.tOut = clockNow();
  rate = r;
  if (running) {
    anchor();
    restartSound();
  }
}

/** The current playback speed. */
export const playRate = () => rate;

/** Re-primes the music, applies the levels, and restarts the sound when playing. */
export async function syncMusic() {
  try {
    await sound.primeMusic();
  } catch (e) {
    logError('music', e);
  }
  sound.applyLevels();
  if (running) {
    S.tOut = clockNow();
    anchor();
    restartSound();
  }
}

export function refreshSliceAudio() {
  sound.applyLevels();
}

/**
 * Computes the render track now. A failure is logged, the old track stays,
 * and the error is the answer (null otherwise), for start-up to show.
 */
export async function computeTrack() {
  const seq = ++trackAsked;
  let track;
  try {
    track = await invoke('compute_render_track', { dir, project: P(), fps: TRACK_FPS });
  } catch (e) {
    logError('render track', e);
    return e || 'the render track could not be computed';
  }
  // Answers apply in request order: a late older one never replaces a newer track.
  if (seq < trackShown) return null;
  trackShown = seq;
  S.track = track;
  S.tOut = clamp(S.tOut, 0, track.durationMs);
  $('tDur').textContent = fmt(track.durationMs);
  // Wide enough for any time of this length, so the running time never pushes the buttons.
  $('tCurBox').style.width = `${fmt(track.durationMs).length + 1}ch`;
  hooks.renderTimeline();
  if (!S.playing) requestSeek(S.tOut);
  return null;
}

/** Computes the render track 50 ms after the last call. */
export function scheduleTrack() {
  clearTimeout(trackTimer);
  trackTimer = setTimeout(computeTrack, TRACK_DELAY_MS);
}
