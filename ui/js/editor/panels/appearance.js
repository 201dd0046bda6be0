// Appearance: the background (wallpaper, gradient, colour or image), the
// device frame, padding, corners, shadow, and the watermark. Every edit here
// only repaints the preview.
import { P, hooks } from '../state.js';
import { change } from '../history.js';
import { h3, slider, toggle, segmented, colorField, el } from '../widgets.js';
import { WALLPAPERS, MOTIONS, drawWallpaper } from '../../compositor/wallpapers.js';
import { DEVICES } from '../../compositor/devices.js';
import { lineButton, field, pct, posGrid, pickImage, errorText } from './kit.js';

const IMAGE_TYPES = ['png', 'jpg', 'jpeg', 'gif', 'webp', 'heic', 'bmp', 'tiff'];
const WATERMARK_TYPES = [...IMAGE_TYPES, 'svg'];
/** Widest watermark kept (px); wider ones are scaled down when chosen. */
export const WATERMARK_MAX_W = 1024;

const deg = (v) => `${v}°`;
const redraw = { track: false };

/**
 * The size a watermark of w × h px is stored at: scaled by
 * k = min(1, 1024 / w) (a width of 0 counts as 1024). Only the width counts.
 */
export function watermarkSize(w, h) {
  const k = Math.min(1, WATERMARK_MAX_W / (w || WATERMARK_MAX_W));
  return { k, w: Math.round(w * k), h: Math.round(h * k) };
}

/** A data address shrunk to the watermark width; one that does not load (or cannot be redrawn) stays as it is. */
export function shrinkWatermark(url) {
  return new Promise((resolve) => {
    const img = new Image();
    img.onload = () => {
      const { k, w, h } = watermarkSize(img.naturalWidth, img.naturalHeight);
      if (k === 1) {
        resolve(url);
        return;
      }
      try {
        const c = document.createElement('canvas');
        c.width = w;
        c.height = h;
        c.getContext('2d').drawImage(img, 0, 0, w, h);
        resolve(c.toDataURL('image/png'));
      } catch (e) {
        resolve(url);
      }
    };
    img.onerror = () => resolve(url);
    img.src = url;
  });
}

// Wallpaper tiles are painted once per page and copied into each rebuilt panel.
const tileCache = new Map();

function wallpaperTile(name) {
  let src = tileCache.get(name);
  if (!src) {
    src = document.createElement('canvas');
    src.width = 120;
    src.height = 90;
    drawWallpaper(src.getContext('2d'), 120, 90, name, 0, 'none');
    tileCache.set(name, src);
  }
  const c = document.createElement('canvas');
  c.width = 120;
  c.height = 90;
  c.getContext('2d').drawImage(src, 0, 0);
  return c;
}

async function chooseBackground() {
  let url;
  try {
    url = await pickImage(IMAGE_TYPES);
  } catch (e) {
    alert(`Could not open that image: ${errorText(e)}`);
    return;
  }
  if (!url) return;
  change(null, () => {
    P().config.styles.background.image = url;
  }, { track: false, panel: true });
  hooks.syncBgImage();
}

async function chooseWatermark() {
  let url;
  try {
    url = await pickImage(WATERMARK_TYPES);
  } catch (e) {
    alert(`Could not open that image: ${errorText(e)}`);
    return;
  }
  if (!url) return;
  const small = await shrinkWatermark(url);
  change(null, () => {
    const wm = P().config.watermark;
    wm.image = small;
    wm.enabled = true;
  }, { track: false, panel: true });
  hooks.syncWatermark();
}

function wallpapers(bg) {
  const grid = el('<div class="swatches wallpapers"></div>');
  for (const name of WALLPAPERS) {
    const b = document.createElement('button');
    b.type = 'button';
    b.setAttribute('aria-label', name);
    b.dataset.wallpaper = name;
    b.append(wallpaperTile(name));
    if (bg.wallpaper === name) b.classList.add('on');
    b.addEventListener('click', () => change(null, () => {
      bg.wallpaper = name;
    }, { track: false, panel: true }));
    grid.append(b);
  }
  return grid;
}

