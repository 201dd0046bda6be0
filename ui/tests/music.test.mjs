import { test } from 'node:test';
import assert from 'node:assert/strict';
import { FakeBuffer } from './fake-audio.mjs';

// The page bridge reads the shell's global API when it loads: give it a fake,
// with a file dialog and the commands addMusic uses.
const calls = [];
const fake = { picked: null, copyFails: false, duration: 0, alerts: [] };
globalThis.window = {
  __KV__: {
    core: {
      invoke: async (cmd, args) => {
        calls.push([cmd, args]);
        if (cmd === 'copy_file' && fake.copyFails) throw 'No such file or directory (os error 2)';
        return null;
      },
      convertFileSrc: (p) => `asset://localhost/${encodeURIComponent(p)}`,
    },
    window: {},
    event: {},
    dialog: { open: async (opts) => { calls.push(['open', opts]); return fake.picked; } },
  },
};
globalThis.document = { getElementById: () => null };
globalThis.alert = (t) => fake.alerts.push(t);
globalThis.fetch = async () => new Response(new Uint8Array(16));
// A media element that reports the length the test chose, or fails to load.
globalThis.Audio = class {
  set src(v) {
    setTimeout(() => {
      if (fake.duration === 'error') return this.onerror();
      this.duration = fake.duration;
      this.onloadedmetadata();
    }, 0);
  }
};

const { S, hooks, dir } = await import('../js/editor/state.js');
const { migrateScene, migrateMusic, musicFileFor, peaksOf, waveColumns, addMusic, removeMusicClip, clips } =
  await import('../js/editor/music.js');

test('migrateMusic turns an old single track into a clip, once, without an undo step', () => {
  const cases = [
    [{ music: { file: 'music-1.mp3', name: 'Song', offsetMs: 1200, durationMs: 9000 } },
      [{ id: 'n1', file: 'music-1.mp3', name: 'Song', offsetMs: 1200, inMs: 0, durMs: 9000, fileDurMs: 9000 }]],
    [{ music: { file: 'a.wav', durationMs: 500 }, musicClips: [{ id: 'old' }] },
      [{ id: 'old' }, { id: 'n1', file: 'a.wav', name: 'Music', offsetMs: 0, inMs: 0, durMs: 500, fileDurMs: 500 }]],
    [{ music: { name: 'No file', durationMs: 500 } }, []],
    [{ music: null, musicClips: [{ id: 'x' }] }, [{ id: 'x' }]],
    [{}, []],
  ];
  for (const [scene, want] of cases) {
    let n = 0;
    migrateScene(scene, () => `n${++n}`);
    assert.deepEqual(scene.musicClips, want);
    assert.equal(scene.music, null);
  }
  S.project = { scene: { music: { file: 'm.mp3', durationMs: 100 } }, config: {} };
  S.history = [];
  migrateMusic();
  migrateMusic();
  assert.equal(S.project.scene.musicClips.length, 1, 'running it again adds nothing');
  assert.equal(S.history.length, 0);
});

test('a picked file gives a lower-case extension and a name without it', () => {
  const cases = [
    ['/home/u/Music/Song.MP3', 'music-42.mp3', 'Song'],
    ['C:\\Users\\u\\My.Tune.flac', 'music-42.flac', 'My.Tune'],
    ['/tmp/readme', 'music-42.readme', 'readme'],
    ['/tmp/trailing.', 'music-42.mp3', 'trailing'],
  ];
  for (const [path, file, name] of cases) assert.deepEqual(musicFileFor(path, 42), { file, name }, path);
});

test('waveform peaks: 3000 to 5999 bins from 3000 samples on, one per sample below; scaled to 1', () => {
  const cases = [[2999, 2999], [3000, 3000], [5999, 5999], [6000, 3000], [8999, 4500], [9000, 3000], [48000 * 60, 3000], [48000 * 60 + 959, 3001]];
  for (const [n, bins] of cases) {
    const { peaks, durMs } = peaksOf(new FakeBuffer([new Float32Array(n)], 48000));
    assert.equal(peaks.length, bins, `${n} samples`);
    assert.equal(durMs, (n / 48000) * 1000);
  }
  // The loudest sample of any channel in each bin, scaled so the loudest bin is 1.
  const left = new Float32Array(6000);
  const right = new Float32Array(6000);
  left[0] = 0.2;
  right[1] = -0.4;
  left[2] = 0.1;
  right[5999] = 0.8;
  const { peaks } = peaksOf(new FakeBuffer([left, right], 1000));
  assert.deepEqual([peaks[0], peaks[1], peaks[2], peaks[2999]], [0.5, 0.125, 0, 1]);
  assert.ok(peaksOf(new FakeBuffer([new Float32Array(4000)], 1000)).peaks.every((v) => v === 0), 'silence stays 0');
});

