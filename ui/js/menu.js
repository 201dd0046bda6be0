// The menu page: shows the recorder bar's drop-down menu in a window of its
// own and reports the pick, or the dismissal, back to the bar.
import { invoke, listen, emit, currentWindow } from './bridge.js';

const card = document.getElementById('card');

function itemButton(item) {
  const b = document.createElement('button');
  b.className = 'item';
  const check = document.createElement('span');
  check.className = 'check';
  check.textContent = item.checked ? '✓' : '';
  const label = document.createElement('span');
  label.className = 'label';
  label.textContent = item.label;
  b.append(check, label);
  if (item.sub) {
    const sub = document.createElement('span');
    sub.className = 'sub';
    sub.textContent = item.sub;
    b.append(sub);
  }
  b.addEventListener('click', () => pick(item.id));
  return b;
}

function render(items) {
  card.replaceChildren();
  for (const item of Array.isArray(items) ? items : []) {
    if (!item || typeof item !== 'object') continue;
    if (item.header !== undefined) {
      const h = document.createElement('div');
      h.className = 'header';
      h.textContent = item.header;
      card.append(h);
    } else {
      card.append(itemButton(item));
    }
  }
  card.scrollTop = 0;
  const r = card.getBoundingClientRect();
  invoke('menu_show', { width: Math.ceil(r.width), height: Math.ceil(r.height) }).catch((e) => console.error(e));
}

async function pick(id) {
  await emit('menu-pick', { id });
  invoke('close_menu_window').catch(() => {});
}

function dismiss() {
  invoke('close_menu_window').catch(() => {});
  emit('menu-closed', {}).catch(() => {});
}

currentWindow().onFocusChanged((e) => {
  if (e.payload === false) dismiss();
});
document.addEventListener('keydown', (e) => {
  if (e.key === 'Escape') dismiss();
});

// Items sent before this page listened are fetched once it does.
listen('menu-render', (e) => render(e.payload))
  .then(() => invoke('menu_take_items'))
  .then((items) => {
    if (items !== null && items !== undefined) render(items);
  })
  .catch((e) => console.error(e));
