// Style presets: the built-in looks and the user's own (kept in web storage
// under "kv-presets"), applied to the project as one edit.
import { P, hooks } from './state.js';
import { change } from './history.js';
import { showMenu } from './menus.js';
import { el } from './widgets.js';

/** The padding every preset keeps. */
export const PAD = 0.02;
const KEY = 'kv-presets';
const PARTS = ['styles', 'cursor', 'camera'];

/** The built-in presets, by name, in menu order. */
export const BUILTIN = Object.freeze({
  Clean: { styles: { paddingRatio: PAD, cornerRadius: 14, background: { kind: 'wallpaper', wallpaper: 'sunset' } } },
  Minimal: {
    styles: { paddingRatio: PAD, cornerRadius: 10, background: { kind: 'color', color: '#0b0c12' }, shadow: { intensity: 0.15 } },
  },
  Vivid: {
    styles: {
      paddingRatio: PAD,
      cornerRadius: 24,
      background: { kind: 'gradient', gradientFrom: '#ff6ad5', gradientTo: '#3b82c4', gradientAngle: 135 },
    },
    cursor: { clickEffect: 'ripple', size: 34 },
  },
  Sunset: { styles: { paddingRatio: PAD, cornerRadius: 18, background: { kind: 'wallpaper', wallpaper: 'sunset' } } },
});

const isRecord = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const copy = (v) => JSON.parse(JSON.stringify(v));

/** Merges `source` into `target`: records merge key by key, anything else (lists too) replaces. */
export function mergeInto(target, source) {
  for (const [k, v] of Object.entries(source)) {
    if (isRecord(v)) {
      if (!isRecord(target[k])) target[k] = {};
      mergeInto(target[k], v);
    } else {
      target[k] = v;
    }
  }
  return target;
}

/** Applies a preset record to a project's config in place. */
export function applyToConfig(config, preset) {
  for (const part of PARTS) {
    if (!isRecord(preset[part])) continue;
    if (!isRecord(config[part])) config[part] = {};
    mergeInto(config[part], copy(preset[part]));
  }
  if (!isRecord(config.styles)) config.styles = {};
  config.styles.paddingRatio = PAD;
}

/** Applies a preset to the open project as one undo step. */
export function apply(preset) {
  change(null, () => applyToConfig(P().config, preset), { panel: true });
  hooks.syncBgImage();
}

/** The user's presets (name to record, in the user's order); unreadable storage reads as none. */
export function readPresets(storage = globalThis.localStorage) {
  try {
    const v = JSON.parse(storage.getItem(KEY));
    return isRecord(v) ? v : {};
  } catch (e) {
    return {};
  }
}

export function writePresets(presets, storage = globalThis.localStorage) {
  try {
    storage.setItem(KEY, JSON.stringify(presets));
  } catch (e) {
    /* storage full or unavailable: the popover shows what was read */
  }
}

/** "My preset n": n from the number of presets + 1, up while that name is taken. */
export function nextPresetName(presets) {
  let n = Object.keys(presets).length + 1;
  while (Object.prototype.hasOwnProperty.call(presets, `My preset ${n}`)) n += 1;
  return `My preset ${n}`;
}

/**
 * The presets with `from` renamed to the trimmed `to`, in the same order, or
 * null when the name is refused (empty, unchanged, or another preset's).
 */
export function renamed(presets, from, to) {
  const name = String(to).trim();
  const has = (n) => Object.prototype.hasOwnProperty.call(presets, n);
  if (!name || name === from || has(name) || !has(from)) return null;
  // Defined, not assigned: a name such as "__proto__" stays an own key.
  const out = {};
  for (const [k, v] of Object.entries(presets)) {
    Object.defineProperty(out, k === from ? name : k, { value: v, enumerable: true, writable: true, configurable: true });
  }
  return out;
}

/** The current look as a preset record. */
export function currentLook(config) {
  const out = {};
  for (const part of PARTS) if (config[part] !== undefined) out[part] = copy(config[part]);
  return out;
}

