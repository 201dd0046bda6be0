// The Captions panel's actions with the native side faked: generating
// captions (progress, presets, empty and failed answers, one run at a time),
// importing a subtitle file and exporting an SRT file.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';

globalThis.window = { __KV__: { core: { invoke: async () => null }, window: {}, event: {}, dialog: {} } };
const status = { textContent: '' };
globalThis.document = { getElementById: (id) => (id === 'whisper-status' ? status : null) };

const { S, P, hooks } = await import('../js/editor/state.js');
const { whisper, generateCaptions, importSubtitles, exportSubtitles } = await import('../js/editor/panels/captions.js');

function project() {
  return {
    name: 'A/B: C',
    media: { durationMs: 20_000, mic: 'mic.m4a', screen: 'screen.mp4' },
    scene: {
      // Output 0-10 s shows source 0-10 s; output 10-15 s source 20-25 s.
      slices: [{ id: 'a', sourceStartMs: 0, sourceEndMs: 10_000, timeScale: 1 },
        { id: 'b', sourceStartMs: 20_000, sourceEndMs: 25_000, timeScale: 1 }],
      subtitles: [],
    },
    config: { subtitles: { style: 'classic', size: 46, background: '#000000b3', y: 0.5, width: 0.9 } },
  };
}

let rebuilds = 0;
beforeEach(() => {
  Object.assign(S, { project: project(), history: [], future: [], lastKey: null, lastT: 0, selected: { type: 'caption', id: 'x' }, multi: null });
  Object.assign(whisper, { model: 'small.en', language: 'auto', busy: false, msg: '' });
  rebuilds = 0;
  hooks.renderPanel = () => { rebuilds += 1; };
});

// A fake shell: `answers` maps a command to its answer (a function may throw).
function fakeShell(answers = {}, dialogs = {}) {
  const io = {
    calls: [], alerts: [], statuses: [], listening: 0,
    async invoke(cmd, args, options) {
      io.calls.push([cmd, args, options]);
      const a = answers[cmd];
      return typeof a === 'function' ? a(args) : a ?? null;
    },
    async listen(name, handler) {
      assert.equal(name, 'whisper-progress');
      io.listening += 1;
      io.emit = (payload) => handler({ payload });
      return () => { io.listening -= 1; };
    },
    dialog: { open: async () => dialogs.open ?? null, save: async (o) => { io.saveOptions = o; return dialogs.save ?? null; } },
    alert: (t) => io.alerts.push(t),
    status: (t) => io.statuses.push(t),
  };
  return io;
}

test('generating captions shows progress, appends the answer in one edit and starts with the TikTok look', async () => {
  const io = fakeShell({
    whisper_transcribe: (args) => {
      assert.equal(whisper.busy, true);
      for (const p of [{ stage: 'download', pct: 36.6 }, { stage: 'audio', pct: 0 }, { stage: 'transcribe', pct: 5 }]) io.emit(p);
      return [{ text: 'So today we\u2019re', startMs: 0, endMs: 950, wordStarts: [0, 250, 650] }, { text: 'going', startMs: 950, endMs: 1520, wordStarts: [950] }];
    },
  });
  whisper.model = 'base';
  whisper.language = 'de';
  await generateCaptions(io);
  const [cmd, args] = io.calls[0];
  assert.equal(cmd, 'whisper_transcribe');
  assert.deepEqual({ ...args, project: undefined }, { dir: null, project: undefined, model: 'base', language: 'de' });
  assert.equal(args.project, P());
  assert.deepEqual(io.statuses, ['Downloading model 37%', 'Reading audio…', 'Transcribing 5%']);
  assert.deepEqual(P().scene.subtitles.map((c) => [c.text, c.sourceStartMs, c.sourceEndMs, c.wordStarts]),
    [['So today we\u2019re', 0, 950, [0, 250, 650]], ['going', 950, 1520, [950]]]);
  assert.equal(P().config.subtitles.style, 'tiktok');
  assert.equal(P().config.subtitles.y, 0.8);
  assert.equal(S.history.length, 1);
  assert.equal(S.selected, null);
  assert.deepEqual([whisper.busy, whisper.msg, io.listening, io.alerts.length], [false, '', 0, 0]);
  assert.ok(rebuilds >= 2);

  // Later captions keep the look the user chose.
  P().config.subtitles.style = 'minimal';
  await generateCaptions(fakeShell({ whisper_transcribe: [{ text: 'more', startMs: 2000, endMs: 2400 }] }));
  assert.equal(P().config.subtitles.style, 'minimal');
  assert.deepEqual(P().scene.subtitles[2].wordStarts, []);
});

