// The editor page's start-up: load the project, prepare the preview proxies,
// wire every control, the keyboard, the resizable regions, renaming and the
// close guard.
import { invoke, listen, currentWindow } from '../bridge.js';
import { S, P, dir, media, hooks, $, clamp, logError } from './state.js';
import { undo, redo, updateUndo, saveNow, change } from './history.js';
import { Strip } from './frames.js';
import { draw, drawAround, prepareAround } from './draw.js';
import * as playback from './playback.js';
import { hideMenu, menuOpen, projectsMenu } from './menus.js';
import { presetsMenu } from './presets.js';
import { rawMenu } from './rawfiles.js';
import { bindExport, openExport } from './exportDialog.js';
import { srcToOut } from './timemap.js';
import {
  renderTimeline, bindScrub, bindTimelineZoom, bindTools, splitAtPlayhead, addZoomAtPlayhead, duplicateSelected,
  deleteSelected, selectAllZooms, addCaptionAtPlayhead, relabel,
} from './timeline.js';
import { beginAnnotDrag } from './annotEdit.js';
import { renderPanel, registerPanel } from './panels/index.js';
import { bindMusic } from './timeline-edits.js';
import { loadAudio, startAudio, stopAudio, applyLevels, primeMusic, topUpEffects } from './audio.js';
import { migrateMusic, clips, addMusic, drawWave, removeMusicClip } from './music.js';
import { panelAudio } from './panels/audio.js';
import { fitToRecording, fitNotice, rememberFit, projectToSave } from './recording-fit.js';

const HOLD_MS = 250;
const errorText = (e) => (e && e.message ? e.message : String(e));

// ---- title and controls ------------------------------------------------------------------

let renaming = false;
let holding = false;  // a rename is being committed: the page takes no edits
let shownTitle = null;

function updateTitle() {
  if (renaming || !P()) return;
  const text = P().name + (S.dirty ? ' *' : '');
  // Called on every edit: the page's title is laid out again only when it changes.
  if ($('title').textContent !== text) $('title').textContent = text;
  if (text === shownTitle) return;
  shownTitle = text;
  try {
    currentWindow().setTitle(text).catch(() => {});
  } catch (e) {
    /* the window title is a nicety */
  }
}

function clipForSpeed() {
  const slices = P().scene.slices;
  if (S.selected && S.selected.type === 'slice') {
    const s = slices.find((x) => x.id === S.selected.id);
    if (s) return s;
  }
  return slices[S.curSlice] || slices[0] || null;
}

function syncControls() {
  $('selAspect').value = (P().config.output && P().config.output.aspectRatio) || 'auto';
  const speed = $('selSpeed');
  const clip = clipForSpeed();
  if (speed && clip) speed.value = String(clip.timeScale);
  updateTitle();
}

let bgSource = null;
let wmSource = null;

function decode(src) {
  const img = new Image();
  img.onload = () => hooks.draw();
  img.src = src;
  return img;
}

function syncBgImage() {
  const bg = P() && P().config.styles && P().config.styles.background;
  if (!bg || bg.kind !== 'image' || !bg.image) return;
  if (media.bgImage && bgSource === bg.image) return;
  bgSource = bg.image;
  media.bgImage = decode(bg.image);
}

function syncWatermark() {
  const wm = P() && P().config.watermark;
  if (!wm || !wm.image) {
    media.watermarkImg = null;
    wmSource = null;
    return;
  }
  if (media.watermarkImg && wmSource === wm.image) return;
  wmSource = wm.image;
  media.watermarkImg = decode(wm.image);
}

// ---- resizable regions ----------------------------------------------------------------------

const SPLITS = {
  splitV: {
    prop: '--tl-h', key: 'kv-tl-h', def: 350, min: 190, axis: 'ns',
    max: () => Math.max(240, window.innerHeight - 48 - 230), measure: () => $('timeline').getBoundingClientRect().height,
  },
  splitH: {
    prop: '--side-w', key: 'kv-side-w', def: 340, min: 250, axis: 'ew',
    max: () => Math.min(620, window.innerWidth - 420), measure: () => $('side').getBoundingClientRect().width,
  },
};

function stored(s) {
  try {
    const v = Number(localStorage.getItem(s.key));
    return Number.isFinite(v) && v > 0 ? v : s.def;
  } catch (e) {
    return s.def;
  }
}

