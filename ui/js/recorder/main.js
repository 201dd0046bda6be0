// The recorder bar: what to record, the inputs, the output, projects, and
// Record / Stop. Entry module of recorder.html.
import { invoke, listen, dialog } from '../bridge.js';
import { state, $, hooks, savePrefs, showError, isLoading, anyLoading, RESOLUTIONS, FPS_CHOICES } from './state.js';
import { enableDragging } from './window.js';
import { openMenu, closeMenu, menuHeldBack, pressMenuButton } from './menu.js';
import { cameraMenu, micMenu, systemMenu } from './devices.js';
import { beginRecording, finishRecording } from './capture.js';
import { syncMeters } from './meters.js';
import { syncPreview } from './preview.js';
import { inputLabels, qualityLabel, MODES } from './prefs.js';
import { windowItems, displayItems, qualityItems, projectItems } from './menuitems.js';
import { errorText } from './flow.js';

const showFailure = (e) => showError(errorText(e));

function renderLoading() {
  for (const key of ['camera', 'mic', 'sys']) $(`opt-${key}`).classList.toggle('loading', isLoading(key));
  $('record').disabled = anyLoading();
}

function render() {
  for (const m of MODES) $(`mode-${m}`).classList.toggle('active', state.mode === m);
  const labels = inputLabels(state);
  for (const key of ['camera', 'mic', 'sys']) {
    $(`${key}-label`).textContent = labels[key];
    $(`opt-${key}`).classList.toggle('on', !!state[key]);
  }
  $('quality-label').textContent = qualityLabel(state);
  $('record-label').textContent = 'Record';
  syncPreview();
  syncMeters();
  renderLoading();
}

async function refreshSources() {
  try {
    state.sources = await invoke('list_sources');
  } catch (e) {
    showFailure(e);
    return;
  }
  const displays = state.sources.displays || [];
  if (state.displayId === null && displays.length) state.displayId = (displays.find((d) => d.isMain) || displays[0]).id;
}

async function chooseMode(mode) {
  // Read before the sources are looked up, which can outlast the guard.
  const menuWanted = !menuHeldBack($(`mode-${mode}`));
  closeMenu();
  state.mode = mode;
  if (mode === 'display' || mode === 'window') {
    invoke('hide_area_frame').catch(() => {});
    invoke('close_area_picker').catch(() => {});
  }
  savePrefs();
  render();
  await refreshSources();
  if (mode === 'window' && menuWanted) {
    const windows = (state.sources && state.sources.windows) || [];
    await openMenu(windowItems(windows, state, (w) => {
      state.windowId = w.id;
      state.windowTitle = w.title || w.app;
      render();
    }), $('mode-window'));
  } else if (mode === 'display') {
    const items = displayItems((state.sources && state.sources.displays) || [], state, (d) => {
      state.displayId = d.id;
      render();
    });
    if (items && menuWanted) await openMenu(items, $('mode-display'));
  } else if (mode === 'area') {
    await invoke('hide_area_frame').catch(() => {});
    await invoke('open_area_picker', { displayId: state.displayId });
  }
}

function qualityMenu(anchor) {
  return openMenu(qualityItems(RESOLUTIONS, FPS_CHOICES, state, window.devicePixelRatio || 1, (change) => {
    Object.assign(state, change);
    savePrefs();
    render();
  }), anchor);
}

async function chooseProjectsDir(current) {
  const picked = await dialog.open({ directory: true, multiple: false, defaultPath: current });
  const path = Array.isArray(picked) ? picked[0] : picked;
  if (path) await invoke('set_projects_dir', { path });
}

async function projectsMenu(anchor) {
  const [projects, settings] = await Promise.all([invoke('recent_projects'), invoke('get_settings')]);
  const dir = settings.projectsDir;
  await openMenu(projectItems(projects, dir, (s) => new Date(s * 1000).toLocaleString(), {
    open: (d) => invoke('open_editor', { dir: d }).catch(showFailure),
    reveal: (p) => invoke('reveal_in_finder', { path: p }).catch(showFailure),
    choose: (p) => chooseProjectsDir(p).catch(showFailure),
  }), anchor);
}

// An option button toggles its menu: with any menu open a click only closes it.
function optionButton(id, open) {
  const button = $(id);
  button.addEventListener('click', () => pressMenuButton(button, open).catch(showFailure));
}

function bind() {
  for (const m of MODES) $(`mode-${m}`).addEventListener('click', () => chooseMode(m).catch(showFailure));
  optionButton('opt-camera', cameraMenu);
  optionButton('opt-mic', micMenu);
  optionButton('opt-sys', systemMenu);
  optionButton('opt-quality', qualityMenu);
  optionButton('opt-projects', projectsMenu);
  $('record').addEventListener('click', () => beginRecording());
  $('stop').addEventListener('click', () => finishRecording());
  $('close').addEventListener('click', () => {
    if (state.phase === 'countdown' || state.phase === 'recording') return;
    invoke('quit_app').catch(showFailure);
  });
  $('error').addEventListener('click', () => showError(''));
}

function listenAll() {
  listen('area-selected', async (e) => {
    const p = e.payload || {};
    state.area = { x: p.x, y: p.y, width: p.width, height: p.height };
    state.mode = 'area';
    savePrefs();
    render();
    try {
      await invoke('show_area_frame', { rect: state.area, displayId: state.displayId });
    } catch (err) {
      showFailure(err);
    }
  });
  listen('area-cancelled', () => {
    if (state.mode !== 'area') return;
    if (!state.area) chooseMode('display').catch(showFailure);
    else invoke('show_area_frame', { rect: state.area, displayId: state.displayId }).catch(() => {});
  });
  listen('toggle-record', () => {
    if (state.phase === 'countdown' || state.phase === 'recording') finishRecording();
    else beginRecording();
  });
  listen('stop-record', () => finishRecording());
  document.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape') return;
    if (state.phase === 'countdown') finishRecording();
    else closeMenu();
  });
  document.addEventListener('visibilitychange', () => {
    syncMeters();
    syncPreview();
  });
}

hooks.render = render;
hooks.loading = renderLoading;
hooks.chooseMode = (mode) => chooseMode(mode).catch(showFailure);

bind();
listenAll();
enableDragging();
render();
invoke('permission_status')
  .then((st) => (st && st.screen ? refreshSources() : invoke('show_permissions')))
  .catch(showFailure);
