// Style presets and the raw-files copy: merging a preset into the project,
// naming and renaming user presets, unreadable storage, the proposed name of
// a raw copy, and a copy that must not replace the recording or hide a failure.
import { test } from 'node:test';
import assert from 'node:assert/strict';

const calls = [];
globalThis.window = {
  __KV__: { core: { invoke: (c, a) => { calls.push([c, a]); return Promise.resolve(null); } }, window: {}, event: {}, dialog: {} },
};
globalThis.document = { getElementById: () => null };

const { S } = await import('../js/editor/state.js');
const { BUILTIN, applyToConfig, apply, mergeInto, nextPresetName, renamed, readPresets, writePresets, currentLook } =
  await import('../js/editor/presets.js');
const { rawCopyName, copyRaw } = await import('../js/editor/rawfiles.js');

const gradientConfig = () => ({
  styles: {
    paddingRatio: 0.08,
    cornerRadius: 12,
    background: { kind: 'gradient', gradientFrom: '#111111', gradientTo: '#222222', gradientAngle: 45, wallpaper: 'ocean' },
    shadow: { intensity: 0.6, blur: 30 },
  },
  cursor: { size: 40, clickEffect: 'circle' },
  camera: { mirror: true },
});

test('applying a preset merges records key by key and always keeps the padding', () => {
  const c = gradientConfig();
  applyToConfig(c, BUILTIN.Minimal);
  assert.deepEqual(c.styles.background, {
    kind: 'color', color: '#0b0c12', gradientFrom: '#111111', gradientTo: '#222222', gradientAngle: 45, wallpaper: 'ocean',
  });
  assert.deepEqual(c.styles.shadow, { intensity: 0.15, blur: 30 });
  assert.deepEqual([c.styles.paddingRatio, c.styles.cornerRadius], [0.02, 10]);
  assert.deepEqual(c.cursor, { size: 40, clickEffect: 'circle' });

  applyToConfig(c, BUILTIN.Vivid);
  assert.deepEqual(c.cursor, { size: 34, clickEffect: 'ripple' });

  // A user preset without padding still leaves 0.02; missing records are made.
  const bare = {};
  applyToConfig(bare, { cursor: { size: 20 } });
  assert.deepEqual(bare, { cursor: { size: 20 }, styles: { paddingRatio: 0.02 } });

  // Lists and nulls replace; the preset itself is never shared with the project.
  const t = { a: { list: [1, 2, 3], keep: 1 }, b: 5 };
  const src = { a: { list: [9] }, b: null };
  mergeInto(t, src);
  assert.deepEqual(t, { a: { list: [9], keep: 1 }, b: null });
  const p = { styles: { background: { kind: 'color', color: '#ffffff' } } };
  const d = {};
  applyToConfig(d, p);
  d.styles.background.color = '#000000';
  assert.equal(p.styles.background.color, '#ffffff');
});

test('applying a preset is one undoable edit', () => {
  S.project = { name: 'P', scene: {}, config: gradientConfig() };
  Object.assign(S, { history: [], future: [], lastKey: null, dirty: false });
  apply(BUILTIN.Clean);
  assert.equal(S.history.length, 1);
  assert.equal(S.dirty, true);
  assert.equal(S.project.config.styles.background.wallpaper, 'sunset');
});

