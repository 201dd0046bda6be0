// The program's windows, the capturable-window list, the record shortcut and
// the tray menu, in the real app under Xvfb with openbox managing windows.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { Driver, makeHome, PageError, waitFor, sleep } from './webdriver.mjs';
import {
  startWindowManager, startSessionBus, appPid, openTestWindow, setCardinal, setAtom, frameBounds, key, x,
  viewableWindow, gdbus, busNameOf,
} from './desktop.mjs';

let driver, s, home, stopWm, bus, recorder;
const opened = [];

before(async () => {
  stopWm = await startWindowManager();
  bus = await startSessionBus();
  home = makeHome();
  driver = await Driver.start({ ...home.env, DBUS_SESSION_BUS_ADDRESS: bus.address });
  s = await driver.session();
  recorder = await s.handle();
  await waitFor(async () => (await s.url()).endsWith('/recorder.html'), 10000, 'recorder page');
});

after(async () => {
  for (const w of opened) w.close();
  if (s) await s.close();
  if (driver) driver.stop();
  if (bus) bus.stop();
  if (stopWm) await stopWm();
});

const win = (cmd, label, args = {}) => s.invoke(`plugin:window|${cmd}`, { label, ...args });
const labels = async () => (await s.invoke('plugin:window|get_all_windows')).sort();
const hasWindow = async (label) => (await labels()).includes(label);

async function rejection(promise) {
  try {
    await promise;
  } catch (e) {
    assert.ok(e instanceof PageError, String(e));
    return e.message;
  }
  assert.fail('expected the call to fail');
}

async function waitRect(label, want, what) {
  await waitFor(async () => {
    const p = await win('outer_position', label);
    const z = await win('outer_size', label);
    return p.x === want.x && p.y === want.y && z.width === want.width && z.height === want.height;
  }, 10000, what || `${label} at ${JSON.stringify(want)}`);
}

/** The label (WM_WINDOW_ROLE) of our window under the pointer at (px, py), or null. */
function labelUnderPointer(px, py) {
  x('xdotool', 'mousemove', String(px), String(py));  // --sync would wait forever when already there
  const loc = x('xdotool', 'getmouselocation', '--shell');
  assert.match(loc, new RegExp(`X=${px}\\nY=${py}\\n`));
  const top = /WINDOW=(\d+)/.exec(loc)[1];
  // 0: no managed window there (and xwininfo would wait for a click instead).
  assert.notEqual(top, '0', 'no managed window under the pointer');
  const tree = x('xwininfo', '-tree', '-id', top);
  if (/\(the root window\)/.test(tree.split('\n').find((l) => l.includes('Window id:')))) return null;
  // The pointer reports the manager's frame; the client window sits inside it.
  const ids = [top, ...[...tree.matchAll(/^\s+(0x[0-9a-f]+) /gm)].map((m) => m[1])];
  for (const id of ids) {
    const m = /= "(.*)"/.exec(x('xprop', '-id', id, 'WM_WINDOW_ROLE'));
    if (m) return m[1];
  }
  return null;
}

/** Collects the payloads of `event` in the current page under window.__events[event]. */
function collect(event) {
  return s.run(async (name) => {
    window.__events = window.__events || {};
    window.__events[name] = [];
    await window.__KV__.event.listen(name, (e) => window.__events[name].push(e.payload));
  }, event);
}
const collected = (event) => s.run((name) => window.__events[name], event);

/** Every named X window. xdotool gives up when a window it walks over is
 * destroyed meanwhile (the app makes and ends windows of its own): search again. */
function allWindows() {
  for (let tries = 0; ; tries++) {
    try {
      return x('xdotool', 'search', '--name', '.').trim().split('\n').filter(Boolean);
    } catch (e) {
      if (tries >= 20) throw e;
    }
  }
}

/** The X window id of our window with that label (its WM_WINDOW_ROLE). */
function xidOf(label) {
  for (const id of allWindows()) {
    try {
      if (x('xprop', '-id', id, 'WM_WINDOW_ROLE').includes(`"${label}"`)) return Number(id);
    } catch (e) {
      /* gone meanwhile */
    }
  }
  throw new Error(`no X window for ${label}`);
}

