// The export dialog (`modal` in editor.html): format, resolution, frame rate,
// codec, quality and motion blur, an optional compression pass, size
// estimates, the save dialog, progress, cancel and the reveal in the file
// manager. Its arithmetic and texts live in exportmodel.js.
import { invoke, dialog, listen, FILE_MANAGER } from '../bridge.js';
import { P, dir, $ } from './state.js';
import { pause } from './playback.js';
import { outDuration } from './timemap.js';
import { outputSize } from '../compositor/render.js';
import { exportMp4, exportGif } from '../export/export.js';
import {
  EXP_START, INTEGER_KEYS, COMPRESS, sizeText, plainBytes, compressing, presetRateArgs, compressedEstimate,
  defaultSavePath, compressedPath, rawPath, progressView, compressProgressView, failureText, savedSummary,
} from './exportmodel.js';

/** The dialog's state; never stored, so every window starts from EXP_START. */
export const exp = { ...EXP_START };

// From the Export press until the save dialog answers: a second press (a
// double click, a repeated Enter) must not start a second export meanwhile.
let starting = false;
let estimateSeq = 0;
let closeTimer = 0;

const SEGMENTS = { expFormat: 'format', expRes: 'res', expFps: 'fps', expCodec: 'codec', expQuality: 'quality', expBlur: 'blur', expCPreset: 'cpreset' };

function setBar(width) {
  $('expBar').style.width = `${width}%`;
}

function setProgress({ width, text }) {
  setBar(width);
  $('expText').textContent = text;
}

/** Shows the compression rows as the state asks, then refreshes the estimates. */
function syncCompressUI() {
  $('expCompress').classList.toggle('on', !!exp.compress);
  $('compressOpts').hidden = !compressing(exp);
  $('rowCompress').hidden = exp.format !== 'mp4';
  $('expKeep').checked = !!exp.keep;
  updateEstimates();
}

/** Refreshes the size estimates; only the answer of the latest refresh is shown. */
export async function updateEstimates() {
  const project = P();
  if (!project) return;
  const durS = outDuration() / 1000;
  if (!durS) return;
  const seq = ++estimateSeq;
  const plain = plainBytes(project, exp, durS);
  $('estOriginal').textContent = `≈ ${sizeText(plain)}`;
  const show = compressing(exp);
  $('estCompressedRow').hidden = !show;
  $('estTotalRow').hidden = !(show && exp.keep);
  if (!show) return;
  const { W, H } = outputSize(project, exp.res);
  let rate;
  try {
    rate = await invoke('estimate_bitrate', presetRateArgs(exp, W, H));
  } catch (e) {
    return;
  }
  if (seq !== estimateSeq) return;
  const c = compressedEstimate(project, exp, durS, rate);
  $('estCompressed').textContent = `≈ ${sizeText(c.bytes)}  (${c.smaller}% smaller)`;
  $('estTotal').textContent = `≈ ${sizeText(plain + c.bytes)}`;
}

/** Shows the dialog and refreshes its estimates. */
export function openExport() {
  clearTimeout(closeTimer);
  $('modal').hidden = false;
  syncCompressUI();
}

/** Cancel and Escape: cancels a running export, else closes the dialog. */
function close() {
  if (exp.running) {
    exp.cancel = true;
    invoke('cancel_compress').catch(() => {});
    return;
  }
  $('modal').hidden = true;
  $('expProgress').hidden = true;
  setBar(0);
}

async function chooseTarget(ext, name) {
  const folder = await invoke('default_export_dir').catch(() => null);
  const forced = await invoke('test_export_path').catch(() => null);
  if (forced) return forced;
  return dialog.save({ defaultPath: defaultSavePath(folder, name, ext), filters: [{ name: ext.toUpperCase(), extensions: [ext] }] });
}

/** The Export button: asks where to save, exports, compresses when asked, reveals the file. */
async function run() {
  if (exp.running || starting || !P()) return;
  starting = true;
  const o = { ...exp };
  let target;
  try {
    target = await chooseTarget(o.format, P().name);
  } catch (e) {
    starting = false;
    $('expProgress').hidden = false;
    $('expText').textContent = failureText(e, false);
    return;
  }
  starting = false;
  if (!target) return;

  clearTimeout(closeTimer);
  exp.running = true;
  exp.cancel = false;
  pause();
  $('expProgress').hidden = false;
  $('expGo').disabled = true;
  const withCompression = compressing(o);
  const onProgress = (f, text) => setProgress(progressView(f, text, withCompression));
  const project = JSON.parse(JSON.stringify(P()));
  const squeezed = compressedPath(target);
  let raw = rawPath(target, o, Date.now());
  let unlisten = null;
  try {
    const common = { project, dir, path: raw, resolution: o.res, onProgress, shouldCancel: () => exp.cancel };
    const result = o.format === 'gif' ? await exportGif(common)
      : await exportMp4({ ...common, fps: o.fps, motionBlur: o.blur === 1 ? 0.8 : 0, codec: o.codec, quality: o.quality });
    const missing = (result && result.missing) || [];
    let summary = savedSummary(missing, FILE_MANAGER);
    let final = target;
    if (withCompression) {
      const preset = COMPRESS[o.cpreset] || COMPRESS.balanced;
      unlisten = await listen('compress-progress', (e) => setProgress(compressProgressView(Number(e.payload) || 0)));
      $('expText').textContent = 'Step 2 of 2 · Compressing…';
      const info = await invoke('probe_video', { path: raw });
      const size = await invoke('compress_video', {
        opts: { input: raw, output: squeezed, codec: preset.codec, quality: preset.quality, height: preset.height, fps: null, audio: preset.audio, optimizeForWeb: true },
      });
      if (!o.keep) {
        invoke('remove_file', { path: raw }).catch(() => {});
        raw = null;
      }
      final = squeezed;
      summary = savedSummary(missing, FILE_MANAGER, `${sizeText(info.fileSize)} → ${sizeText(size)}`);
    }
    setBar(100);
    $('expText').textContent = summary;
    invoke('reveal_in_finder', { path: final }).catch(() => {});
    // What was left out stays on screen until the dialog is closed.
    if (!missing.length) {
      closeTimer = setTimeout(() => {
        if (!exp.running) close();
      }, 1400);
    }
  } catch (e) {
    $('expText').textContent = failureText(e, exp.cancel);
    if (raw && raw !== target && !o.keep) invoke('remove_file', { path: raw }).catch(() => {});
  } finally {
    if (unlisten) unlisten();
    exp.running = false;
    $('expGo').disabled = false;
  }
}

/** Wires the dialog's controls; called once when the editor starts. */
export function bindExport() {
  for (const [id, key] of Object.entries(SEGMENTS)) {
    $(id).addEventListener('click', (e) => {
      const b = e.target.closest('button[data-v]');
      if (!b) return;
      for (const other of $(id).querySelectorAll('button')) other.classList.toggle('on', other === b);
      exp[key] = INTEGER_KEYS.includes(key) ? parseInt(b.dataset.v, 10) : b.dataset.v;
      syncCompressUI();
    });
  }
  $('expCompress').addEventListener('click', () => {
    exp.compress = !exp.compress;
    syncCompressUI();
  });
  $('expKeep').addEventListener('change', (e) => {
    exp.keep = e.target.checked;
    syncCompressUI();
  });
  $('expCancel').addEventListener('click', close);
  $('expGo').addEventListener('click', run);
}
