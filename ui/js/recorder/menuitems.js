// The item lists of the recorder bar's menus. Pure: each builder takes what
// it shows and a `pick` callback; the menu client numbers the items and runs
// the picked item's onPick.

const size = (w, h) => `${Math.round(w)} × ${Math.round(h)}`;

/** "app — title"; a window whose program is unknown shows its title alone. */
export function windowLabel(w) {
  if (!w.title) return w.app;
  return w.app ? `${w.app} — ${w.title}` : w.title;
}

/** "Windows": one item per capturable window, or "No windows found". */
export function windowItems(windows, state, pick) {
  const items = [{ header: 'Windows' }];
  if (!windows || !windows.length) {
    items.push({ label: 'No windows found', onPick: () => {} });
    return items;
  }
  for (const w of windows) {
    items.push({
      label: windowLabel(w),
      sub: size(w.width, w.height),
      checked: w.id === state.windowId,
      onPick: () => pick(w),
    });
  }
  return items;
}

/** "Displays": only worth a menu with two displays or more; null otherwise. */
export function displayItems(displays, state, pick) {
  if (!displays || displays.length < 2) return null;
  return [
    { header: 'Displays' },
    ...displays.map((d) => ({
      label: d.name,
      sub: size(d.width, d.height),
      checked: d.id === state.displayId,
      onPick: () => pick(d),
    })),
  ];
}

/** "Camera": off, then each video input. `pick(null)` turns the camera off. */
export function cameraItems(devices, state, pick) {
  return [
    { header: 'Camera' },
    { label: 'No camera', checked: !state.camera, onPick: () => pick(null) },
    ...devices.map((d) => ({
      label: d.label || 'Camera',
      checked: state.camera && d.deviceId === state.cameraId,
      onPick: () => pick({ id: d.deviceId, label: d.label || 'Camera' }),
    })),
  ];
}

/** The web view's audio inputs as menu entries, without the aliases of other entries. */
export function webAudioInputs(devices) {
  return devices
    .filter((d) => d.kind === 'audioinput' && d.deviceId !== 'default' && d.deviceId !== 'communications')
    .map((d) => ({ id: d.deviceId, name: d.label || 'Microphone' }));
}

/** "Microphone": off, then each input ({id, name}). `pick(null)` turns it off. */
export function micItems(inputs, state, pick) {
  return [
    { header: 'Microphone' },
    { label: 'No microphone', checked: !state.mic, onPick: () => pick(null) },
    ...inputs.map((d) => ({
      label: d.name,
      checked: state.mic && d.id === state.micId,
      onPick: () => pick(d),
    })),
  ];
}

/** "Device audio": off or everything the computer plays. */
export function systemItems(state, isWindows, pick) {
  return [
    { header: 'Device audio' },
    { label: 'Off', checked: !state.sys, onPick: () => pick(false) },
    {
      label: 'System audio',
      sub: `Everything your ${isWindows ? 'PC' : 'Mac'} is playing (all apps)`,
      checked: state.sys,
      onPick: () => pick(true),
    },
  ];
}

/** The display the bar records from: the chosen one among the listed. */
export function chosenDisplay(state) {
  const displays = (state.sources && state.sources.displays) || [];
  return displays.find((d) => d.id === state.displayId) || null;
}

/** "Resolution" and "Frame rate". `pixelRatio` turns the display's logical size
 * into its pixel size for the Native entry. */
export function qualityItems(resolutions, fpsChoices, state, pixelRatio, pick) {
  const d = chosenDisplay(state);
  const items = [{ header: 'Resolution' }];
  for (const r of resolutions) {
    let sub;
    if (r.value === 0) {
      sub = d ? size(d.width * pixelRatio, d.height * pixelRatio) : 'Full pixel size of the display';
    } else if (d) {
      const k = r.value / Math.max(d.width, d.height);
      sub = size(d.width * k, d.height * k);
    } else {
      sub = '';
    }
    items.push({ label: r.label, sub, checked: state.resolution === r.value, onPick: () => pick({ resolution: r.value }) });
  }
  const fpsSub = { 30: 'Lighter to record and edit', 60: 'Smoother motion, larger files' };
  items.push({ header: 'Frame rate' });
  for (const f of fpsChoices)
    items.push({ label: `${f} fps`, sub: fpsSub[f] || '', checked: state.fps === f, onPick: () => pick({ fps: f }) });
  return items;
}

/** Recent projects (at most 8), then the recordings folder. */
export function projectItems(projects, projectsDir, formatTime, on) {
  const items = [{ header: 'Recent Projects' }];
  const recent = (projects || []).slice(0, 8);
  if (!recent.length) items.push({ label: 'No projects yet', onPick: () => {} });
  for (const p of recent)
    items.push({ label: p.name, sub: formatTime(p.modified), onPick: () => on.open(p.dir) });
  items.push({ header: 'Raw recordings folder' });
  items.push({ label: 'Open recordings folder', sub: projectsDir, onPick: () => on.reveal(projectsDir) });
  items.push({ label: 'Choose recordings folder…', onPick: () => on.choose(projectsDir) });
  return items;
}

/** The menu window's form of the items, and the pick handlers by id. */
export function numberItems(items) {
  const wire = [];
  const handlers = new Map();
  items.forEach((item, i) => {
    if (item.header !== undefined) {
      wire.push({ header: String(item.header) });
      return;
    }
    wire.push({ id: i, label: String(item.label), sub: item.sub ? String(item.sub) : '', checked: !!item.checked });
    if (item.onPick) handlers.set(i, item.onPick);
  });
  return { wire, handlers };
}
