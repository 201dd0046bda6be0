// The live input meters: the microphone measured in the page, system audio
// from the native level meter's `system-level` events.
import { invoke, listen } from '../bridge.js';
import { state, $, setLoading } from './state.js';
import { guardAudio } from './audioguard.js';
import { getUserMediaWithin, stopTracks } from './media.js';
import { toBar, smooth, peak, barPercent } from './levels.js';

const POLL_MS = 40;
const FFT_SIZE = 1024;
// A microphone that does not answer within this long counts as unavailable,
// so it does not keep the bar loading (and Record disabled).
const MIC_OPEN_MS = 4000;
const MIC_UNAVAILABLE = 'Microphone unavailable: it did not answer';

let micStream = null;
let micFor = null; // the microphone name the stream was opened for
let micSilent = null; // the microphone name that did not answer; not asked again until chosen anew
let micAsks = 0; // counts the choices of a microphone, so a silent one is asked again
let audioCtx = null;
let analyser = null;
let pollRun = 0;
let micLevel = 0;
let sysLevel = 0;
let micOpening = false;
let sysOpening = false;
let sysRunning = false;

const visible = () => document.visibilityState === 'visible';

function paint() {
  for (const id of ['mic-meter', 'rec-mic-meter']) $(id).style.width = barPercent(micLevel);
  for (const id of ['sys-meter', 'rec-sys-meter']) $(id).style.width = barPercent(sysLevel);
}

/** The chosen microphone did not answer: takes go on without it. */
export const micUnavailable = () => !!state.mic && micSilent !== null && micSilent === state.micName;

/** A microphone was chosen (again): ask it anew even if it did not answer before. */
export function micChosen() {
  micAsks += 1;
  micSilent = null;
}

function listeningLook() {
  const opt = $('opt-mic');
  opt.classList.toggle('listening', !!micStream);
  opt.classList.toggle('unavailable', micUnavailable());
  if (micUnavailable()) opt.title = MIC_UNAVAILABLE;
  else if (opt.title === MIC_UNAVAILABLE) opt.removeAttribute('title');
}

/** The input whose label holds the start of the chosen name, as a wish; else any input. */
export function micConstraint(devices, micName) {
  const key = (micName || '').slice(0, 10);
  if (!key) return true;
  const d = devices.find((x) => x.kind === 'audioinput' && x.label.includes(key));
  return d ? { deviceId: { ideal: d.deviceId } } : true;
}

export async function startMicMeter() {
  if (!state.mic || !visible() || micStream || micOpening || micUnavailable()) return;
  micOpening = true;
  setLoading('mic', true);
  const name = state.micName;
  const ask = micAsks;
  try {
    await guardAudio();
    const devices = await navigator.mediaDevices.enumerateDevices();
    const stream = await getUserMediaWithin({ audio: micConstraint(devices, name), video: false }, MIC_OPEN_MS, 'Microphone');
    const ctx = new AudioContext();
    try {
      const node = ctx.createAnalyser();
      node.fftSize = FFT_SIZE;
      ctx.createMediaStreamSource(stream).connect(node);
      ctx.resume().catch(() => {});
      micStream = stream;
      micFor = name;
      audioCtx = ctx;
      analyser = node;
    } catch (e) {
      stopTracks(stream);
      ctx.close().catch(() => {});
      throw e;
    }
    const samples = new Float32Array(FFT_SIZE);
    const run = ++pollRun;
    const poll = () => {
      if (run !== pollRun) return;
      analyser.getFloatTimeDomainData(samples);
      micLevel = smooth(micLevel, toBar(peak(samples)));
      paint();
      setTimeout(poll, POLL_MS);
    };
    poll();
  } catch (e) {
    // A meter that cannot open stays empty; one that never answered marks the microphone.
    if (e && /timed out$/.test(e.message) && ask === micAsks) micSilent = name;
  } finally {
    micOpening = false;
    setLoading('mic', false);
  }
  if (!state.mic || !visible()) {
    stopMicMeter();
  } else if (micStream && micFor !== state.micName) {
    // The choice changed while this one opened.
    stopMicMeter();
    startMicMeter();
  } else if (!micStream && ask !== micAsks) {
    startMicMeter(); // chosen again while it did not answer
  }
  listeningLook();
}

export function stopMicMeter() {
  pollRun++;
  micSilent = null;
  stopTracks(micStream);
  micStream = null;
  if (audioCtx) audioCtx.close().catch(() => {});
  audioCtx = null;
  analyser = null;
  micLevel = 0;
  paint();
  listeningLook();
}

export async function startSysMeter() {
  if (!state.sys || sysRunning || sysOpening) return;
  sysOpening = true;
  setLoading('sys', true);
  try {
    await invoke('meter_start');
    sysRunning = true;
  } catch (e) {
    /* no output device to listen to: the meter stays empty */
  }
  sysOpening = false;
  setLoading('sys', false);
  if (!state.sys || !visible()) stopSysMeter();
}

export function stopSysMeter() {
  if (!sysRunning) return;
  sysRunning = false;
  sysLevel = 0;
  paint();
  invoke('meter_stop').catch(() => {});
}

listen('system-level', (e) => {
  if (!sysRunning) return; // a late level after the stop would stay on the bar
  sysLevel = smooth(sysLevel, toBar(typeof e.payload === 'number' ? e.payload : 0));
  paint();
});

export function syncMeters() {
  guardAudio();
  // Another microphone was chosen: measure that one.
  if (micStream && micFor !== state.micName) stopMicMeter();
  if (state.mic && visible()) startMicMeter();
  else stopMicMeter();
  if (state.sys && visible()) startSysMeter();
  else stopSysMeter();
  listeningLook();
}