test('user presets: names, renames, storage', () => {
  assert.equal(nextPresetName({ 'My preset 1': {}, Demo: {} }), 'My preset 3');
  assert.equal(nextPresetName({}), 'My preset 1');
  assert.equal(nextPresetName({ 'My preset 2': {}, 'My preset 3': {} }), 'My preset 4');

  const presets = { A: { n: 1 }, B: { n: 2 }, C: { n: 3 } };
  for (const to of ['C', '   ', '', 'B']) assert.equal(renamed(presets, 'B', to), null, JSON.stringify(to));
  assert.equal(renamed(presets, 'Z', 'Q'), null);
  const r = renamed(presets, 'B', '  Talks  ');
  assert.deepEqual(Object.keys(r), ['A', 'Talks', 'C']);
  assert.deepEqual(r.Talks, { n: 2 });

  const store = (value) => ({ getItem: () => value, setItem() { throw new Error('quota'); } });
  for (const bad of [null, '', 'not json', '[1,2]', '"text"', '7']) assert.deepEqual(readPresets(store(bad)), {}, String(bad));
  assert.deepEqual(readPresets(store('{"X":{"styles":{}}}')), { X: { styles: {} } });
  assert.doesNotThrow(() => writePresets({ A: {} }, store(null)));

  const look = currentLook({ styles: { a: 1 }, cursor: { b: 2 }, camera: { c: 3 }, audio: { d: 4 } });
  assert.deepEqual(look, { styles: { a: 1 }, cursor: { b: 2 }, camera: { c: 3 } });
});

test('presets named like the properties every object has are kept, renamed and stored like any other', () => {
  const memory = () => {
    let value = null;
    return { getItem: () => value, setItem: (k, v) => { value = v; } };
  };
  for (const name of ['__proto__', 'constructor', 'toString', 'hasOwnProperty']) {
    const store = memory();
    const presets = { A: { n: 1 }, B: { n: 2 }, C: { n: 3 } };
    const r = renamed(presets, 'B', name);
    assert.deepEqual(Object.keys(r), ['A', name, 'C'], name);
    assert.deepEqual(Object.getOwnPropertyDescriptor(r, name).value, { n: 2 }, name);
    assert.equal(Object.getPrototypeOf(r), Object.prototype, name);

    writePresets(r, store);
    const back = readPresets(store);
    assert.deepEqual(Object.keys(back), ['A', name, 'C'], name);
    assert.deepEqual(Object.getOwnPropertyDescriptor(back, name).value, { n: 2 }, name);
    // Taken, so another preset cannot take the name; renamed back, the order holds.
    assert.equal(renamed(back, 'A', name), null, name);
    assert.equal(nextPresetName(back), 'My preset 4', name);
    const again = renamed(back, name, 'B');
    assert.deepEqual(Object.keys(again), ['A', 'B', 'C'], name);
    assert.deepEqual(again.B, { n: 2 }, name);
  }
});

test('a raw copy is named after the project, cleaned for the file system', () => {
  const cases = [
    ['A/B: demo', 'screen.mp4', '(raw screen)', 'A-B- demo (raw screen).mp4'],
    ['', 'camera.webm', '(raw camera)', 'recording (raw camera).webm'],
    ['C:\\x', 'screen.mp4', '(raw screen)', 'C--x (raw screen).mp4'],
  ];
  for (const [name, rel, label, want] of cases) assert.equal(rawCopyName(name, rel, label), want);
});

test('a raw copy never replaces the recording, shows a failure, and reveals only a finished copy', async () => {
  const run = async (src, dst, copy) => {
    const log = [];
    const io = {
      invoke: (c, a) => {
        log.push(c);
        return c === 'copy_file' ? copy(a) : Promise.resolve(null);
      },
      alert: (m) => log.push(`alert: ${m}`),
    };
    const ok = await copyRaw(src, dst, io);
    return { ok, log };
  };
  const src = '/home/u/Kestrelvane Projects/T.kestrelvane/screen.mp4';
  const same = await run(src, '/home/u/Kestrelvane Projects//T.kestrelvane/./screen.mp4', () => Promise.resolve(1));
  assert.equal(same.ok, false);
  assert.equal(same.log.length, 1);
  assert.match(same.log[0], /^alert: Could not save the copy: /);

  const failed = await run(src, '/media/full/copy.mp4', () => Promise.reject('No space left on device (os error 28)'));
  assert.deepEqual(failed.log, ['copy_file', 'alert: Could not save the copy: No space left on device (os error 28)']);

  const done = await run(src, '/home/u/Videos/copy.mp4', () => Promise.resolve(100));
  assert.deepEqual(done, { ok: true, log: ['copy_file', 'reveal_in_finder'] });
});
