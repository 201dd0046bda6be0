// The editor page's preview sound, bound to the page's project and render
// track (see previewaudio.js for how it is scheduled).
import { S, P, dir, logError } from './state.js';
import { invoke, convertFileSrc, KV_BASE } from '../bridge.js';
import { pcmFetcher } from '../export/exportaudio.js';
import { createPreviewAudio } from './previewaudio.js';

const preview = createPreviewAudio({
  project: () => P(),
  track: () => S.track,
  dir: () => dir,
  invoke,
  convertFileSrc,
  fetch: (url) => fetch(url),
  pcm: (name) => pcmFetcher(KV_BASE, dir, name),
  newContext: () => new AudioContext({ sampleRate: 48000 }),
  now: () => performance.now(),
  sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
  log: (text) => logError('preview audio', text),
});

/** The preview audio state record (context, buses, recordings, what is playing). */
export const audioState = preview.state;

export const {
  loadAudio,
  loadMusic,
  getMusicBuffer,
  primeMusic,
  applyLevels,
  startAudio,
  stopAudio,
  topUpEffects,
  previewSound,
  heldSamples,
} = preview;
