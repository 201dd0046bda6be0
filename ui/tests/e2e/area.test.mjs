// The area picker and the area border on a desktop without a compositor
// (openbox alone), chosen with the real pointer: the picker shows the screen
// below it, dimmed, while the area is dragged out, and the border outlines the
// area on all four sides, just outside it, and covers nothing else. With a
// compositor (xcompmgr) the picker stays see-through and the border dims the
// rest of the display.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { Driver, makeHome, waitFor } from './webdriver.mjs';
import { startWindowManager, openTestWindow, viewableWindow, x } from './desktop.mjs';

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
const SHOTS = process.env.KV_BUILD ? join(process.env.KV_BUILD, 'screenshots') : null;
const W = 1920;
const H = 1080;

let driver, s, home, stopWm, red, green;

before(async () => {
  stopWm = await startWindowManager();
  // A known picture on the desktop: two windows in plain colours.
  red = await openTestWindow('KV red', '700x500+100+120', '#ff0000');
  green = await openTestWindow('KV green', '600x400+1000+380', '#00ff00');
  home = makeHome();
  driver = await Driver.start(home.env);
  s = await driver.session();
  await waitFor(async () => (await s.url()).endsWith('/recorder.html'), 10000, 'recorder page');
  await waitFor(async () => s.run(() => document.getElementById('quality-label').textContent !== ''), 10000, 'first render');
});

after(async () => {
  for (const w of [red, green]) if (w) w.close();
  if (s) await s.close();
  if (driver) driver.stop();
  if (stopWm) await stopWm();
});

const win = (cmd, label, args = {}) => s.invoke(`plugin:window|${cmd}`, { label, ...args });
const labels = async () => s.invoke('plugin:window|get_all_windows');

async function click(css) {
  const el = await s.call('POST', '/element', { using: 'css selector', value: css });
  await s.call('POST', `/element/${el[ELEMENT]}/click`, {});
}

/** The whole screen as X shows it, 3 bytes a pixel. */
function screen(name) {
  const args = ['-v', 'error', '-f', 'x11grab', '-video_size', `${W}x${H}`, '-i', process.env.DISPLAY, '-frames:v', '1'];
  if (SHOTS && name) {
    mkdirSync(SHOTS, { recursive: true });
    execFileSync('ffmpeg', [...args, '-y', join(SHOTS, `${name}.png`)]);
  }
  const rgb = execFileSync('ffmpeg', [...args, '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-'], { maxBuffer: W * H * 4 });
  return (px, py) => [...rgb.subarray((py * W + px) * 3, (py * W + px) * 3 + 3)];
}

const near = (got, want, tol = 24) => got.every((v, i) => Math.abs(v - want[i]) <= tol);
const probe = (at, points) => Object.fromEntries(Object.entries(points).map(([k, [px, py]]) => [k, at(px, py)]));

/** Waits until the screen's pixels at the named points pass `ok`. */
async function waitForPixels(points, ok, what) {
  let seen;
  await waitFor(async () => ok((seen = probe(screen(), points))), 30000, what).catch((e) => {
    throw new Error(`${e.message}: ${JSON.stringify(seen)}`);
  });
}

/** Presses the real pointer at `from` and drags it to `to`, still pressed. */
function pressAndDrag([x0, y0], [x1, y1]) {
  x('xdotool', 'mousemove', String(x0), String(y0));
  x('xdotool', 'mousedown', '1');
  x('xdotool', 'mousemove', String((x0 + x1) >> 1), String((y0 + y1) >> 1));
  x('xdotool', 'mousemove', String(x1), String(y1));
}

