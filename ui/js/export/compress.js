// The compressor page: re-encodes a video file into a smaller MP4 with a
// preset or its own settings, with an estimate of the result, progress,
// cancel and a reveal of the finished file. Its arithmetic and texts live in
// compressmodel.js.
import { invoke, listen, dialog, baseName, currentWindow, DRAG_ENTER, DRAG_DROP, DRAG_LEAVE } from '../bridge.js';
import {
  PRESETS, sourceInfo, readOptions, presetValues, estimateArgs, estimateView, compressedName, doneText, failText,
} from './compressmodel.js';

const $ = (id) => document.getElementById(id);
const CONTROLS = ['codec', 'height', 'fps', 'audio', 'quality', 'web'];

const page = {
  source: null, // the probe answer plus its path
  running: false,
  output: null, // the last output path
};
let estimateSeq = 0;

function options() {
  return readOptions({
    codec: $('codec').value, height: $('height').value, fps: $('fps').value, audio: $('audio').value,
    quality: $('quality').value, web: $('web').checked,
  });
}

function markPreset(name) {
  for (const b of document.querySelectorAll('.preset')) b.classList.toggle('on', b.dataset.name === name);
}

async function refreshEstimate() {
  $('qLabel').textContent = $('quality').value;
  const src = page.source;
  if (!src) return;
  const seq = ++estimateSeq;
  const opts = options();
  let rate;
  try {
    rate = await invoke('estimate_bitrate', estimateArgs(src, opts));
  } catch (e) {
    return;
  }
  if (seq !== estimateSeq) return;
  const view = estimateView(src, opts, rate);
  $('estSize').textContent = view.size;
  $('estRate').textContent = view.rate;
}

function applyPreset(p) {
  const v = presetValues(p);
  for (const k of ['codec', 'height', 'fps', 'audio', 'quality']) $(k).value = v[k];
  markPreset(p.name);
  refreshEstimate();
}

async function loadFile(path) {
  try {
    const probe = await invoke('probe_video', { path });
    page.source = { ...probe, path };
    $('srcName').textContent = baseName(path);
    $('srcInfo').textContent = sourceInfo(probe);
    $('btnStart').disabled = false;
    $('btnReveal').hidden = true;
    if (!document.querySelector('.preset.on')) applyPreset(PRESETS[0]);
    refreshEstimate();
  } catch (e) {
    $('srcInfo').textContent = `Could not read that file: ${e}`;
  }
}

async function chooseFile() {
  const picked = await dialog.open({
    multiple: false,
    filters: [{ name: 'Video', extensions: ['mp4', 'mov', 'm4v', 'mkv', 'avi', 'webm', 'mpg', 'mpeg'] }],
  });
  const path = Array.isArray(picked) ? picked[0] : picked;
  if (path) await loadFile(path);
}

async function start() {
  const src = page.source;
  if (!src || page.running) return;
  const output = await dialog.save({ defaultPath: compressedName(src.path), filters: [{ name: 'MP4', extensions: ['mp4'] }] });
  if (!output || page.running) return;
  page.running = true;
  page.output = output;
  $('progressCard').hidden = false;
  $('fill').style.width = '0%';
  $('status').textContent = 'Compressing…';
  $('btnStart').disabled = true;
  $('btnCancel').hidden = false;
  $('btnReveal').hidden = true;
  const started = performance.now();
  try {
    const size = await invoke('compress_video', { opts: { input: src.path, output, ...options() } });
    $('fill').style.width = '100%';
    $('status').textContent = doneText((performance.now() - started) / 1000, src.fileSize, size);
    $('btnReveal').hidden = false;
  } catch (e) {
    $('status').textContent = failText(e);
  } finally {
    page.running = false;
    $('btnStart').disabled = false;
    $('btnCancel').hidden = true;
  }
}

function boot() {
  const list = $('presets');
  for (const p of PRESETS) {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'preset';
    b.dataset.name = p.name;
    b.append(p.name);
    const small = document.createElement('small');
    small.textContent = p.line;
    b.append(small);
    b.addEventListener('click', () => applyPreset(p));
    list.append(b);
  }
  for (const id of CONTROLS) {
    $(id).addEventListener('input', () => {
      markPreset(null);
      refreshEstimate();
    });
  }
  $('btnOpen').addEventListener('click', () => chooseFile().catch((e) => { $('srcInfo').textContent = `Could not read that file: ${e}`; }));
  $('btnStart').addEventListener('click', () => start());
  $('btnCancel').addEventListener('click', () => invoke('cancel_compress').catch(() => {}));
  $('btnReveal').addEventListener('click', () => {
    if (page.output) invoke('reveal_in_finder', { path: page.output }).catch(() => {});
  });
  listen('compress-progress', (e) => {
    const pct = Math.round((Number(e.payload) || 0) * 100);
    $('fill').style.width = `${pct}%`;
    $('status').textContent = `Compressing… ${pct}%`;
  });
  listen(DRAG_DROP, (e) => {
    $('drag').classList.remove('on');
    const paths = (e.payload && e.payload.paths) || [];
    if (paths.length) loadFile(paths[0]);
  });
  listen(DRAG_ENTER, () => $('drag').classList.add('on'));
  listen(DRAG_LEAVE, () => $('drag').classList.remove('on'));
  applyPreset(PRESETS[0]);
  const input = new URLSearchParams(location.search).get('input');
  if (input) loadFile(input);
  window.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape') return;
    e.preventDefault();
    if (!$('btnCancel').hidden) invoke('cancel_compress').catch(() => {});
    else currentWindow().close();
  });
  $('dragStrip').addEventListener('pointerdown', (e) => {
    if (e.button === 0) currentWindow().startDragging().catch(() => {});
  });
}

boot();