function editorLabel(dir) {
  let h = 5381n;
  for (const b of Buffer.from(dir, 'utf8')) h = ((h * 33n) & 0xffffffffffffffffn) ^ BigInt(b);
  return `editor-${h}`;
}

test('the recorder bar is centred 90 above the bottom of the display', async () => {
  await waitRect('recorder', { x: 410, y: 914, width: 1100, height: 76 });
  assert.equal(await win('is_always_on_top', 'recorder'), true);
  assert.equal(await win('is_decorated', 'recorder'), false);
  assert.equal(await win('title', 'recorder'), 'Kestrelvane');
  // The menu window is built hidden at start.
  assert.ok(await hasWindow('menu'));
  assert.equal(await win('is_visible', 'menu'), false);
});

test('resize_bar keeps the bar bottom-centred', async () => {
  assert.equal(await s.invoke('resize_bar', { w: 1000, h: 60 }), null);
  await waitRect('recorder', { x: 460, y: 930, width: 1000, height: 60 });
  await s.invoke('resize_bar', { w: 1100, h: 76 });
  await waitRect('recorder', { x: 410, y: 914, width: 1100, height: 76 });
  assert.equal(await rejection(s.invoke('resize_bar', { w: 1 })),
    'invalid args `h` for command `resize_bar`: command resize_bar missing required key h');
});

test('the menu protocol: items, anchor, upward placement, hiding', async () => {
  // Nothing stored yet: menu_show touches no window.
  assert.equal(await s.invoke('menu_take_items'), null);
  assert.equal(await s.invoke('menu_show', { width: 280, height: 120 }), null);
  assert.equal(await win('is_visible', 'menu'), false);

  await collect('menu-render');
  const items = [{ header: 'Display' }, { id: 'd0', label: 'Main Display', sub: '1920×1080', checked: true }];
  assert.equal(await s.invoke('open_menu_window', { items, left: 40 }), null);
  await waitFor(async () => (await collected('menu-render')).length === 1, 10000, 'menu-render');
  assert.deepEqual((await collected('menu-render'))[0], items);
  assert.deepEqual(await s.invoke('menu_take_items'), items);
  assert.deepEqual(await s.invoke('menu_take_items'), items);

  // The menu page renders the items and shows itself at its card's size,
  // its bottom-left corner at the anchor: 40 right of the bar's left edge
  // (410) and 6 above its top (914).
  await waitFor(async () => win('is_visible', 'menu'), 10000, 'the menu page shows the menu');
  const card = await win('outer_size', 'menu');
  await waitRect('menu', { x: 450, y: 908 - card.height, ...card });
  // A size given by hand (no narrower than the page's card) hangs from the same anchor.
  await s.invoke('menu_show', { width: 340, height: 120 });
  await waitRect('menu', { x: 450, y: 788, width: 340, height: 120 });
  assert.equal(await win('is_visible', 'menu'), true);
  assert.equal(await s.invoke('close_menu_window'), null);
  await waitFor(async () => !(await win('is_visible', 'menu')), 5000, 'menu hidden');
  assert.ok(await hasWindow('menu'));
  assert.deepEqual(await s.invoke('menu_take_items'), items);
});

test('the area frame outlines the area and lets the pointer through', async () => {
  // Without a compositor (openbox alone) the frame is only the outline, 3 px around the area.
  assert.equal(await s.invoke('show_area_frame', { rect: { x: 100, y: 100, width: 640, height: 480 } }), null);
  await waitRect('frame-border', { x: 97, y: 97, width: 646, height: 486 });
  assert.equal(await win('is_always_on_top', 'frame-border'), true);
  assert.notEqual(labelUnderPointer(98, 300), 'frame-border');
  // A second frame replaces the first; the array form and a display id work.
  await s.invoke('show_area_frame', { rect: [200, 200, 300, 300], displayId: 0 });
  assert.equal((await labels()).filter((l) => l === 'frame-border').length, 1);
  await waitRect('frame-border', { x: 197, y: 197, width: 306, height: 306 });
  assert.equal(await rejection(s.invoke('show_area_frame', { rect: [1, 2, 3] })),
    'invalid args `rect` for command `show_area_frame`: invalid length 3, expected struct FrameRect with 4 elements');
  assert.equal(await rejection(s.invoke('show_area_frame', { rect: { x: 1, y: 2, width: 3 } })),
    'invalid args `rect` for command `show_area_frame`: missing field `height`');
  assert.equal(await s.invoke('hide_area_frame'), null);
  await waitFor(async () => !(await hasWindow('frame-border')), 5000, 'frame closed');
});

