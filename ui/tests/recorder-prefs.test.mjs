// The recorder bar's stored preferences, its labels and its menus' items.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  initialState, parseStored, prefsRecord, snapResolution, qualityLabel, inputLabels, RESOLUTIONS, FPS_CHOICES,
} from '../js/recorder/prefs.js';
import {
  windowItems, displayItems, cameraItems, micItems, webAudioInputs, systemItems, qualityItems, projectItems, numberItems,
} from '../js/recorder/menuitems.js';

test('with nothing stored the bar starts on a display, inputs off, 2560 at 30 fps', () => {
  for (const stored of [parseStored(null), parseStored('not json'), parseStored('[1,2]'), parseStored('"x"')]) {
    const s = initialState(stored);
    assert.equal(s.mode, 'display');
    assert.deepEqual([s.camera, s.mic, s.sys, s.micBtOk], [false, false, false, false]);
    assert.deepEqual([s.cameraId, s.cameraLabel, s.micId, s.micName], [null, '', null, '']);
    assert.equal(qualityLabel(s), '2560 · 30 fps');
    assert.deepEqual(inputLabels(s), { camera: 'No camera', mic: 'No microphone', sys: 'No system audio' });
    assert.equal(s.phase, 'idle');
    assert.equal(s.area, null);
  }
});

test('stored choices come back, and a round trip through storage keeps them', () => {
  const stored = {
    mode: 'window', camera: true, cameraId: 'cam-1', cameraLabel: 'Desk cam', mic: 1, micId: 'm-2',
    micName: 'USB mic', micBtOk: false, sys: true, resolution: 1280, fps: 60,
  };
  const s = initialState(parseStored(JSON.stringify(stored)));
  assert.deepEqual(prefsRecord(s), { ...stored, mic: true });
  assert.deepEqual(Object.keys(prefsRecord(s)), ['mode', 'camera', 'cameraId', 'cameraLabel', 'mic', 'micId',
    'micName', 'micBtOk', 'sys', 'resolution', 'fps']);
  assert.deepEqual(initialState(JSON.parse(JSON.stringify(prefsRecord(s)))), s);
  assert.equal(qualityLabel(s), '720p · 60 fps');
  assert.deepEqual(inputLabels(s), { camera: 'Desk cam', mic: 'USB mic', sys: 'System audio' });
  // A chosen input without a name falls back to the kind.
  assert.deepEqual(inputLabels({ ...s, cameraLabel: '', micName: '' }),
    { camera: 'Camera', mic: 'Microphone', sys: 'System audio' });
});

test('the resolution snaps to the nearest choice, the larger on a tie', () => {
  const cases = [
    [2000, 1920], [2240, 2560], [1440, 1600], [0, 0], [null, 0], [1, 1280], [99999, 2560], [1760, 1920],
    [1280, 1280], ['1920', 1920], ['junk', 0],
  ];
  for (const [from, to] of cases) assert.equal(snapResolution(from), to, String(from));
  // The old `quality` key stands in when no resolution was stored.
  const old = [
    [{ quality: 'native' }, 0, 60], [{ quality: 'light' }, 1600, 30], [{ quality: 'high' }, 2560, 30],
    [{ quality: 'native', resolution: 1920, fps: 30 }, 1920, 30], [{ resolution: 2000 }, 1920, 30],
  ];
  for (const [stored, resolution, fps] of old) {
    const s = initialState(stored);
    assert.deepEqual([s.resolution, s.fps], [resolution, fps], JSON.stringify(stored));
  }
});

test('stored values the bar cannot use fall back to their defaults', () => {
  // A mode it does not know, a frame rate that start_recording would refuse (30.5) or that no menu item checks.
  for (const stored of [{ mode: 'screen' }, { fps: 30.5 }, { fps: 45 }, { fps: '60' }, { cameraId: 7, micName: {} }]) {
    const s = initialState(stored);
    assert.equal(s.mode, 'display');
    assert.ok(FPS_CHOICES.includes(s.fps));
    assert.equal(s.cameraId, null);
    assert.equal(s.micName, '');
  }
});

const sources = {
  displays: [
    { id: 0, name: 'Main Display', x: 0, y: 0, width: 1920, height: 1080, isMain: true },
    { id: 1, name: 'Display 2', x: 1920, y: 0, width: 1280, height: 1024, isMain: false },
  ],
  windows: [
    { id: 11, title: 'notes.txt', app: 'gedit', x: 0, y: 0, width: 800.4, height: 600.6 },
    { id: 12, title: '', app: 'xterm', x: 0, y: 0, width: 640, height: 480 },
    { id: 13, title: 'untitled', app: '', x: 0, y: 0, width: 300, height: 200 },
  ],
};

const picked = [];
const pick = (v) => picked.push(v);
const view = (items) => items.map((i) => (i.header !== undefined ? `# ${i.header}` : `${i.checked ? '✓' : ' '} ${i.label} | ${i.sub || ''}`));

test('the window and display menus', () => {
  const state = { ...initialState({}), windowId: 12, displayId: 1 };
  assert.deepEqual(view(windowItems(sources.windows, state, pick)), [
    '# Windows', '  gedit — notes.txt | 800 × 601', '✓ xterm | 640 × 480', '  untitled | 300 × 200',
  ]);
  assert.deepEqual(view(windowItems([], state, pick)), ['# Windows', '  No windows found | ']);
  assert.deepEqual(view(displayItems(sources.displays, state, pick)),
    ['# Displays', '  Main Display | 1920 × 1080', '✓ Display 2 | 1280 × 1024']);
  assert.equal(displayItems(sources.displays.slice(0, 1), state, pick), null);
  picked.length = 0;
  windowItems(sources.windows, state, pick)[1].onPick();
  displayItems(sources.displays, state, pick)[1].onPick();
  assert.deepEqual(picked.map((p) => p.id), [11, 0]);
});