export function panelAppearance(body) {
  const cfg = P().config;
  const st = cfg.styles;
  const bg = st.background;
  const wm = cfg.watermark;
  if (!st.shadow) st.shadow = {};

  body.append(h3('Background'));
  body.append(segmented('Type', [['wallpaper', 'Wallpaper'], ['gradient', 'Gradient'], ['color', 'Color'], ['image', 'Image']],
    () => bg.kind, (v) => { bg.kind = v; }));
  if (bg.kind === 'wallpaper') {
    body.append(wallpapers(bg));
    body.append(lineButton('Pick random wallpaper', () => change(null, () => {
      bg.wallpaper = WALLPAPERS[Math.floor(Math.random() * WALLPAPERS.length)];
    }, { track: false, panel: true })));
    body.append(segmented('Motion', MOTIONS, () => bg.motion || 'none', (v) => { bg.motion = v; }));
  } else if (bg.kind === 'gradient') {
    body.append(colorField('From', () => bg.gradientFrom, (c) => { bg.gradientFrom = c; }));
    body.append(colorField('To', () => bg.gradientTo, (c) => { bg.gradientTo = c; }));
    body.append(slider('Angle', 0, 360, 1, () => bg.gradientAngle, (v) => { bg.gradientAngle = v; }, { fmt: deg }));
  } else if (bg.kind === 'color') {
    body.append(colorField('Color', () => bg.color, (c) => { bg.color = c; }));
  } else {
    body.append(lineButton('Choose image…', chooseBackground));
  }

  body.append(h3('Device frame'));
  body.append(segmented('Frame', DEVICES, () => st.device || 'none', (v) => { st.device = v; }));
  if (bg.kind !== 'color') {
    body.append(slider('Background blur', 0, 40, 1, () => bg.blur, (v) => { bg.blur = v; }));
  }
  body.append(slider('Padding', 0, 0.3, 0.005, () => st.paddingRatio, (v) => { st.paddingRatio = v; }, { fmt: pct }));
  body.append(slider('Screen Corners', 0, 60, 1, () => st.cornerRadius, (v) => { st.cornerRadius = v; }));
  body.append(slider('Shadow', 0, 1, 0.01, () => st.shadow.intensity, (v) => { st.shadow.intensity = v; }, { fmt: pct }));
  body.append(segmented('Shadow style', [[false, 'Classic'], [true, 'Directional']],
    () => !!st.shadow.directional, (v) => { st.shadow.directional = v; }));
  body.append(slider('Shadow distance', 0, 80, 1, () => st.shadow.distance, (v) => { st.shadow.distance = v; }));
  body.append(slider('Shadow blur', 0, 60, 1, () => st.shadow.blur, (v) => { st.shadow.blur = v; }));
  body.append(slider('Shadow angle', 0, 360, 1, () => st.shadow.angle, (v) => { st.shadow.angle = v; }, { fmt: deg }));

  body.append(h3('Watermark'));
  body.append(lineButton(wm.image ? 'Change image…' : 'Choose image…', chooseWatermark));
  if (!wm.image) return;
  body.append(toggle('Show watermark', '', () => wm.enabled, (v) => { wm.enabled = v; }, redraw));
  body.append(field('Position', posGrid(() => ({ x: wm.x, y: wm.y }), (p) => {
    wm.x = p.x;
    wm.y = p.y;
  })));
  body.append(slider('Size', 0.03, 0.6, 0.01, () => wm.size, (v) => { wm.size = v; }, { fmt: pct, key: 'wm-size' }));
  body.append(slider('Opacity', 0.05, 1, 0.01, () => wm.opacity, (v) => { wm.opacity = v; }, { fmt: pct, key: 'wm-op' }));
  body.append(lineButton('Remove watermark', () => {
    change(null, () => {
      wm.image = '';
    }, { track: false, panel: true });
    hooks.syncWatermark();
  }));
}

