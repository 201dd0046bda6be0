// Backgrounds, device frames and cursor shapes, against a recording 2D context.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { RecordingContext } from './compositor-fixtures.mjs';
import { rnd, drawWallpaper, drawBackground, WALLPAPERS, MOTIONS, SPECS } from '../js/compositor/wallpapers.js';
import { deviceInsets, drawDevice, DEVICES } from '../js/compositor/devices.js';
import { drawCursor } from '../js/compositor/cursors.js';

const near = (a, b, eps, msg = '') => assert.ok(Math.abs(a - b) <= eps, `${msg} ${a} ≉ ${b}`);

test('the wallpaper random function', () => {
  near(rnd(0, 1), 0.819312, 1e-6);
  near(rnd(0, 2), 0.086148, 1e-6);
  near(rnd(1, 1), 0.104682, 1e-6);
  for (let i = 0; i < 100; i++) {
    const v = rnd(i, i % 7);
    assert.ok(v >= 0 && v < 1);
  }
  assert.equal(WALLPAPERS.length, 12);
  assert.ok(WALLPAPERS.every((n) => SPECS[n]));
  assert.deepEqual(MOTIONS.map((m) => m[0]), ['none', 'drift', 'bokeh', 'waves', 'dust']);
});

const paint = (fn) => {
  const ctx = new RecordingContext();
  fn(ctx);
  return ctx;
};

test('a still wallpaper is the same at any time; a drifting one wanders', () => {
  const still = (t) => JSON.stringify(paint((c) => drawWallpaper(c, 320, 180, 'ocean', t)).calls);
  assert.equal(still(0), still(37.5));
  const drift = paint((c) => drawWallpaper(c, 1000, 500, 'sunset', 0, 'drift'));
  const blobs = drift.ops('fillRect').slice(1).map((c) => c.fillStyle.args);
  SPECS.sunset[2].forEach(([, x, y, r], i) => {
    near(blobs[i][0], (x + 0.07 * Math.sin(2.1 * i)) * 1000, 1e-9, `blob ${i} x`);
    near(blobs[i][1], (y + 0.07 * Math.cos(1.7 * i)) * 500, 1e-9, `blob ${i} y`);
    near(blobs[i][5], r * 1000, 1e-9, `blob ${i} radius`);
  });
  assert.deepEqual(drift.ops('fillRect')[1].fillStyle.stops, [[0, '#ff7e5fe6'], [1, '#ff7e5f00']]);
  // Each motion adds its own layer; an unknown name paints aurora.
  const count = (motion) => paint((c) => drawWallpaper(c, 320, 180, 'mint', 3, motion)).calls.length;
  assert.ok(count('bokeh') > count('drift') && count('dust') > count('bokeh') && count('waves') > count('drift'));
  assert.equal(paint((c) => drawWallpaper(c, 10, 10, 'nope')).ops('fillRect')[0].fillStyle.stops[0][1], '#0b1026');
});

test('gradient and image backgrounds', () => {
  const grad = (angle) => paint((c) => drawBackground(c, 1920, 1080, { kind: 'gradient', gradientFrom: '#000000', gradientTo: '#ffffff', gradientAngle: angle }, null)).ops('fillRect')[0].fillStyle.args.map((v) => Math.round(v * 1e6) / 1e6);
  assert.deepEqual(grad(90), [0, 540, 1920, 540]);
  assert.deepEqual(grad(0), [960, 1080, 960, 0]);
  assert.deepEqual(grad(null), grad(135));
  const img = { naturalWidth: 1000, naturalHeight: 500 };
  assert.deepEqual(paint((c) => drawBackground(c, 1920, 1080, { kind: 'image' }, img)).ops('drawImage')[0].args, [img, -120, 0, 2160, 1080]);
  for (const bad of [null, { naturalWidth: 0, naturalHeight: 0 }]) {
    assert.equal(paint((c) => drawBackground(c, 1920, 1080, { kind: 'image' }, bad)).ops('fillRect')[0].fillStyle, '#111');
  }
  assert.equal(paint((c) => drawBackground(c, 8, 8, { kind: 'color', color: '#123456' }, null)).ops('fillRect')[0].fillStyle, '#123456');
});

test('device insets and frame geometry', () => {
  const cases = [
    ['laptop', 0.035, 0.05, 0.1], ['monitor', 0.028, 0.028, 0.17], ['tablet', 0.06, 0.06, 0.06],
    ['phone', 0.04, 0.05, 0.05], ['browser', 0, 0.07, 0], ['none', 0, 0, 0], ['toaster', 0, 0, 0], [undefined, 0, 0, 0],
  ];
  for (const [kind, side, top, bottom] of cases) assert.deepEqual(deviceInsets(kind), { side, top, bottom }, String(kind));
  assert.deepEqual(DEVICES.map((d) => d[0]), ['none', 'laptop', 'monitor', 'tablet', 'phone', 'browser']);

  const rr = (kind, rad = 20) => paint((c) => drawDevice(c, kind, 100, 100, 1000, 600, rad, 1)).ops('roundRect').map((c) => c.args);
  // The laptop's lid spans (79, 70) to (1121, 721); its base begins at 721 and is 39 high.
  const [lid, base] = rr('laptop');
  assert.deepEqual(lid.slice(0, 4).map((v) => Math.round(v * 1e9) / 1e9), [79, 70, 1042, 651]);
  near(base[1], 721, 1e-9);
  near(base[3], 39, 1e-9);
  assert.deepEqual(base[4].map((v) => Math.round(v * 1e9) / 1e9), [0, 0, 19.5, 19.5]);
  near(rr('phone')[0][4], 20 + 1.6 * 0.04 * 600, 1e-9, 'phone body radius');
  assert.deepEqual(rr('browser')[0].slice(0, 4).map((v) => Math.round(v * 1e9) / 1e9), [100, 58, 1000, 642]);
  assert.equal(paint((c) => drawDevice(c, 'none', 0, 0, 10, 10, 0, 1)).calls.length, 0);
  assert.equal(paint((c) => drawDevice(c, 'toaster', 0, 0, 10, 10, 0, 1)).calls.length, 0);
});

test('cursor shapes: the dot replaces every shape; faint or empty cursors draw nothing', () => {
  const draw = (kind, style, opts) => paint((c) => drawCursor(c, kind, 50, 60, 30, style, opts)).calls;
  const dot = JSON.stringify(draw(0, 'dot'));
  for (let k = 0; k <= 9; k++) assert.equal(JSON.stringify(draw(k, 'dot')), dot, `kind ${k}`);
  assert.equal(draw(0, 'macos', { alpha: 0.001 }).length, 0);
  // The arrow's outline starts at the hotspot, in the style's colours; unknown styles draw as macos.
  const arrow = draw(0, 'light');
  assert.deepEqual(arrow.find((c) => c.op === 'translate').args, [50, 60]);
  assert.deepEqual(arrow.find((c) => c.op === 'moveTo').args, [0, 0]);
  assert.deepEqual([arrow.find((c) => c.op === 'fill').fillStyle, arrow.find((c) => c.op === 'stroke').strokeStyle], ['#fff', '#111']);
  assert.equal(JSON.stringify(draw(0, 'neon')), JSON.stringify(draw(0, 'macos')));
  assert.equal(JSON.stringify(draw(42, 'macos')), JSON.stringify(draw(0, 'macos')));
  // The I-beam is centred on the hotspot.
  const beam = draw(1, 'macos');
  assert.deepEqual(beam.filter((c) => c.op === 'translate').map((c) => c.args), [[50, 60], [0, -15]]);
});