test('waveColumns show the part of the file that the clip plays', () => {
  const peaks = Float32Array.from({ length: 100 }, (_, i) => i / 99);
  const pk = { peaks, durMs: 10000 };
  // The second half of the file over 10 columns: bins 50..99, five per column.
  const half = waveColumns(pk, { inMs: 5000, durMs: 5000 }, 10);
  assert.deepEqual(Array.from(half, (v) => Math.round(v * 99)), [54, 59, 64, 69, 74, 79, 84, 89, 94, 99]);
  // More columns than bins: each column shows the bin under it.
  const wide = waveColumns(pk, { inMs: 0, durMs: 1000 }, 40);
  assert.deepEqual(Array.from(wide.slice(0, 8), (v) => Math.round(v * 99)), [0, 0, 0, 0, 1, 1, 1, 1]);
  // A clip that reaches past the decoded length shows nothing there.
  const past = waveColumns(pk, { inMs: 9000, durMs: 2000 }, 4);
  assert.deepEqual(Array.from(past.slice(2), (v) => Math.round(v * 99)), [0, 0]);
});

test('removeMusicClip removes the clip as one undo step and clears a music selection', () => {
  for (const [selected, after] of [[{ type: 'music', id: 'a' }, null], [{ type: 'zoom', id: 'z' }, { type: 'zoom', id: 'z' }]]) {
    S.project = { scene: { musicClips: [{ id: 'a' }, { id: 'b' }] }, config: {} };
    S.history = [];
    S.selected = selected;
    removeMusicClip('a');
    assert.deepEqual(clips(), [{ id: 'b' }]);
    assert.equal(S.history.length, 1);
    assert.equal(S.dirty, true);
    assert.deepEqual(S.selected, after);
  }
});

test('addMusic copies the picked file into the project and adds a selected clip at the playhead', async () => {
  let synced = 0;
  hooks.syncMusic = () => { synced++; };
  const fresh = () => {
    S.project = { scene: { musicClips: [] }, config: {} };
    Object.assign(S, { history: [], tOut: 1234.6, selected: null, tab: 'background' });
    calls.length = 0;
    fake.alerts = [];
    synced = 0;
  };

  fresh();
  Object.assign(fake, { picked: ['/home/u/Music/Song.MP3'], copyFails: false, duration: 61.5 });
  await addMusic();
  assert.deepEqual(calls[0], ['open', { multiple: false, filters: [{ name: 'Audio', extensions: ['mp3', 'm4a', 'aac', 'wav', 'aif', 'aiff', 'caf', 'flac', 'ogg'] }] }]);
  const [cmd, args] = calls[1];
  assert.equal(cmd, 'copy_file');
  assert.equal(args.src, '/home/u/Music/Song.MP3');
  const [c] = clips();
  assert.match(c.file, /^music-\d+\.mp3$/);
  assert.equal(args.dst, `${dir}/${c.file}`, 'copied into the project folder under the new name');
  assert.deepEqual({ ...c, id: 'x', file: 'f' }, { id: 'x', file: 'f', name: 'Song', offsetMs: 1235, inMs: 0, durMs: 61500, fileDurMs: 61500 });
  assert.deepEqual([S.selected, S.tab, S.history.length, synced], [{ type: 'music', id: c.id }, 'audio', 1, 1]);

  for (const [what, setup, alerts] of [
    ['a cancelled dialog', { picked: null }, []],
    ['a failed copy', { picked: '/a/b.wav', copyFails: true }, []],
    ['an unreadable file', { picked: '/a/b.wav', copyFails: false, duration: 'error' }, ["That audio file couldn't be read."]],
    ['a file without a length', { picked: '/a/b.wav', copyFails: false, duration: NaN }, ["That audio file couldn't be read."]],
  ]) {
    fresh();
    Object.assign(fake, setup);
    await addMusic();
    assert.deepEqual([clips().length, S.history.length, synced, fake.alerts], [0, 0, 0, alerts], what);
  }
});