test('the input menus', () => {
  const cams = [{ deviceId: 'a', label: 'Front' }, { deviceId: 'b', label: '' }];
  const on = { ...initialState({}), camera: true, cameraId: 'b', mic: true, micId: 'x', sys: true };
  assert.deepEqual(view(cameraItems(cams, on, pick)), ['# Camera', '  No camera | ', '  Front | ', '✓ Camera | ']);
  assert.deepEqual(view(cameraItems(cams, { ...on, camera: false }, pick)),
    ['# Camera', '✓ No camera | ', '  Front | ', '  Camera | ']);
  const devices = [
    { kind: 'audioinput', deviceId: 'default', label: 'Default' },
    { kind: 'audioinput', deviceId: 'communications', label: 'Comms' },
    { kind: 'audioinput', deviceId: 'x', label: 'USB mic' },
    { kind: 'audioinput', deviceId: 'y', label: '' },
    { kind: 'videoinput', deviceId: 'v', label: 'Cam' },
  ];
  const inputs = webAudioInputs(devices);
  assert.deepEqual(inputs, [{ id: 'x', name: 'USB mic' }, { id: 'y', name: 'Microphone' }]);
  assert.deepEqual(view(micItems(inputs, on, pick)), ['# Microphone', '  No microphone | ', '✓ USB mic | ', '  Microphone | ']);
  assert.deepEqual(view(systemItems(on, true, pick)),
    ['# Device audio', '  Off | ', '✓ System audio | Everything your PC is playing (all apps)']);
  assert.equal(systemItems(on, false, pick)[2].sub, 'Everything your Mac is playing (all apps)');
});

test('the quality menu sizes each choice from the chosen display', () => {
  const state = { ...initialState({}), displayId: 0, sources, resolution: 1920, fps: 60 };
  assert.deepEqual(view(qualityItems(RESOLUTIONS, FPS_CHOICES, state, 1, pick)), [
    '# Resolution',
    '  Native | 1920 × 1080',
    '  2560 px | 2560 × 1440',
    '✓ 1080p class · 1920 px | 1920 × 1080',
    '  1600 px | 1600 × 900',
    '  720p class · 1280 px | 1280 × 720',
    '# Frame rate',
    '  30 fps | Lighter to record and edit',
    '✓ 60 fps | Smoother motion, larger files',
  ]);
  // A portrait-ish display scales by its longer side; Native shows its pixels at the screen's scale.
  const tall = { ...state, displayId: 1 };
  const items = qualityItems(RESOLUTIONS, FPS_CHOICES, tall, 2, pick);
  assert.equal(items[1].sub, '2560 × 2048');
  assert.equal(items[5].sub, '1280 × 1024');
  // No display listed: no sizes, and Native says what it means.
  const none = qualityItems(RESOLUTIONS, FPS_CHOICES, { ...state, sources: null }, 1, pick);
  assert.deepEqual(none.slice(1, 3).map((i) => i.sub), ['Full pixel size of the display', '']);
  for (const i of qualityItems(RESOLUTIONS, FPS_CHOICES, state, 1, pick)) assert.ok(!/Retina|Mac/.test(i.sub || ''));
});

test('the projects menu lists at most eight projects, then the recordings folder', () => {
  const calls = [];
  const on = { open: (d) => calls.push(['open', d]), reveal: (p) => calls.push(['reveal', p]), choose: (p) => calls.push(['choose', p]) };
  const projects = Array.from({ length: 10 }, (_, i) => ({ dir: `/p/${i}.kestrelvane`, name: `Take <b>${i}</b>`, modified: 1700000000 + i }));
  const items = projectItems(projects, '/home/me/Kestrelvane Projects', (s) => `t${s}`, on);
  assert.deepEqual(view(items), [
    '# Recent Projects',
    ...projects.slice(0, 8).map((p) => `  ${p.name} | t${p.modified}`),
    '# Raw recordings folder',
    '  Open recordings folder | /home/me/Kestrelvane Projects',
    '  Choose recordings folder… | ',
  ]);
  items[3].onPick();
  items[10].onPick();
  items[11].onPick();
  assert.deepEqual(calls, [['open', '/p/2.kestrelvane'], ['reveal', '/home/me/Kestrelvane Projects'],
    ['choose', '/home/me/Kestrelvane Projects']]);
  assert.deepEqual(view(projectItems([], '/x', String, on)).slice(0, 2), ['# Recent Projects', '  No projects yet | ']);
});

test('menu items are numbered by position; headers carry no id', () => {
  const ran = [];
  const { wire, handlers } = numberItems([
    { header: 'H' }, { label: 'a', onPick: () => ran.push('a') }, { label: 'b', sub: 's', checked: 1 }, { header: 'H2' },
    { label: 'c', onPick: () => ran.push('c') },
  ]);
  assert.deepEqual(wire, [
    { header: 'H' }, { id: 1, label: 'a', sub: '', checked: false }, { id: 2, label: 'b', sub: 's', checked: true },
    { header: 'H2' }, { id: 4, label: 'c', sub: '', checked: false },
  ]);
  handlers.get(4)();
  assert.deepEqual(ran, ['c']);
  assert.deepEqual([...handlers.keys()], [1, 4]);
});