function store(key, value) {
  try {
    localStorage.setItem(key, String(value));
  } catch (e) {
    /* storage failures are ignored */
  }
}

const applySize = (s, v) => document.documentElement.style.setProperty(s.prop, `${clamp(v, s.min, s.max())}px`);

let renderQueued = false;
function renderSoon() {
  if (renderQueued) return;
  renderQueued = true;
  requestAnimationFrame(() => {
    renderQueued = false;
    hooks.renderTimeline();
    hooks.draw();
  });
}

function bindSplitters() {
  for (const [id, s] of Object.entries(SPLITS)) {
    applySize(s, stored(s));
    const bar = $(id);
    bar.addEventListener('pointerdown', (e) => {
      if (e.button !== 0) return;
      e.preventDefault();
      bar.setPointerCapture(e.pointerId);
      bar.classList.add('drag');
      document.body.classList.add('resizing', s.axis);
      const start = s.measure();
      const x0 = e.clientX;
      const y0 = e.clientY;
      const move = (ev) => {
        applySize(s, s.axis === 'ns' ? start - (ev.clientY - y0) : start + (ev.clientX - x0));
        renderSoon();
      };
      const up = () => {
        bar.removeEventListener('pointermove', move);
        bar.removeEventListener('pointerup', up);
        bar.removeEventListener('pointercancel', up);
        bar.classList.remove('drag');
        document.body.classList.remove('resizing', s.axis);
        for (const t of Object.values(SPLITS)) store(t.key, Math.round(t.measure()));
        renderSoon();
      };
      bar.addEventListener('pointermove', move);
      bar.addEventListener('pointerup', up);
      bar.addEventListener('pointercancel', up);
    });
    bar.addEventListener('dblclick', () => {
      store(s.key, s.def);
      applySize(s, s.def);
      renderSoon();
    });
  }
  let resizeTimer = 0;
  window.addEventListener('resize', () => {
    for (const s of Object.values(SPLITS)) applySize(s, stored(s));
    clearTimeout(resizeTimer);
    resizeTimer = setTimeout(() => {
      hooks.renderTimeline();
      hooks.draw();
    }, 80);
  });
}

// ---- renaming -------------------------------------------------------------------------------

function holdEdits(on) {
  holding = on;
  $('app').inert = on;
}

function bindTitle() {
  const t = $('title');
  let cancelled = false;
  t.addEventListener('click', () => {
    if (renaming || !P()) return;
    renaming = true;
    cancelled = false;
    t.textContent = P().name;
    t.contentEditable = 'plaintext-only';
    t.spellcheck = false;
    t.classList.add('editing');
    t.focus();
    const range = document.createRange();
    range.selectNodeContents(t);
    const sel = getSelection();
    sel.removeAllRanges();
    sel.addRange(range);
  });
  t.addEventListener('keydown', (e) => {
    if (!renaming) return;
    e.stopPropagation();
    if (e.key === 'Enter') {
      e.preventDefault();
      t.blur();
    } else if (e.key === 'Escape') {
      e.preventDefault();
      cancelled = true;
      t.blur();
    }
  });
  t.addEventListener('blur', async () => {
    if (!renaming) return;
    t.contentEditable = 'false';
    t.classList.remove('editing');
    const name = t.textContent.trim();
    const restore = () => {
      renaming = false;
      updateTitle();
    };
    if (cancelled || !name || name === P().name) {
      restore();
      return;
    }
    // From the save until the page reopens on the new folder, an edit would
    // be lost: the page takes none.
    holdEdits(true);
    try {
      // The edits travel with the project into its new folder.
      await invoke('save_project', { dir, project: projectToSave(P()) });
      const moved = await invoke('rename_project', { dir, name });
      location.replace(`editor.html?dir=${encodeURIComponent(moved)}`);
    } catch (e) {
      holdEdits(false);
      restore();
      alert(errorText(e));
    }
  });
}

// ---- close guard ----------------------------------------------------------------------------

let asking = null;