test('the area picker covers the chosen display and takes the pointer', async () => {
  assert.equal(await s.invoke('open_area_picker', {}), null);
  await viewableWindow('Select area');
  await waitRect('area', { x: 0, y: 0, width: 1920, height: 1080 });
  assert.equal(await win('title', 'area'), 'Select area');
  assert.equal(labelUnderPointer(960, 300), 'area');
  assert.equal(await s.invoke('open_area_picker', { displayId: 0 }), null);
  assert.equal((await labels()).filter((l) => l === 'area').length, 1);
  // An unknown display fails after the old picker was asked to close.
  assert.equal(await rejection(s.invoke('open_area_picker', { displayId: 3 })), 'display not found');
  await waitFor(async () => !(await hasWindow('area')), 5000, 'picker closed');
  assert.equal(await rejection(s.invoke('open_area_picker', { displayId: -1 })),
    'invalid args `displayId` for command `open_area_picker`: invalid value: integer `-1`, expected u32');
  await s.invoke('open_area_picker', { displayId: null });
  assert.equal(await s.invoke('close_area_picker'), null);
  await waitFor(async () => !(await hasWindow('area')), 5000, 'picker closed');
});

test('one editor per folder; it hides the bar, which returns when it closes', async (t) => {
  const dir = `${home.dir}/Demo C++ notes.kestrelvane`;
  const label = editorLabel(dir);
  // A failure here must not leave the bar hidden behind an editor for the tests after it.
  t.after(async () => {
    if (await hasWindow(label)) await win('destroy', label);
  });
  assert.equal(await s.invoke('open_editor', { dir }), null);
  assert.ok(await hasWindow(label));
  await waitFor(async () => win('is_maximized', label), 10000, 'editor maximised');
  assert.equal(await win('is_decorated', label), true);
  assert.equal(await win('title', label), 'Kestrelvane');
  assert.equal(await win('is_visible', 'recorder'), false);
  const count = (await labels()).length;
  await s.invoke('open_editor', { dir });
  assert.equal((await labels()).length, count);
  assert.equal(await win('is_visible', 'recorder'), false);
  // Focusing the open editor neither shows it when hidden nor restores it when minimised.
  await win('hide', label);
  assert.equal(await s.invoke('open_editor', { dir }), null);
  assert.equal(await win('is_visible', label), false);
  await win('show', label);
  await waitFor(async () => /IsViewable/.test(x('xwininfo', '-id', String(xidOf(label)))), 10000, 'editor shown');
  const start = Date.now();
  x('xdotool', 'windowminimize', String(xidOf(label)));
  await waitFor(async () => win('is_minimized', label), 10000, 'editor minimised');
  const took = Date.now() - start;
  assert.equal(await s.invoke('open_editor', { dir }), null);
  // Watch well past the time the window manager took to minimise it.
  for (const until = Date.now() + Math.max(2000, 10 * took); Date.now() < until; await sleep(100))
    assert.equal(await win('is_minimized', label), true, 'the editor was restored');
  await win('destroy', label);
  await waitFor(async () => win('is_visible', 'recorder'), 10000, 'recorder back');
});

test('the compressor is replaced for each input and centred; the bar stays', async () => {
  assert.equal(await s.invoke('show_compressor', {}), null);
  const first = await win('outer_position', 'compress');
  await s.invoke('show_compressor', { input: `${home.dir}/clip one+two.mp4` });
  assert.equal((await labels()).filter((l) => l === 'compress').length, 1);
  assert.equal(await win('title', 'compress'), 'Compress video');
  assert.equal(await win('is_resizable', 'compress'), true);
  const pos = await win('outer_position', 'compress');
  const size = await win('outer_size', 'compress');
  // Centred on the screen, give or take the window manager's frame.
  assert.ok(Math.abs(pos.x + size.width / 2 - 960) <= 20, JSON.stringify({ pos, size }));
  assert.ok(Math.abs(pos.y + size.height / 2 - 540) <= 30, JSON.stringify({ pos, size }));
  assert.ok(first);
  assert.equal(await win('is_visible', 'recorder'), true);
  await win('destroy', 'compress');
  await waitFor(async () => !(await hasWindow('compress')), 5000, 'compressor closed');
  assert.equal(await win('is_visible', 'recorder'), true);
});