test('nothing heard, a failure, and a second click while busy change nothing', async () => {
  const cases = [
    [{ whisper_transcribe: [] }, 'No speech was found in this recording.'],
    [{ whisper_transcribe: null }, 'No speech was found in this recording.'],
    [{ whisper_transcribe: () => { throw 'unknown model small.en'; } }, 'Caption generation failed: unknown model small.en'],
    [{ whisper_transcribe: () => { throw new Error('download interrupted: x'); } }, 'Caption generation failed: download interrupted: x'],
  ];
  for (const [answers, alert] of cases) {
    const io = fakeShell(answers);
    await generateCaptions(io);
    assert.deepEqual(io.alerts, [alert]);
    assert.deepEqual([S.history.length, P().scene.subtitles.length, P().config.subtitles.style], [0, 0, 'classic']);
    assert.deepEqual([whisper.busy, io.listening], [false, 0]);
  }

  let release;
  const slow = fakeShell({ whisper_transcribe: () => new Promise((r) => { release = r; }) });
  const first = generateCaptions(slow);
  await new Promise((r) => setTimeout(r, 0));
  await generateCaptions(slow);
  assert.equal(slow.calls.length, 1);
  release([{ text: 'hi', startMs: 0, endMs: 300, wordStarts: [0] }]);
  await first;
  assert.equal(P().scene.subtitles.length, 1);
});

test('importing maps the file onto the recording in one edit', async () => {
  const srt = '1\r\n00:00:10,000 --> 00:00:10,100\r\nShort\r\n\r\n2\r\n00:00:01,000 --> 00:00:02,000\r\n<i>Two</i>\r\n';
  const io = fakeShell({ read_text_file: srt }, { open: ['/tmp/a.srt', '/tmp/b.srt'] });
  await importSubtitles(io);
  assert.deepEqual(io.calls.map((c) => c.slice(0, 2)), [['read_text_file', { path: '/tmp/a.srt' }]]);
  assert.deepEqual(P().scene.subtitles.map(({ text, sourceStartMs, sourceEndMs }) => [text, sourceStartMs, sourceEndMs]),
    [['Short', 20_000, 20_200], ['Two', 1000, 2000]]);
  assert.ok(P().scene.subtitles.every((c) => !('wordStarts' in c) && typeof c.id === 'string' && c.id.length > 0));
  assert.equal(P().config.subtitles.style, 'classic');
  assert.equal(S.history.length, 1);
  assert.equal(S.selected, null);

  const failures = [
    [fakeShell({}, { open: null }), []],
    [fakeShell({ read_text_file: () => { throw 'No such file or directory (os error 2)'; } }, { open: '/x.srt' }),
      ['Could not read that file: No such file or directory (os error 2)']],
    [fakeShell({ read_text_file: 'WEBVTT\n\nNOTE nothing here\n' }, { open: '/x.vtt' }), ['No captions found in that file.']],
  ];
  for (const [shell, alerts] of failures) {
    await importSubtitles(shell);
    assert.deepEqual(shell.alerts, alerts);
  }
  assert.equal(S.history.length, 1);
});

test('exporting writes the SRT bytes through the export commands', async () => {
  P().scene.subtitles.push(
    { id: '2', text: 'Grüße', sourceStartMs: 21_000, sourceEndMs: 22_000 },
    { id: '1', text: 'First', sourceStartMs: 1000, sourceEndMs: 2500.4 },
    { id: '3', text: 'cut away', sourceStartMs: 12_000, sourceEndMs: 13_000 },
  );
  const io = fakeShell({}, { save: '/home/me/out.srt' });
  await exportSubtitles(io);
  assert.deepEqual(io.saveOptions, { defaultPath: 'A-B- C.srt', filters: [{ name: 'SRT', extensions: ['srt'] }] });
  assert.deepEqual(io.calls.map((c) => c[0]), ['export_begin', 'export_write', 'export_end']);
  assert.deepEqual(io.calls[0][1], { path: '/home/me/out.srt' });
  assert.deepEqual(io.calls[1][2], { headers: { 'x-position': '0' } });
  assert.equal(new TextDecoder().decode(io.calls[1][1]),
    '1\n00:00:01,000 --> 00:00:02,500\nFirst\n\n2\n00:00:11,000 --> 00:00:12,000\nGrüße\n');
  assert.deepEqual(io.alerts, []);

  const cancelled = fakeShell({}, { save: null });
  await exportSubtitles(cancelled);
  assert.deepEqual(cancelled.calls, []);

  // A failure drops the export that was begun, with its temporary file.
  const failures = [
    ['export_write', 'No space left on device (os error 28)', ['export_begin', 'export_write', 'export_abort']],
    ['export_end', 'Is a directory (os error 21)', ['export_begin', 'export_write', 'export_end', 'export_abort']],
    ['export_begin', 'Permission denied (os error 13)', ['export_begin']],
  ];
  for (const [failing, text, calls] of failures) {
    const io = fakeShell({ [failing]: () => { throw text; } }, { save: '/x.srt' });
    await exportSubtitles(io);
    assert.deepEqual(io.calls.map((c) => c[0]), calls, failing);
    assert.deepEqual(io.alerts, [`Could not save the file: ${text}`], failing);
  }

  P().scene.subtitles = [{ id: '3', text: 'cut away', sourceStartMs: 12_000, sourceEndMs: 13_000 }];
  const none = fakeShell();
  await exportSubtitles(none);
  assert.deepEqual([none.alerts, none.calls], [['There are no captions to export.'], []]);
});