/** Opens the save prompt; resolves with "save", "discard" or "cancel". */
function askSave() {
  if (asking) return asking;
  $('saveAskName').textContent = P().name;
  $('saveAsk').hidden = false;
  asking = new Promise((resolve) => {
    const answer = (a) => () => {
      $('saveAsk').hidden = true;
      for (const [id, h] of handlers) $(id).removeEventListener('click', h);
      asking = null;
      resolve(a);
    };
    const handlers = [['askSave', answer('save')], ['askDiscard', answer('discard')], ['askCancel', answer('cancel')]];
    for (const [id, h] of handlers) $(id).addEventListener('click', h);
  });
  $('askSave').focus();
  return asking;
}

async function guardClose() {
  const win = currentWindow();
  await win.onCloseRequested(async (event) => {
    if (!S.dirty) return;
    event.preventDefault();
    if (asking) return;  // the prompt is open already
    const answer = await askSave();
    if (answer === 'cancel') {
      invoke('cancel_quit').catch(() => {});
      return;
    }
    if (answer === 'save') {
      try {
        await saveNow();
      } catch (e) {
        alert(`Could not save: ${errorText(e)}`);
        invoke('cancel_quit').catch(() => {});
        return;
      }
    }
    S.dirty = false;
    win.close();
  });
}

// ---- keyboard -------------------------------------------------------------------------------

const isField = (t) => !!t && (t.tagName === 'INPUT' || t.tagName === 'SELECT' || t.tagName === 'TEXTAREA');
const isEditable = (t) => isField(t) || (!!t && t.isContentEditable);
// Inputs that take no typed text: sliders, check boxes and the like.
const NOT_TEXT = new Set(['range', 'checkbox', 'radio', 'button', 'submit', 'reset', 'color', 'file', 'image']);
/** A field where typing edits text: every key is its own. */
const isTextEntry = (t) => !!t && (t.tagName === 'TEXTAREA' || t.isContentEditable ||
  (t.tagName === 'INPUT' && !NOT_TEXT.has(String(t.type).toLowerCase())));
/** A slider, check box or list: it keeps its own keys (Space, arrows, Enter); Ctrl shortcuts still reach the editor. */
const isControl = (t) => !!t && (t.tagName === 'SELECT' || t.tagName === 'INPUT');
const modalOpen = () => {
  const m = $('modal');
  return !!m && !m.hidden && getComputedStyle(m).display !== 'none';
};

function seekBy(ms) {
  playback.pause();
  playback.requestSeek(S.tOut + ms);
}

function jumpZoom(dirn) {
  const starts = (P().scene.zooms || [])
    .map((z) => srcToOut(z.sourceStartMs))
    .filter((t) => t !== null)
    .sort((a, b) => a - b);
  const t = dirn < 0 ? starts.filter((s) => s < S.tOut - 30).pop() : starts.find((s) => s > S.tOut + 30);
  if (t === undefined) return;
  playback.pause();
  playback.requestSeek(t);
}

async function saveFromKey() {
  try {
    await saveNow();
  } catch (e) {
    alert(`Could not save: ${errorText(e)}`);
  }
}

// Space: a tap toggles playback; held past HOLD_MS it plays at 2× until released.
let space = null;

function spaceDown() {
  if (space) return;
  const g = { wasPlaying: S.playing, hold: false, timer: 0 };
  g.timer = setTimeout(async () => {
    if (space !== g) return;
    g.hold = true;
    if (!S.playing) await playback.play();
    if (space === g && S.playing) playback.setRate(2);
  }, HOLD_MS);
  space = g;
}

function spaceUp() {
  const g = space;
  if (!g) return;
  space = null;
  clearTimeout(g.timer);
  if (!g.hold) playback.togglePlay();
  else if (g.wasPlaying) playback.setRate(1);
  else playback.pause();
}

