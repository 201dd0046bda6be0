// The popover menu of the editor's top bar, and the Projects menu built on it.
import { invoke, FILE_MANAGER } from '../bridge.js';
import { dir, $ } from './state.js';

let watcher = null;
let opened = 0;

function unwatch() {
  if (watcher) document.removeEventListener('pointerdown', watcher, true);
  watcher = null;
}

function itemNode(item) {
  if (item === '-') {
    const hr = document.createElement('div');
    hr.className = 'sep';
    return hr;
  }
  if (item.header !== undefined) {
    const h = document.createElement('div');
    h.className = 'mh';
    h.textContent = item.header;
    return h;
  }
  if (item.node) return item.node;
  const b = document.createElement('button');
  b.type = 'button';
  b.textContent = item.label;
  b.addEventListener('click', () => {
    hideMenu();
    item.run();
  });
  return b;
}

/**
 * Opens the popover under `anchor` with `items`: "-" for a separator,
 * {header} for a heading, {label, run} for a button (a click hides the menu,
 * then runs), {node} for an element inserted as it is. Labels are text.
 */
export function showMenu(anchor, items) {
  const m = $('menu');
  m.replaceChildren(...items.map(itemNode));
  m.hidden = false;
  const r = anchor.getBoundingClientRect();
  const top = r.bottom + 6;
  m.style.top = `${top}px`;
  m.style.maxHeight = `${Math.max(120, window.innerHeight - top - 8)}px`;
  m.style.left = `${Math.max(8, r.right - m.offsetWidth)}px`;
  // The watcher comes one task later, so the press that opened the menu
  // does not close it; a newer menu replaces it.
  unwatch();
  const mine = ++opened;
  setTimeout(() => {
    if (mine !== opened || m.hidden) return;
    watcher = (e) => {
      if (!m.contains(e.target)) hideMenu();
    };
    document.addEventListener('pointerdown', watcher, true);
  }, 0);
}

export function hideMenu() {
  const m = $('menu');
  opened += 1;
  unwatch();
  if (m) {
    m.hidden = true;
    m.replaceChildren();
  }
}

export const menuOpen = () => !$('menu').hidden;

/** The Projects menu: the ten most recent projects, and this one's folder in the file manager. */
export async function projectsMenu(anchor) {
  let recent = [];
  try {
    recent = await invoke('recent_projects');
  } catch (e) {
    recent = [];
  }
  const items = [{ header: 'Projects' }];
  for (const p of (Array.isArray(recent) ? recent : []).slice(0, 10)) {
    items.push({ label: p.name, run: () => invoke('open_editor', { dir: p.dir }).catch(() => {}) });
  }
  items.push('-', {
    label: `Show this project in ${FILE_MANAGER}`,
    run: () => invoke('reveal_in_finder', { path: dir }).catch(() => {}),
  });
  showMenu(anchor, items);
}

