// The recorder bar's stored preferences and the constants they are checked
// against. Pure: no DOM, no storage; `state` reads and writes through these.

export const BAR_W = 1100;
export const BAR_H = 76;

/** Choices of the video's long-side cap; 0 records at the display's own size. */
export const RESOLUTIONS = [
  { value: 0, label: 'Native', short: 'Native' },
  { value: 2560, label: '2560 px', short: '2560' },
  { value: 1920, label: '1080p class · 1920 px', short: '1080p' },
  { value: 1600, label: '1600 px', short: '1600' },
  { value: 1280, label: '720p class · 1280 px', short: '720p' },
];

export const FPS_CHOICES = [30, 60];

export const MODES = ['display', 'window', 'area'];

/** The keys written to storage, in this order. */
export const PREF_KEYS = ['mode', 'camera', 'cameraId', 'cameraLabel', 'mic', 'micId', 'micName', 'micBtOk', 'sys',
  'resolution', 'fps'];

/** Parses the stored text; anything unreadable counts as an empty object. */
export function parseStored(text) {
  if (typeof text !== 'string') return {};
  try {
    const v = JSON.parse(text);
    return v && typeof v === 'object' && !Array.isArray(v) ? v : {};
  } catch (e) {
    return {};
  }
}

/** 0 (or any false value) stays 0; anything else becomes the nearest non-zero
 * choice, the larger one on a tie. */
export function snapResolution(value) {
  const v = Number(value);
  if (!v) return 0;
  let best = null;
  for (const { value: c } of RESOLUTIONS) {
    if (c === 0) continue;
    const d = Math.abs(c - v);
    if (best === null || d < best.d || (d === best.d && c > best.c)) best = { c, d };
  }
  return best.c;
}

const text = (v, fallback) => (typeof v === 'string' ? v : fallback);
const idOrNull = (v) => (typeof v === 'string' && v !== '' ? v : null);

/** The bar's state at start from the stored preferences. */
export function initialState(stored) {
  const s = stored && typeof stored === 'object' ? stored : {};
  let resolution;
  if (s.resolution !== undefined && s.resolution !== null) resolution = s.resolution;
  else resolution = s.quality === 'native' ? 0 : s.quality === 'light' ? 1440 : 2560;
  // A stored rate that is not one of the choices (a hand-edited store) would
  // be refused by start_recording or show no checked item: fall back.
  const fps = FPS_CHOICES.includes(s.fps) ? s.fps : s.quality === 'native' ? 60 : 30;
  return {
    mode: MODES.includes(s.mode) ? s.mode : 'display',
    displayId: null,
    windowId: null,
    windowTitle: '',
    area: null,
    camera: !!s.camera,
    cameraId: idOrNull(s.cameraId),
    cameraLabel: text(s.cameraLabel, ''),
    mic: !!s.mic,
    micId: idOrNull(s.micId),
    micName: text(s.micName, ''),
    micBtOk: !!s.micBtOk,
    sys: !!s.sys,
    resolution: snapResolution(resolution),
    fps,
    phase: 'idle',
    sources: null,
  };
}

/** The stored record: the eleven keys from the state. */
export function prefsRecord(state) {
  const out = {};
  for (const k of PREF_KEYS) out[k] = state[k];
  return out;
}

/** "2560 · 30 fps": the short name of the cap, then the frame rate. */
export function qualityLabel(state) {
  const r = RESOLUTIONS.find((e) => e.value === state.resolution) || RESOLUTIONS[0];
  return `${r.short} · ${state.fps} fps`;
}

/** The texts of the three input options. */
export function inputLabels(state) {
  return {
    camera: state.camera ? state.cameraLabel || 'Camera' : 'No camera',
    mic: state.mic ? state.micName || 'Microphone' : 'No microphone',
    sys: state.sys ? 'System audio' : 'No system audio',
  };
}