function onKey(e) {
  // The editing keys rest while a dialog (export, close guard) is in front.
  if (holding || isTextEntry(e.target) || modalOpen() || !$('saveAsk').hidden) return;
  const mod = e.ctrlKey || e.metaKey;
  if (!mod && isControl(e.target)) return;
  const k = e.key;
  const lower = typeof k === 'string' ? k.toLowerCase() : '';
  const plain = (c) => !mod && k === c;
  if (e.code === 'Space') {
    e.preventDefault();
    if (!e.repeat) spaceDown();
  } else if (plain('s')) {
    hooks.split();
  } else if (plain('z')) {
    hooks.addZoom();
  } else if (mod && lower === 'd') {
    e.preventDefault();
    hooks.duplicate();
  } else if (plain('q')) {
    playback.pause();
    playback.requestSeek(0);
  } else if (plain('e')) {
    playback.pause();
    playback.requestSeek(Infinity);
  } else if (plain('a') || plain('d')) {
    jumpZoom(k === 'a' ? -1 : 1);
  } else if (k === 'Backspace' || k === 'Delete') {
    e.preventDefault();
    hooks.deleteSelection();
  } else if (k === 'ArrowLeft' || k === 'ArrowRight') {
    seekBy((k === 'ArrowLeft' ? -1 : 1) * (e.shiftKey ? 1000 : 1000 / 30));
  } else if (mod && lower === 'a') {
    e.preventDefault();
    hooks.selectAll();
  } else if (mod && lower === 'z') {
    e.preventDefault();
    if (e.shiftKey) redo();
    else undo();
  } else if (mod && lower === 'e') {
    e.preventDefault();
    hooks.openExport();
  } else if (mod && lower === 's') {
    e.preventDefault();
    saveFromKey();
  }
}

function onEscape(e) {
  if (e.key !== 'Escape' || holding || isEditable(e.target)) return;
  if (!$('saveAsk').hidden) {
    e.preventDefault();
    $('askCancel').click();
  } else if (modalOpen() && $('expCancel')) {
    e.preventDefault();
    $('expCancel').click();
  } else if (menuOpen()) {
    e.preventDefault();
    hideMenu();
  }
}

// ---- wiring ---------------------------------------------------------------------------------

function bindUI() {
  bindTitle();
  bindExport();
  window.addEventListener('keydown', onEscape, true);
  window.addEventListener('keydown', onKey);
  window.addEventListener('keyup', (e) => {
    if (e.code === 'Space') spaceUp();
  });
  window.addEventListener('blur', spaceUp);

  $('selAspect').addEventListener('change', (e) => {
    const v = e.target.value;
    change(null, () => {
      const c = P().config;
      if (!c.output) c.output = {};
      c.output.aspectRatio = v;
    }, { track: false });
  });
  $('selPreview').addEventListener('change', (e) => {
    S.previewRes = Number(e.target.value);
    draw();
  });
  $('btnCrop').addEventListener('click', () => {
    S.tab = 'crop';
    hooks.renderPanel();
  });
  $('btnPlay').addEventListener('click', () => playback.togglePlay());
  $('btnStart').addEventListener('click', () => {
    playback.pause();
    playback.requestSeek(0);
  });
  $('btnEnd').addEventListener('click', () => {
    playback.pause();
    playback.requestSeek(Infinity);
  });
  $('btnUndo').addEventListener('click', undo);
  $('btnRedo').addEventListener('click', redo);
  $('btnExport').addEventListener('click', () => hooks.openExport());
  $('btnZoomHere').addEventListener('click', () => hooks.addZoom());
  $('btnPresets').addEventListener('click', (e) => presetsMenu(e.currentTarget));
  $('btnRaw').addEventListener('click', (e) => rawMenu(e.currentTarget));
  $('btnFolder').addEventListener('click', (e) => projectsMenu(e.currentTarget));
  $('preview').addEventListener('pointerdown', (e) => {
    if (e.button !== 0) return;
    if (hooks.previewPress(e)) return;
    playback.togglePlay();
  });
}

/** Header links and the window-drag region work from the first moment, even before a project loads. */
function bindChrome() {
  for (const b of document.querySelectorAll('.ext-link')) {
    b.addEventListener('click', () => invoke('plugin:opener|open_url', { url: b.dataset.url }).catch(() => {}));
  }
  $('top').addEventListener('pointerdown', (e) => {
    if (e.button !== 0 || e.target.closest('button, select, input, #title')) return;
    try {
      currentWindow().startDragging().catch(() => {});
    } catch (err) {
      /* outside the app shell */
    }
  });
}

// ---- start-up ---------------------------------------------------------------------------------

