// Gathering the export's sound: which files are read, what is left out and
// said, and how a file is read in pieces.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { prepareSound, PcmSource } from '../js/export/exportaudio.js';
import { FakeBuffer } from './fake-audio.mjs';

const tone = (seconds, rate = 48000, channels = 1) => new FakeBuffer(Array.from({ length: channels },
  () => Float32Array.from({ length: seconds * rate }, (_, i) => 0.2 * Math.sin(i / 10))), rate);

function project(media, musicClips = []) {
  return {
    media: { screen: 'screen.mp4', ...media },
    scene: { slices: [{ sourceStartMs: 0, sourceEndMs: 4000, timeScale: 1, volume: 1 }], musicClips },
    config: { audio: { volume: 0.5 } },
  };
}

/** An environment whose files are `files` (name → buffer, or an error text). */
function env(files) {
  const opened = [];
  const logs = [];
  return {
    opened,
    logs,
    log: (t) => logs.push(t),
    loadSet: async () => ({ normal: [tone(0.1)] }),
    openSource: async (name) => {
      opened.push(name);
      const f = files[name];
      if (f === undefined || typeof f === 'string') throw new Error(f || 'No such file or directory (os error 2)');
      const data = Array.from({ length: f.numberOfChannels }, (_, c) => f.getChannelData(c));
      return { rate: f.sampleRate, channels: f.numberOfChannels, scan: async (on) => on(data, f.length), read: async () => data };
    },
  };
}

const track = { durationMs: 4000, clicks: [], keys: [] };
const song = { file: 'music-1.mp3', name: 'Song', offsetMs: 0, inMs: 0, durMs: 3000 };

test('the screen recording is read only when the take has system audio', async () => {
  for (const [hasSystemAudio, reads] of [[true, ['screen.mp4']], [false, []]]) {
    const e = env({ 'screen.mp4': tone(4) });
    const { mix, missing } = await prepareSound(project({ hasSystemAudio }), 4, track, e);
    assert.deepEqual(e.opened, reads);
    assert.deepEqual(missing, []);
    assert.equal(!!mix, hasSystemAudio);
  }
});

test('a microphone or music file that cannot be read is left out, named and logged', async () => {
  const e = env({ 'screen.mp4': tone(4, 48000, 2), 'mic.m4a': 'malformed stream: Invalid data found when processing input' });
  const { mix, missing } = await prepareSound(project({ hasSystemAudio: true, mic: 'mic.m4a' }, [song]), 4, track, e);
  assert.deepEqual(missing, [
    { what: 'the microphone', error: 'malformed stream: Invalid data found when processing input' },
    { what: 'the music “Song”', error: 'No such file or directory (os error 2)' },
  ]);
  assert.deepEqual(e.logs, [
    'export: the microphone (mic.m4a) could not be read: malformed stream: Invalid data found when processing input; the file is saved without it',
    'export: the music “Song” (music-1.mp3) could not be read: No such file or directory (os error 2); the file is saved without it',
  ]);
  // The device audio still sounds: one voice for the one clip.
  assert.deepEqual(mix.voices.map((v) => [v.kind, v.when, v.offset, v.duration]), [['rec', 0, 0, 4]]);
  assert.equal(mix.missing, missing);

  // Nothing readable at all: no sound, and both named.
  const none = await prepareSound(project({ hasSystemAudio: true, mic: 'mic.m4a' }), 4, track, env({ 'screen.mp4': 'no audio track' }));
  assert.equal(none.mix, null);
  assert.deepEqual(none.missing.map((m) => m.what), ['the system audio', 'the microphone']);
});

test('a file read in pieces: ranges in any order, reads on past its end, a failure says why', async () => {
  const rate = 1000;
  const total = 25000;
  const calls = [];
  const fetchPiece = async (from, n) => {
    calls.push([from, n]);
    const frames = Math.max(0, Math.min(n, total - from));
    const data = [0, 1].map((c) => Float32Array.from({ length: frames }, (_, i) => c * 100000 + from + i));
    return { rate, channels: 2, frames, ended: frames < n, data };
  };
  const src = await new PcmSource(fetchPiece).open();
  assert.deepEqual([src.rate, src.channels], [rate, 2]);
  for (const [a, b] of [[0, 3000], [2000, 9000], [8000, 8000], [12000, 20000], [1000, 1500], [24000, 26000], [26000, 27000]]) {
    const got = await src.read(a, b);
    const end = Math.min(b, total);
    assert.equal(got[0].length, Math.max(0, end - a), `[${a}, ${b})`);
    for (let i = 0; i < got[0].length; i += 97) {
      assert.equal(got[0][i], a + i);
      assert.equal(got[1][i], 100000 + a + i);
    }
  }
  // Reading on never asks for frames it holds; only the step back reads again.
  const asked = calls.slice(1).map(([from]) => from);
  assert.deepEqual(asked, [4800, 12000, 1000, 24000]);
  assert.equal((await src.read(40000, 41000))[0].length, 0);
  await assert.rejects(() => new PcmSource(async () => { throw new Error('no audio decoded'); }).open(), /no audio decoded/);
});