// The picker's veil lets 65 % of the screen through; outside the dragged
// rectangle 70 % of that again.
/** Clicks Area and waits until the picker's page has loaded and painted. */
async function openPicker() {
  const bar = await s.handle();
  const known = await s.handles();
  await click('#mode-area');
  await viewableWindow('Select area');
  const picker = await s.waitForNewHandle(known, 30000);
  try {
    await s.switchTo(picker);
    await waitFor(() => s.run(() => document.readyState === 'complete'), 30000, 'the picker page');
    await s.run(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  } finally {
    await s.switchTo(bar);
  }
}

const VEILED_RED = [166, 0, 0];
const VEILED_GREEN = [0, 166, 0];
const OUTSIDE_RED = [116, 0, 0];
const BORDER = [124, 196, 255];

test('without a compositor the picker shows the screen below it while the area is dragged', async () => {
  await openPicker();
  await waitForPixels({ red: [450, 400], green: [1300, 600] },
    (p) => near(p.red, VEILED_RED) && near(p.green, VEILED_GREEN), 'the screen under the veil');
  screen('area-picker');

  // The real pointer drags from the red window into the green one.
  pressAndDrag([300, 250], [1401, 651]);
  await waitForPixels({ inRed: [400, 400], inGreen: [1300, 600], outRed: [200, 400] },
    (p) => near(p.inRed, VEILED_RED) && near(p.inGreen, VEILED_GREEN) && near(p.outRed, OUTSIDE_RED),
    'the dragged rectangle over the screen');
  screen('area-picker-drag');
  x('xdotool', 'mouseup', '1');
  await waitFor(async () => !(await labels()).includes('area'), 10000, 'the picker closes');
  await waitFor(async () => (await labels()).includes('frame-border'), 10000, 'the area border');
});

/** Border pixels in each tenth of a 3-pixel band along one side (x or y runs from `from` to `to`). */
function tenthsWithBorder(at, { from, to, across, vertical }) {
  const tenths = new Array(10).fill(0);
  for (let t = from; t < to; t++) {
    for (let d = 0; d < 3; d++) {
      const [px, py] = vertical ? [across + d, t] : [t, across + d];
      if (near(at(px, py), BORDER, 60)) tenths[Math.min(9, Math.floor(((t - from) * 10) / (to - from)))] += 1;
    }
  }
  return tenths.filter((n) => n > 0).length;
}

test('the border outlines the whole area 3 px outside it and covers nothing else', async () => {
  // The area of the drag above: (300, 250) to (1401, 651).
  const area = { x: 300, y: 250, width: 1101, height: 401 };
  const pos = await win('outer_position', 'frame-border');
  const size = await win('outer_size', 'frame-border');
  assert.deepEqual({ ...pos, ...size }, { x: area.x - 3, y: area.y - 3, width: area.width + 6, height: area.height + 6 });

  let at;
  let sides;
  const right = area.x + area.width;
  const bottom = area.y + area.height;
  await waitFor(async () => {
    at = screen();
    sides = {
      top: tenthsWithBorder(at, { from: area.x, to: right, across: area.y - 3 }),
      bottom: tenthsWithBorder(at, { from: area.x, to: right, across: bottom }),
      left: tenthsWithBorder(at, { from: area.y, to: bottom, across: area.x - 3, vertical: true }),
      right: tenthsWithBorder(at, { from: area.y, to: bottom, across: right, vertical: true }),
    };
    return Object.values(sides).every((n) => n === 10);
  }, 30000, 'the outline on every side').catch((e) => {
    throw new Error(`${e.message}: tenths of each side with border pixels ${JSON.stringify(sides)}`);
  });
  screen('area-border');
  // Inside the area and around the outline the screen shows as it is.
  const seen = probe(at, {
    inRed: [310, 400], inGreen: [1390, 640], outRed: [150, 400], belowGreen: [1300, 660], edgeInside: [area.x, 400],
  });
  assert.ok(near(seen.inRed, [255, 0, 0]) && near(seen.outRed, [255, 0, 0]) && near(seen.edgeInside, [255, 0, 0]),
    JSON.stringify(seen));
  assert.ok(near(seen.inGreen, [0, 255, 0]) && near(seen.belowGreen, [0, 255, 0]), JSON.stringify(seen));
  // The pointer passes through the outline to the window below.
  x('xdotool', 'mousemove', String(area.x - 2), '400');
  const under = /WINDOW=(\d+)/.exec(x('xdotool', 'getmouselocation', '--shell'))[1];
  assert.match(x('xwininfo', '-tree', '-id', under), new RegExp(`0x${red.xid.toString(16)} "KV red"`));

  // Along the screen's edges too: the outline keeps its place where it
  // leaves the screen (a window manager would push a window back onto it).
  for (const rect of [{ x: 0, y: 0, width: 500, height: 400 }, { x: 1500, y: 700, width: 420, height: 380 }]) {
    await s.invoke('show_area_frame', { rect });
    const want = { x: rect.x - 3, y: rect.y - 3, width: rect.width + 6, height: rect.height + 6 };
    let got;
    await waitFor(async () => {
      got = await Promise.all([win('outer_position', 'frame-border'), win('outer_size', 'frame-border')])
        .then(([p, z]) => ({ x: p.x, y: p.y, width: z.width, height: z.height }), () => null);
      return JSON.stringify(got) === JSON.stringify(want);
    }, 10000, `the border around ${JSON.stringify(rect)}`).catch((e) => {
      throw new Error(`${e.message}: ${JSON.stringify(got)}`);
    });
  }
  await click('#mode-display');
  await waitFor(async () => !(await labels()).includes('frame-border'), 10000, 'the border gone');
});

test('with a compositor the picker shows what moves below it, and the border dims the rest of the display', async () => {
  const compositor = spawn('xcompmgr', [], { stdio: 'ignore' });
  try {
    // The compositor paints the empty desktop grey.
    await waitFor(async () => near(screen()(1870, 60), [128, 128, 128], 8), 15000, 'the compositor');
    // A point inside the bar's Record button, and its colour unveiled.
    const [bx, by] = await s.run(() => {
      const b = document.getElementById('record').getBoundingClientRect();
      return [Math.round(b.left + 4), Math.round(b.top + b.height / 2)];
    });
    const at = await win('outer_position', 'recorder');
    const record = [at.x + bx, at.y + by];
    const recordRed = screen()(...record);
    await openPicker();
    // The red window moves under the open picker (clear of the green one): it shows there, veiled.
    x('xdotool', 'windowmove', String(red.xid), '1100', '150');
    await waitForPixels({ moved: [1400, 250], root: [1870, 60] },
      (p) => near(p.moved, VEILED_RED) && near(p.root, [83, 83, 83]), 'the moved window under the veil');
    screen('area-picker-composited');
    pressAndDrag([1200, 180], [1601, 341]);
    x('xdotool', 'mouseup', '1');
    await waitFor(async () => (await labels()).includes('frame-border'), 10000, 'the area border');
    assert.deepEqual({ ...(await win('outer_position', 'frame-border')), ...(await win('outer_size', 'frame-border')) },
      { x: 0, y: 0, width: W, height: H });
    // Inside the area the window shows as it is; outside, dimmed.
    await waitForPixels({ inside: [1400, 250], outside: [1150, 250] },
      (p) => near(p.inside, [255, 0, 0]) && near(p.outside, [178, 0, 0]), 'the dimmed display around the area');
    // The bar stays above the border's dimming.
    await waitForPixels({ record }, (p) => near(p.record, recordRed, 12), `the bar's Record button unveiled (${recordRed})`);
    screen('area-border-composited');
    await click('#mode-display');
    await waitFor(async () => !(await labels()).includes('frame-border'), 10000, 'the border gone');
  } finally {
    compositor.kill('SIGTERM');
    await waitFor(async () => compositor.exitCode !== null || compositor.signalCode !== null, 5000, 'xcompmgr to end');
  }
});