function wireHooks() {
  playback.bindSound({ startAudio, stopAudio, applyLevels, primeMusic, topUpEffects });
  bindMusic({ clips, addMusic, drawWave, removeMusicClip });
  registerPanel('audio', panelAudio);
  hooks.draw = draw;
  hooks.drawAround = drawAround;
  hooks.prepareAround = prepareAround;
  hooks.openExport = openExport;
  hooks.scheduleTrack = playback.scheduleTrack;
  hooks.syncControls = syncControls;
  hooks.seek = playback.requestSeek;
  hooks.updateTitle = updateTitle;
  hooks.syncBgImage = syncBgImage;
  hooks.syncWatermark = syncWatermark;
  hooks.renderTimeline = renderTimeline;
  hooks.relabel = relabel;
  hooks.renderPanel = renderPanel;
  hooks.split = splitAtPlayhead;
  hooks.addZoom = addZoomAtPlayhead;
  hooks.duplicate = duplicateSelected;
  hooks.deleteSelection = deleteSelected;
  hooks.selectAll = selectAllZooms;
  hooks.previewPress = beginAnnotDrag;
  hooks.addCaptionAtPlayhead = addCaptionAtPlayhead;
  hooks.syncMusic = () => {
    const primed = playback.syncMusic();
    syncBgImage();
    syncWatermark();
    return primed;
  };
}

function makeStrips(meta) {
  let queued = false;
  const redraw = () => {
    if (S.playing || queued) return;
    queued = true;
    requestAnimationFrame(() => {
      queued = false;
      if (!S.playing) draw();
    });
  };
  media.strips.screen = new Strip('screen', meta.screen, dir);
  media.strips.screen.onArrive = redraw;
  const cam = P().media.camera;
  media.strips.camera = cam && meta.camera ? new Strip('camera', meta.camera, dir) : null;
  if (media.strips.camera) media.strips.camera.onArrive = redraw;
}

/** Reads the clips and regions against the recording's real length (the proxy's), and says so when it cut them. */
function fitProject(screen) {
  const fit = fitToRecording(P(), (screen.n / screen.fps) * 1000);
  rememberFit(fit);
  const note = fitNotice(fit);
  if (note) showNotice(note);
}

function showNotice(text) {
  $('noticeText').textContent = text;
  $('notice').hidden = false;
  $('noticeClose').onclick = () => {
    $('notice').hidden = true;
  };
}

function showOpenError(e) {
  $('prep').hidden = true;
  $('app').inert = false;
  $('loading').hidden = false;
  $('loading').textContent = `Could not open project: ${errorText(e)}`;
  logError('open project', e);
}

async function boot() {
  bindChrome();
  bindSplitters();
  if (!dir) {
    $('loading').textContent = 'No project specified.';
    return;
  }
  wireHooks();
  try {
    // The render track reads the input log natively: the page has no use for it.
    const loaded = await invoke('load_project', { dir, withInput: false });
    S.project = loaded.project;
    const scene = P().scene;
    for (const k of ['slices', 'zooms', 'cameraLayouts', 'annotations', 'subtitles', 'musicClips']) {
      if (!Array.isArray(scene[k])) scene[k] = [];
    }
    updateTitle();
    $('app').inert = true;
    $('prep').hidden = false;
    $('loading').hidden = true;
    const stop = await listen('proxy-progress', (e) => {
      $('prepBar').style.width = `${Math.round(Number(e.payload) * 100)}%`;
    });
    let meta;
    try {
      const m = P().media;
      meta = await invoke('ensure_proxy', { dir, screen: m.screen, camera: m.camera || null });
    } finally {
      stop();
    }
    $('prep').hidden = true;
    $('app').inert = false;
    if (!meta || !meta.screen) throw new Error('could not prepare the preview');
    makeStrips(meta);
    fitProject(meta.screen);
    syncBgImage();
    syncWatermark();
    migrateMusic();
    // Older projects may hold manual zoom regions.
    for (const z of P().scene.zooms) z.kind = 'follow-cursor';
    bindUI();
    bindScrub();
    bindTimelineZoom();
    bindTools();
    await guardClose();
    hooks.renderPanel();
    syncControls();
    updateUndo();
  } catch (e) {
    showOpenError(e);
    return;
  }
  // A project the render track cannot be made for (a number out of range)
  // shows why, as any other project that cannot be opened.
  const failure = await playback.computeTrack();
  if (failure) {
    showOpenError(failure);
    holdEdits(true);
    return;
  }
  playback.requestSeek(0);
  // The sound decodes in the background; the picture does not wait for it.
  loadAudio().then(async () => {
    await playback.syncMusic();
    hooks.renderTimeline();
  }).catch((e) => logError('preview audio', e));
}

boot();