async function openPermissions() {
  const known = await s.handles();
  assert.equal(await s.invoke('show_permissions'), null);
  const handle = await s.waitForNewHandle(known);
  await s.switchTo(handle);
  await waitFor(async () => (await s.url()).endsWith('/permissions.html'), 10000, 'permissions page');
  return handle;
}

test('the permissions page shows five allowed rows and continues to the bar', async () => {
  await openPermissions();
  const rows = await waitFor(async () => {
    const r = await s.run(() => [...document.querySelectorAll('.row')].map((row) => ({
      name: row.querySelector('.name').firstChild.textContent.trim(),
      tag: row.querySelector('.tag').textContent,
      state: row.querySelector('.state').textContent,
      button: !row.querySelector('button').hidden,
      granted: row.classList.contains('granted'),
    })));
    return r.every((row) => row.state !== 'Checking…') ? r : null;
  }, 10000, 'first check');
  assert.deepEqual(rows.map((r) => [r.name, r.tag, r.state, r.button, r.granted]), [
    ['Screen Recording', 'Required', 'Allowed', false, true],
    ['Camera', 'Optional', 'Allowed', false, true],
    ['Microphone', 'Optional', 'Allowed', false, true],
    ['Accessibility', 'Required', 'Allowed', false, true],
    ['Input Monitoring', 'Required', 'Allowed', false, true],
  ]);
  const bar = await s.run(() => ({
    title: document.title,
    heading: document.querySelector('h1').textContent,
    cont: !document.getElementById('continue').disabled,
    note: !document.getElementById('note').hidden,
    restart: !document.getElementById('restart').hidden,
    skip: !document.getElementById('skip').hidden,
  }));
  assert.deepEqual(bar, { title: 'Kestrelvane permissions', heading: "Let's set up permissions", cont: true,
    note: false, restart: false, skip: false });
  // Linux wording throughout, the hidden note included.
  const text = await s.run(() => document.body.textContent.replace(/\s+/g, ' '));
  assert.match(text, /Kestrelvane needs a couple of Linux permissions before it can record\./);
  assert.match(text, /Linux only applies Screen Recording and Input Monitoring after Kestrelvane restarts/);
  assert.doesNotMatch(text, /macOS|Mac\b|Finder|Retina|⌘/);
  assert.equal(await s.invoke('open_privacy_pane', { kind: 'camera' }), null);
  await s.run(() => document.getElementById('continue').click());
  await s.switchTo(recorder);
  await waitFor(async () => !(await hasWindow('permissions')), 10000, 'permissions closed');
  assert.equal(await win('is_visible', 'recorder'), true);

  // Escape continues too.
  await openPermissions();
  await s.switchTo(recorder);
  assert.equal(await win('is_visible', 'recorder'), false);
  await waitFor(async () => {
    const handles = await s.handles();
    for (const h of handles) {
      await s.switchTo(h);
      if ((await s.url()).endsWith('/permissions.html')) return true;
    }
    return false;
  }, 5000, 'permissions handle');
  await waitFor(async () => s.run(() => document.querySelector('.state').textContent !== 'Checking…'), 10000);
  await s.run(() => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })));
  await s.switchTo(recorder);
  await waitFor(async () => !(await hasWindow('permissions')), 10000, 'permissions closed by Escape');
  assert.equal(await win('is_visible', 'recorder'), true);
});

