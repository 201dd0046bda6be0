// Background music: audio files copied into the project folder and placed as
// clips on the output timeline, with their waveforms for the timeline blocks.
import { S, P, dir, hooks, uid } from './state.js';
import { change } from './history.js';
import { invoke, dialog, convertFileSrc, baseName } from '../bridge.js';
import { getMusicBuffer } from './audio.js';

const AUDIO_EXTENSIONS = ['mp3', 'm4a', 'aac', 'wav', 'aif', 'aiff', 'caf', 'flac', 'ogg'];
const PEAK_BINS = 3000;

/** The project's music clips (`scene.musicClips`), created as an empty list when missing. */
export function clips() {
  const scene = P().scene;
  if (!Array.isArray(scene.musicClips)) scene.musicClips = [];
  return scene.musicClips;
}

/**
 * Turns an older project's single music track into a clip; `scene.music`
 * becomes null in every case. Not an undo step.
 */
export function migrateScene(scene, newId = uid) {
  if (!Array.isArray(scene.musicClips)) scene.musicClips = [];
  const m = scene.music;
  if (m && m.file) {
    scene.musicClips.push({
      id: newId(),
      file: m.file,
      name: m.name || 'Music',
      offsetMs: m.offsetMs || 0,
      inMs: 0,
      durMs: m.durationMs,
      fileDurMs: m.durationMs,
    });
  }
  scene.music = null;
}

/** The music migration of the project being edited (run once at start-up). */
export function migrateMusic() {
  migrateScene(P().scene);
}

/**
 * The copy's file name and the clip's display name for a picked file:
 * "music-<time>.<extension, lower case>" and the name without its last extension.
 */
export function musicFileFor(path, nowMs) {
  const base = baseName(path);
  const dot = base.lastIndexOf('.');
  const ext = (dot >= 0 ? base.slice(dot + 1) : base).toLowerCase() || 'mp3';
  return { file: `music-${nowMs}.${ext}`, name: dot >= 0 ? base.slice(0, dot) : base };
}

/**
 * The length (ms) of a media file by its metadata; 0 when it cannot be read.
 * The web view's media element does not load the asset protocol, so it is
 * handed the file's bytes as a blob address.
 */
async function mediaLength(url) {
  let blobUrl;
  try {
    const r = await fetch(url);
    if (!r.ok) return 0;
    blobUrl = URL.createObjectURL(await r.blob());
  } catch (e) {
    return 0;
  }
  try {
    return await new Promise((resolve) => {
      const a = new Audio();
      a.preload = 'metadata';
      a.onloadedmetadata = () => resolve(Number.isFinite(a.duration) ? a.duration * 1000 : 0);
      a.onerror = () => resolve(0);
      a.src = blobUrl;
    });
  } finally {
    URL.revokeObjectURL(blobUrl);
  }
}

/** Asks for an audio file, copies it into the project and adds a clip at the playhead. */
export async function addMusic() {
  const picked = await dialog.open({ multiple: false, filters: [{ name: 'Audio', extensions: AUDIO_EXTENSIONS }] });
  const path = Array.isArray(picked) ? picked[0] : picked;
  if (!path) return;
  const { file, name } = musicFileFor(path, Date.now());
  try {
    await invoke('copy_file', { src: path, dst: `${dir}/${file}` });
  } catch (e) {
    return;
  }
  const len = await mediaLength(convertFileSrc(`${dir}/${file}`));
  if (!(len > 0)) {
    alert("That audio file couldn't be read.");
    return;
  }
  const id = uid();
  change(null, () => {
    clips().push({ id, file, name, offsetMs: Math.round(S.tOut), inMs: 0, durMs: len, fileDurMs: len });
    S.selected = { type: 'music', id };
    S.multi = null;
    S.tab = 'audio';
  }, { track: false, panel: true, timeline: true });
  hooks.syncMusic();
}

/** Removes the clip with that id (its file stays in the folder). */
export function removeMusicClip(id) {
  change(null, () => {
    const list = clips();
    const i = list.findIndex((c) => c.id === id);
    if (i >= 0) list.splice(i, 1);
    if (S.selected && S.selected.type === 'music') {
      S.selected = null;
      S.multi = null;
    }
  }, { track: false, panel: true, timeline: true });
  hooks.syncMusic();
}

/**
 * Waveform peaks of a decoded buffer: bins of max(1, floor(n / 3000)) samples,
 * each the largest |sample| over all channels, scaled so the largest bin is 1.
 */
export function peaksOf(buffer) {
  const n = buffer.length;
  const per = Math.max(1, Math.floor(n / PEAK_BINS));
  const bins = Math.ceil(n / per);
  const peaks = new Float32Array(bins);
  for (let c = 0; c < buffer.numberOfChannels; c++) {
    const d = buffer.getChannelData(c);
    for (let b = 0; b < bins; b++) {
      let m = peaks[b];
      for (let i = b * per, e = Math.min(n, i + per); i < e; i++) {
        const a = Math.abs(d[i]);
        if (a > m) m = a;
      }
      peaks[b] = m;
    }
  }
  let top = 0;
  for (const v of peaks) if (v > top) top = v;
  if (top > 0) for (let b = 0; b < bins; b++) peaks[b] /= top;
  return { peaks, durMs: (n / buffer.sampleRate) * 1000 };
}

const peakCache = new Map(); // file name → Promise<{peaks, durMs} | null>

/** The waveform peaks of a project file, or null when it cannot be decoded. */
export function getPeaks(file) {
  let p = peakCache.get(file);
  if (!p) {
    p = getMusicBuffer(file).then((buf) => (buf && buf.length ? peaksOf(buf) : null), () => null);
    peakCache.set(file, p);
  }
  return p;
}

/**
 * Bar heights (fractions 0..1) of the `w` pixel columns that show the part of
 * the file a clip plays, from its peaks.
 */
export function waveColumns({ peaks, durMs }, clip, w) {
  const T = peaks.length;
  const i0 = (clip.inMs / durMs) * T;
  const i1 = ((clip.inMs + clip.durMs) / durMs) * T;
  const out = new Float32Array(w);
  for (let x = 0; x < w; x++) {
    const a = Math.floor(i0 + ((i1 - i0) * x) / w);
    const b = Math.max(a + 1, Math.floor(i0 + ((i1 - i0) * (x + 1)) / w));
    let m = 0;
    for (let i = Math.max(0, a); i < Math.min(b, T); i++) if (peaks[i] > m) m = peaks[i];
    out[x] = m;
  }
  return out;
}

/** Paints the part of the file's waveform that the clip plays into a canvas. */
export async function drawWave(canvas, clip) {
  const pk = await getPeaks(clip.file);
  if (!pk || !canvas.isConnected) return;
  const dpr = globalThis.devicePixelRatio || 1;
  const w = Math.max(1, Math.round(canvas.clientWidth * dpr));
  const h = Math.max(1, Math.round(canvas.clientHeight * dpr));
  canvas.width = w;
  canvas.height = h;
  const g = canvas.getContext('2d');
  g.clearRect(0, 0, w, h);
  g.fillStyle = 'rgba(255,255,255,.75)';
  const cols = waveColumns(pk, clip, w);
  for (let x = 0; x < w; x++) {
    const bar = Math.max(1, cols[x] * h * 0.9);
    g.fillRect(x, (h - bar) / 2, 1, bar);
  }
}
