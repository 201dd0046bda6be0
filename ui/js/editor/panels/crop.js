// Crop: how much of each side of the recording is cut away, in percent.
import { P } from '../state.js';
import { change } from '../history.js';
import { h3, slider } from '../widgets.js';
import { lineButton } from './kit.js';

/** The four side percentages of a crop rectangle (fractions of the recording). */
export function cropSides(c) {
  return { l: c.x * 100, t: c.y * 100, r: (1 - c.x - c.width) * 100, b: (1 - c.y - c.height) * 100 };
}

/** The crop rectangle of four side percentages; width and height stay at least 0.1. */
export function cropRect({ l, t, r, b }) {
  return { x: l / 100, y: t / 100, width: Math.max(0.1, (100 - l - r) / 100), height: Math.max(0.1, (100 - t - b) / 100) };
}

export function panelCrop(body) {
  const cfg = P().config;
  const sides = cropSides(cfg.crop);
  body.append(h3('Crop'));
  for (const [k, label] of [['l', 'Left'], ['t', 'Top'], ['r', 'Right'], ['b', 'Bottom']]) {
    body.append(slider(label, 0, 60, 0.5, () => sides[k], (v) => {
      sides[k] = v;
      Object.assign(cfg.crop, cropRect(sides));
    }, { fmt: (v) => `${Number(v).toFixed(1)}%`, key: `crop-${k}`, track: true }));
  }
  body.append(lineButton('Reset crop', () => change(null, () => {
    cfg.crop = { x: 0, y: 0, width: 1, height: 1 };
  }, { panel: true })));
}