test('a bar hidden and shown again comes back where it was', async () => {
  const bar = xidOf('recorder');
  // Where the window manager shows the bar (the X server's view, not the program's).
  const placed = async (want, what) => {
    let got;
    await waitFor(async () => {
      got = /IsViewable/.test(x('xwininfo', '-id', String(bar))) ? frameBounds(bar) : 'hidden';
      return JSON.stringify(got) === JSON.stringify(want);
    }, 10000, what).catch((e) => {
      throw new Error(`${e.message}: ${JSON.stringify(got)}`);
    });
  };
  const idle = { x: 410, y: 914, width: 1100, height: 76 };
  const countdown = { x: 840, y: 930, width: 240, height: 60 };
  await placed(idle, 'the bar in its place');
  const dir = `${home.dir}/Shown again.kestrelvane`;
  const paths = [
    { name: 'hidden and shown', hide: () => win('hide', 'recorder'), show: () => win('show', 'recorder') },
    {
      name: 'the permissions window and its Continue',
      hide: () => s.invoke('show_permissions'),
      show: async () => {
        await s.invoke('show_recorder');
        await win('destroy', 'permissions');
      },
    },
    {
      name: 'an editor that opens and closes',
      hide: () => s.invoke('open_editor', { dir }),
      show: () => win('destroy', editorLabel(dir)),
    },
    {
      // The shortcut's countdown over an editor: sized and placed while hidden, then shown.
      name: 'a countdown of the hidden bar',
      hide: () => win('hide', 'recorder'),
      show: async () => {
        await s.invoke('resize_bar', { w: 240, h: 60 });
        await win('show', 'recorder');
      },
      want: countdown,
    },
  ];
  for (const path of paths) {
    // A countdown and its cancel in view: the bar shrinks and grows back in place.
    await s.invoke('resize_bar', { w: 240, h: 60 });
    await placed(countdown, `${path.name}: the countdown size`);
    await s.invoke('resize_bar', { w: 1100, h: 76 });
    await placed(idle, `${path.name}: the idle size`);
    await path.hide();
    await waitFor(async () => !(await win('is_visible', 'recorder')), 10000, `${path.name}: the bar hidden`);
    await path.show();
    await placed(path.want || idle, `${path.name}: the bar back in its place`);
  }
  await s.invoke('resize_bar', { w: 1100, h: 76 });
  await placed(idle, 'the idle size');

  // A bar the user moved comes back where the user left it.
  x('xdotool', 'windowmove', String(bar), '200', '500');
  const moved = { ...idle, x: 200, y: 500 };
  await placed(moved, 'the bar moved');
  await s.invoke('open_editor', { dir });
  await waitFor(async () => !(await win('is_visible', 'recorder')), 10000, 'the bar hidden by the editor');
  await win('destroy', editorLabel(dir));
  await placed(moved, 'the moved bar back');
  await win('set_position', 'recorder', { value: { type: 'Logical', x: idle.x, y: idle.y } });
  await placed(idle, 'the bar in its place again');
});

test('list_sources lists the displays and the capturable X windows, topmost first', async () => {
  const a = await openTestWindow('KV capture A', '400x200+100+150');
  const small = await openTestWindow('KV capture small', '100x60+600+150');
  const tool = await openTestWindow('KV capture tool', '400x200+900+150');
  const hidden = await openTestWindow('KV capture hidden', '400x200+900+500');
  const top = await openTestWindow('KV capture top', '400x200+100+500');
  opened.push(a, small, tool, hidden, top);
  setCardinal(a.xid, '_NET_WM_PID', a.pid);
  setAtom(tool.xid, '_NET_WM_WINDOW_TYPE', '_NET_WM_WINDOW_TYPE_UTILITY');
  x('xdotool', 'windowminimize', String(hidden.xid));
  x('xdotool', 'windowactivate', '--sync', String(top.xid));
  await sleep(300);

  const sources = await s.invoke('list_sources');
  assert.deepEqual(sources.displays,
    [{ id: 0, name: 'Main Display', x: 0, y: 0, width: 1920, height: 1080, isMain: true }]);
  const ours = sources.windows.filter((w) => w.title.startsWith('KV capture'));
  assert.deepEqual(ours.map((w) => w.title), ['KV capture top', 'KV capture A']);
  assert.deepEqual(ours[0], { id: top.xid, title: 'KV capture top', app: '', ...frameBounds(top.xid) });
  assert.deepEqual(ours[1], { id: a.xid, title: 'KV capture A', app: 'xmessage', ...frameBounds(a.xid) });
  // The program's own windows are never offered.
  assert.ok(!sources.windows.some((w) => w.title.startsWith('Kestrelvane')), JSON.stringify(sources.windows));
  for (const w of opened.splice(0)) w.close();
});