/** Opens the presets popover under `anchor` (its manage view when `manage`). */
export function presetsMenu(anchor, manage = false, focusName = null) {
  if (manage) {
    manageMenu(anchor, focusName);
    return;
  }
  const items = Object.entries(BUILTIN).map(([name, preset]) => ({ label: name, run: () => apply(preset) }));
  const mine = readPresets();
  const names = Object.keys(mine);
  if (names.length) {
    items.push('-');
    for (const name of names) items.push({ label: name, run: () => apply(mine[name]) });
  }
  const row = el(`<div class="preset-row"><button type="button" class="save">Save Preset</button>
    <button type="button" class="gear" title="Rename or delete your presets"><svg viewBox="0 0 24 24"><circle cx="12" cy="12" r="3"/><path d="M12 2.5v3M12 18.5v3M2.5 12h3M18.5 12h3M5.3 5.3l2.1 2.1M16.6 16.6l2.1 2.1M5.3 18.7l2.1-2.1M16.6 7.4l2.1-2.1"/></svg></button></div>`);
  row.querySelector('.save').addEventListener('click', () => {
    const presets = readPresets();
    const name = nextPresetName(presets);
    presets[name] = currentLook(P().config);
    writePresets(presets);
    manageMenu(anchor, name);
  });
  row.querySelector('.gear').addEventListener('click', () => manageMenu(anchor));
  items.push('-', { node: row });
  showMenu(anchor, items);
}

/** The manage view: rename or delete the user's presets. */
export function manageMenu(anchor, focusName = null) {
  const presets = readPresets();
  const names = Object.keys(presets);
  const items = [{ header: 'Your presets' }];
  if (!names.length) {
    const p = el('<div class="menu-note muted"></div>');
    p.textContent = 'No saved presets yet. Use Save Preset first.';
    items.push({ node: p });
  }
  let live = true;  // false once this view is replaced
  const rebuild = () => {
    live = false;
    manageMenu(anchor);
  };
  let focusInput = null;
  for (const name of names) {
    const row = el(`<div class="preset-edit"><input type="text" maxlength="40" spellcheck="false">
      <button type="button" class="del" title="Delete preset"><svg viewBox="0 0 24 24"><path d="M5 7h14M10 7V4.5h4V7M7 7l1 13h8l1-13"/></svg></button></div>`);
    const input = row.querySelector('input');
    let current = name;
    input.value = name;
    input.setAttribute('aria-label', 'Preset name');
    let cancelled = false;
    input.addEventListener('keydown', (e) => {
      e.stopPropagation();
      if (e.key === 'Enter') input.blur();
      if (e.key === 'Escape') {
        e.preventDefault();
        cancelled = true;
        input.value = current;
        input.blur();
      }
    });
    input.addEventListener('blur', () => {
      if (!live) return;
      if (cancelled) {
        cancelled = false;
        return;
      }
      const next = renamed(readPresets(), current, input.value);
      if (!next) {
        input.value = current;
        return;
      }
      // Renamed in place: the row keeps its position, so a click that took
      // the focus away (on Done, say) still lands.
      writePresets(next);
      current = input.value.trim();
      input.value = current;
    });
    const del = row.querySelector('.del');
    // Pressing the button leaves the focus in the field, so no rename is committed first.
    del.addEventListener('pointerdown', (e) => e.preventDefault());
    del.addEventListener('mousedown', (e) => e.preventDefault());
    del.addEventListener('click', () => {
      const now = readPresets();
      delete now[current];
      writePresets(now);
      rebuild();
    });
    if (name === focusName) focusInput = input;
    items.push({ node: row });
  }
  const done = el('<button type="button" class="menu-btn"></button>');
  done.textContent = 'Done';
  done.addEventListener('click', () => {
    live = false;
    presetsMenu(anchor);
  });
  items.push('-', { node: done });
  showMenu(anchor, items);
  if (focusInput) {
    const input = focusInput;
    setTimeout(() => {
      if (!live || !input.isConnected) return;
      input.focus();
      input.select();
    }, 30);
  }
}