test('Ctrl+Shift+2 sends one toggle-record per press; other combinations nothing', async () => {
  // The bar answers the shortcut as well. In window mode with no window chosen
  // it only offers its window menu, so these presses start no recording.
  await s.run(() => localStorage.setItem('kv-recorder', JSON.stringify({ mode: 'window' })));
  await s.navigate(await s.url());
  await waitFor(async () => (await s.run(() => document.readyState)) === 'complete', 10000, 'the bar reloaded');
  await collect('toggle-record');
  key('ctrl+shift+2');
  await waitFor(async () => (await collected('toggle-record')).length === 1, 10000, 'toggle-record');
  assert.deepEqual(await collected('toggle-record'), [null]);
  key('ctrl+2');
  key('ctrl+shift+alt+2');
  x('xdotool', 'keydown', 'ctrl+shift+2');
  await sleep(800);  // held past the auto-repeat delay
  x('xdotool', 'keyup', 'ctrl+shift+2');
  await sleep(300);
  assert.deepEqual(await collected('toggle-record'), [null, null]);

  // Another instance cannot take the shortcut; it starts anyway.
  const other = makeHome('kv-e2e-second-');
  const second = spawn(process.env.KV_APP, [], { env: { ...process.env, ...other.env }, stdio: ['ignore', 'ignore', 'pipe'] });
  let err = '';
  second.stderr.on('data', (d) => { err += d; });
  try {
    await waitFor(async () => x('xdotool', 'search', '--sync', '--pid', String(second.pid), '--name', '^Kestrelvane$').trim(),
      15000, 'second instance window');
    await waitFor(async () => /\[shortcut\] Ctrl\+Shift\+2 is taken by another program/.test(err), 5000, 'its notice');
    key('ctrl+shift+2');
    await waitFor(async () => (await collected('toggle-record')).length === 3, 10000, 'still ours');
  } finally {
    second.kill('SIGTERM');
  }
  const code = await new Promise((resolve) => second.on('exit', (c) => resolve(c)));
  assert.equal(code, 0);
  await s.invoke('close_menu_window');
  await s.run(() => localStorage.removeItem('kv-recorder'));
  await s.navigate(await s.url());
});

test('the tray menu: its items, and what choosing them does', async () => {
  const pid = appPid(driver);
  const path = '/org/ayatana/NotificationItem/tray/Menu';
  const name = await busNameOf(bus.address, pid, path, 'com.canonical.dbusmenu');
  const layout = gdbus(bus.address, name, path, 'com.canonical.dbusmenu.GetLayout', '0', '--', '-1', '[]');
  const items = [...layout.matchAll(/\((\d+), \{([^}]*)\}, @av \[\]\)/g)].map((m) => ({
    id: m[1],
    label: /'label': <'([^']*)'>/.exec(m[2])[1],
    shortcut: (/'shortcut': <(\[\[.*?\]\])>/.exec(m[2]) || [])[1] || null,
  }));
  assert.deepEqual(items.map((i) => [i.label, i.shortcut]), [
    ['New Recording', "[['Control', 'Shift', '2']]"],
    ['Compress Video…', null],
    ['Permissions…', null],
    ['Stop Recording', null],
    ['Quit Kestrelvane', "[['Control', 'q']]"],
  ]);
  const choose = (label) => gdbus(bus.address, name, path, 'com.canonical.dbusmenu.Event',
    items.find((i) => i.label === label).id, 'clicked', '<0>', '0');

  await s.switchTo(recorder);
  await collect('stop-record');
  choose('Stop Recording');
  await waitFor(async () => (await collected('stop-record')).length === 1, 10000, 'stop-record');
  assert.deepEqual(await collected('stop-record'), [null]);

  choose('Compress Video…');
  await waitFor(async () => hasWindow('compress'), 10000, 'compressor from the tray');
  await win('destroy', 'compress');
  choose('Permissions…');
  await waitFor(async () => hasWindow('permissions'), 10000, 'permissions from the tray');
  await waitFor(async () => !(await win('is_visible', 'recorder')), 5000, 'bar hidden');
  await win('destroy', 'permissions');
  await waitFor(async () => win('is_visible', 'recorder'), 10000, 'bar back');
  await win('hide', 'recorder');
  choose('New Recording');
  await waitFor(async () => win('is_visible', 'recorder'), 10000, 'bar shown from the tray');
  assert.equal((await labels()).filter((l) => l === 'recorder').length, 1);
});
