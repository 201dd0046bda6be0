// The recording flow of the bar against a fake native side, a fake camera
// stream and a virtual clock: countdown, start (the microphone's choice goes to
// the native side), the camera's uploads, stop, and stops that come early.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createFlow, formatElapsed, startArgs } from '../js/recorder/flow.js';
import { initialState } from '../js/recorder/prefs.js';
import { chooseRecorderType } from '../js/recorder/mimetypes.js';
import { createUploadChain } from '../js/recorder/uploads.js';
import { toBar, smooth, peak, barPercent } from '../js/recorder/levels.js';

const turn = () => new Promise((r) => setImmediate(r));
const DIR = '/home/me/Kestrelvane Projects/Recording 2025-03-07 09.05.02.kestrelvane';

function fakeStream(kind, ext) {
  return {
    kind,
    ext,
    shared: false,
    released: 0,
    onPiece: null,
    start(onPiece) {
      this.onPiece = onPiece;
    },
    stop() {
      // The recorder's last piece arrives before its stop event.
      this.onPiece(`${kind}-last`);
      return Promise.resolve();
    },
    release() {
      this.released += 1;
    },
  };
}

/**
 * The bar's flow with everything around it faked. `hold` lists commands whose
 * answer the test gives by hand (rig.answer(cmd)); `fail` maps a command to a
 * function (args, n) → error text or null. `mic`: true, or why the meter found
 * the microphone silent; `micError`: why the native side could not open it.
 */
function rig({ state: init = {}, hold = [], fail = {}, camera = true, mic = true, micError, perms } = {}) {
  const state = { ...initialState({}), displayId: 0, ...init };
  const calls = [];
  const ui = [];
  const errors = [];
  const notes = [];
  const logs = [];
  const held = new Map();
  const counts = {};
  let t = 1_700_000_000_000;
  let recording = false;
  let timerFn = null;
  let onStep = null;
  const streams = { camera: null };

  function native(cmd, args) {
    counts[cmd] = (counts[cmd] || 0) + 1;
    const f = fail[cmd] && fail[cmd](args, counts[cmd]);
    if (f) return Promise.reject(f);
    switch (cmd) {
      case 'permission_status':
        return Promise.resolve(perms || { screen: true, camera: 'granted', microphone: 'granted' });
      case 'start_recording':
        if (recording) return Promise.reject('already recording');
        recording = true;
        return Promise.resolve({ dir: DIR, startedUnixMs: t, ...(micError ? { micError } : {}) });
      case 'stop_recording':
        if (!recording) return Promise.reject('not recording');
        recording = false;
        return Promise.resolve(DIR);
      default:
        return Promise.resolve(null);
    }
  }

  const r = {
    state,
    calls,
    ui,
    errors,
    notes,
    logs,
    streams,
    get recording() {
      return recording;
    },
    get now() {
      return t;
    },
    commands: () => calls.map((c) => c[0]),
    args: (cmd) => calls.filter((c) => c[0] === cmd).map((c) => c[1]),
    /** Answers a held command (with its real answer, or a failure). */
    async answer(cmd, failure) {
      while (!held.has(cmd)) await turn();
      const h = held.get(cmd);
      held.delete(cmd);
      if (failure) h.reject(failure);
      else native(cmd, h.args).then(h.resolve, h.reject);
      await turn();
    },
    /** Runs fn once the virtual clock has reached `at` ms after the start. */
    at(ms, fn) {
      const when = t + ms;
      onStep = () => {
        if (t >= when) {
          onStep = null;
          fn();
        }
      };
    },
    tickTimer(ms) {
      t += ms;
      timerFn();
    },
  };

  r.flow = createFlow({
    state,
    invoke(cmd, args) {
      calls.push([cmd, args]);
      if (hold.includes(cmd)) return new Promise((resolve, reject) => held.set(cmd, { resolve, reject, args }));
      return native(cmd, args);
    },
    async sleep(ms) {
      t += ms;
      await turn();
      if (onStep) onStep();
    },
    now: () => t,
    every(ms, fn) {
      timerFn = fn;
      return () => {
        timerFn = null;
      };
    },
    anyLoading: () => false,
    closeMenu: () => ui.push('closeMenu'),
    chooseMode: (m) => ui.push(`chooseMode ${m}`),
    showError: (text) => errors.push(text),
    log: (text) => logs.push(text),
    noteAfterStop: (text) => notes.push(text),
    startCamera: async () => {
      if (camera !== true) throw new Error(camera);
      return (streams.camera = fakeStream('camera', 'mp4'));
    },
    micProblem: () => (mic === true ? null : mic),
    pieceBytes: async (piece) => piece,
    ui: {
      countdown: () => ui.push('countdown'),
      number: (n) => ui.push(`number ${n}`),
      stopButton: (text, hidden) => ui.push(`stop ${text}${hidden ? ' hidden' : ''}`),
      cameraCanvas: (on) => ui.push(`cameraCanvas ${on}`),
      recording: () => ui.push('recording'),
      timer: (text) => ui.push(`timer ${text}`),
      reset: () => ui.push('reset'),
    },
    resize: (w, h) => ui.push(`resize ${w}x${h}`),
  });
  return r;
}

const until = async (cond) => {
  for (let i = 0; i < 1000 && !cond(); i++) await turn();
  assert.ok(cond(), 'condition never held');
};

test('a take with camera and microphone: countdown, start, uploads in order, stop, editor', async () => {
  const r = rig({ state: { camera: true, mic: true, micName: 'Sine source at 440 Hz', sys: true, fps: 60, resolution: 1920 } });
  const startedAt = r.now;
  await r.flow.beginRecording();
  assert.equal(r.state.phase, 'recording');
  assert.deepEqual(r.ui, [
    'closeMenu', 'countdown', 'resize 240x60', 'number 3', 'number 2', 'number 1', 'number null', 'stop Stop hidden',
    'cameraCanvas true', 'recording', 'resize 330x60', 'timer 0:00',
  ]);
  assert.equal(r.now - startedAt, 3000);
  assert.deepEqual(r.args('start_recording'), [{ args: {
    mode: 'display', displayId: 0, windowId: null, area: null, systemAudio: true, microphone: true,
    microphoneId: 'Sine source at 440 Hz', fps: 60, maxLongSide: 1920,
  } }]);
  assert.deepEqual(r.commands(), ['permission_status', 'start_recording', 'camera_begin']);
  assert.deepEqual(r.args('camera_begin'), [{ ext: 'mp4' }]);
  const recStart = r.now;

  r.tickTimer(59_400);
  r.tickTimer(600);
  assert.deepEqual(r.ui.slice(-2), ['timer 0:59', 'timer 1:00']);
  for (const p of ['c1', 'c2']) r.streams.camera.onPiece(p);

  await r.flow.finishRecording();
  assert.equal(r.state.phase, 'idle');
  // The pieces go out in order, the last one before the stop.
  assert.deepEqual(r.args('camera_chunk'), ['c1', 'c2', 'camera-last']);
  assert.deepEqual(r.calls.slice(-3), [
    ['stop_recording', { cameraStartedUnixMs: recStart }],
    ['hide_area_frame', undefined], ['open_editor', { dir: DIR }],
  ]);
  assert.deepEqual(r.ui.slice(-3), ['timer Saving…', 'cameraCanvas false', 'reset']);
  assert.equal(r.streams.camera.released, 1);
  assert.deepEqual([r.errors, r.notes], [[], []]);
  assert.equal(r.recording, false);
});

test('without camera and microphone the start asks for no microphone and the stop sends no start time', async () => {
  const r = rig({ state: { resolution: 0, micName: 'Built-in Audio' } });
  await r.flow.beginRecording();
  const { args } = r.args('start_recording')[0];
  assert.deepEqual([args.maxLongSide, args.microphone, args.microphoneId], [null, false, null]);
  assert.ok(r.ui.includes('resize 290x60') && r.ui.includes('cameraCanvas false'));
  await r.flow.finishRecording();
  assert.deepEqual(r.args('stop_recording'), [{ cameraStartedUnixMs: null }]);
});

test('the mode decides which target goes to start_recording', () => {
  const area = { x: 2020, y: 50, width: 400, height: 300 };
  const base = { ...initialState({}), displayId: 1, windowId: 77, area };
  assert.deepEqual([startArgs({ ...base, mode: 'window' }).windowId, startArgs({ ...base, mode: 'window' }).area], [77, null]);
  assert.deepEqual([startArgs({ ...base, mode: 'area' }).windowId, startArgs({ ...base, mode: 'area' }).area], [null, area]);
  assert.deepEqual([startArgs({ ...base, mode: 'display' }).windowId, startArgs({ ...base, mode: 'display' }).area], [null, null]);
});

test('a stop during the countdown starts nothing and lets the streams go within 100 ms', async () => {
  for (const at of [0, 50, 1000, 2950]) {
    const r = rig({ state: { camera: true, mic: true } });
    let stoppedAt = null;
    r.at(at, () => {
      stoppedAt = r.now;
      r.flow.finishRecording();
    });
    await r.flow.beginRecording();
    assert.equal(r.state.phase, 'idle', `stop at ${at}`);
    assert.deepEqual(r.commands(), ['permission_status'], `stop at ${at}`);
    assert.equal(r.streams.camera.released, 1);
    assert.ok(r.now - stoppedAt <= 100, `released ${r.now - stoppedAt} ms after the stop`);
    assert.ok(r.ui.includes('stop Stop') && r.ui.includes('reset'));
  }
});

test('the shortcut pressed twice quickly: the second press cancels; a new Record works', async () => {
  const r = rig();
  const toggle = () => (['countdown', 'recording'].includes(r.state.phase) ? r.flow.finishRecording() : r.flow.beginRecording());
  r.at(200, toggle);
  await toggle();
  assert.equal(r.state.phase, 'idle');
  assert.ok(!r.commands().includes('start_recording'));
  await toggle();
  assert.equal(r.state.phase, 'recording');
  await toggle();
  assert.equal(r.state.phase, 'idle');
  assert.deepEqual(r.commands().filter((c) => c.endsWith('_recording')), ['start_recording', 'stop_recording']);
});

test('a stop while start_recording is in flight finishes the take once it has started', async () => {
  const r = rig({ state: { mic: true }, hold: ['start_recording'] });
  const begun = r.flow.beginRecording();
  await until(() => r.commands().includes('start_recording'));
  assert.equal(r.state.phase, 'countdown');
  // Stop button, Escape, tray and shortcut may all arrive meanwhile.
  await r.flow.finishRecording();
  await r.flow.finishRecording();
  assert.equal(r.flow.stopPending, true);
  assert.ok(!r.commands().includes('stop_recording'));
  await r.answer('start_recording');
  await begun;
  assert.equal(r.state.phase, 'idle');
  assert.deepEqual(r.commands(), ['permission_status', 'start_recording', 'stop_recording', 'hide_area_frame',
    'open_editor']);
  assert.equal(r.recording, false);
  // The next Record is not met by "already recording".
  const again = r.flow.beginRecording();
  await r.answer('start_recording');
  await again;
  assert.equal(r.state.phase, 'recording');
  assert.deepEqual(r.errors, []);
});

test('a stop while the camera file opens waits for it too', async () => {
  const r = rig({ state: { camera: true }, hold: ['camera_begin'] });
  const begun = r.flow.beginRecording();
  await until(() => r.commands().includes('camera_begin'));
  r.flow.finishRecording();
  await r.answer('camera_begin');
  await begun;
  assert.deepEqual(r.commands().slice(-4), ['camera_chunk', 'stop_recording', 'hide_area_frame', 'open_editor']);
  assert.equal(r.state.phase, 'idle');
});

test('a failed start releases the streams, shows the text and forgets an early stop', async () => {
  const r = rig({ state: { camera: true, mic: true }, hold: ['start_recording'] });
  const begun = r.flow.beginRecording();
  await until(() => r.commands().includes('start_recording'));
  r.flow.finishRecording();
  await r.answer('start_recording', 'display not found');
  await begun;
  assert.equal(r.state.phase, 'idle');
  assert.deepEqual(r.errors, ['display not found']);
  assert.equal(r.streams.camera.released, 1);
  assert.equal(r.flow.stopPending, false);
  // The next take is not stopped by the old request.
  const next = r.flow.beginRecording();
  await r.answer('start_recording');
  await next;
  assert.equal(r.state.phase, 'recording');
});

test('Record pressed twice quickly starts one countdown', async () => {
  const r = rig({ hold: ['permission_status'] });
  const first = r.flow.beginRecording();
  const second = r.flow.beginRecording();
  await r.answer('permission_status');
  await Promise.all([first, second]);
  assert.equal(r.commands().filter((c) => c === 'start_recording').length, 1);
  assert.equal(r.ui.filter((u) => u === 'countdown').length, 1);
  assert.equal(r.state.phase, 'recording');
});

test('a failed upload drops the later pieces; the stop still happens', async () => {
  const r = rig({ state: { camera: true, mic: true }, fail: { camera_chunk: (bytes, n) => (n === 2 ? 'No space left on device (os error 28)' : null) } });
  await r.flow.beginRecording();
  for (const p of ['c1', 'c2', 'c3']) r.streams.camera.onPiece(p);
  await r.flow.finishRecording();
  assert.deepEqual(r.args('camera_chunk'), ['c1', 'c2']);
  const stop = r.args('stop_recording')[0];
  assert.equal(typeof stop.cameraStartedUnixMs, 'number'); // the file holds the recording up to the failure
  assert.ok(r.commands().includes('open_editor'));
  assert.equal(r.logs.length, 1);
  assert.match(r.logs[0], /Camera .*No space left on device/);
  assert.equal(r.notes.length, 1);
  assert.match(r.notes[0], /^Camera recording is incomplete.*\(No space left on device \(os error 28\)\)$/);
  assert.deepEqual(r.errors, []);
});

test('a camera whose file cannot be opened is not recorded; the take goes on', async () => {
  const r = rig({ state: { camera: true, mic: true }, fail: { camera_begin: () => 'not recording' } });
  await r.flow.beginRecording();
  assert.equal(r.streams.camera.released, 1);
  assert.ok(r.ui.includes('resize 290x60') && r.ui.includes('cameraCanvas false'));
  await r.flow.finishRecording();
  assert.deepEqual(r.args('stop_recording'), [{ cameraStartedUnixMs: null }]);
  assert.deepEqual(r.notes, ['Camera was not saved (not recording)']);
});

test('a failing stop is shown with the notes, and the bar goes back to idle', async () => {
  const r = rig({ state: { camera: true }, fail: { stop_recording: () => 'finish file: disk full (0x0000001C)', camera_chunk: () => 'gone' } });
  await r.flow.beginRecording();
  await r.flow.finishRecording();
  assert.equal(r.state.phase, 'idle');
  assert.ok(!r.commands().includes('open_editor'));
  assert.equal(r.errors.length, 1);
  assert.match(r.errors[0], /^finish file: disk full \(0x0000001C\) Camera recording is incomplete/);
});

test('inputs that cannot record are left out with a note; the take goes on', async () => {
  // The meter found the microphone silent: it is not asked for.
  const r = rig({ state: { camera: true, mic: true }, camera: 'Camera timed out', mic: 'Microphone timed out' });
  await r.flow.beginRecording();
  assert.equal(r.state.phase, 'recording');
  assert.deepEqual(r.errors, [
    'Camera unavailable (Camera timed out) — recording without it. Microphone unavailable (Microphone timed out).',
  ]);
  assert.deepEqual(r.commands(), ['permission_status', 'start_recording']);
  assert.equal(r.args('start_recording')[0].args.microphone, false);

  // The native side could not open it: the take runs, with the note.
  const n = rig({ state: { mic: true, micName: 'USB Mic' }, micError: 'audio start: Timeout (0x00000014)' });
  await n.flow.beginRecording();
  assert.equal(n.state.phase, 'recording');
  assert.deepEqual(n.args('start_recording')[0].args.microphoneId, 'USB Mic');
  assert.deepEqual(n.errors, ['Microphone unavailable (audio start: Timeout (0x00000014)).']);
});

test('permissions, and targets not chosen yet, keep the countdown from starting', async () => {
  const cases = [
    [{ perms: { screen: false, camera: 'granted', microphone: 'granted' } }, ['permission_status', 'show_permissions'], [], []],
    [{ state: { camera: true }, perms: { screen: true, camera: 'denied', microphone: 'granted' } }, ['permission_status'],
      ['Camera access is off. Open Permissions from the menu-bar icon to fix it.'], []],
    [{ state: { mic: true }, perms: { screen: true, camera: 'denied', microphone: 'restricted' } }, ['permission_status'],
      ['Microphone access is off. Open Permissions from the menu-bar icon to fix it.'], []],
    [{ state: { mode: 'window' } }, ['permission_status'], [], ['closeMenu', 'chooseMode window']],
    [{ state: { mode: 'area' } }, ['permission_status'], [], ['closeMenu', 'chooseMode area']],
  ];
  for (const [opts, commands, errors, ui] of cases) {
    const r = rig(opts);
    await r.flow.beginRecording();
    assert.equal(r.state.phase, 'idle');
    assert.deepEqual([r.commands(), r.errors, r.ui], [commands, errors, ui], JSON.stringify(opts));
  }
});

test('elapsed time reads minutes and two-digit seconds', () => {
  const cases = [[0, '0:00'], [999, '0:00'], [59_999, '0:59'], [60_000, '1:00'], [65_000, '1:05'], [3_600_000, '60:00'], [-5, '0:00']];
  for (const [ms, text] of cases) assert.equal(formatElapsed(ms), text);
});

test('the camera recorder takes the first type the web view supports', () => {
  const only = (...types) => (t) => types.includes(t);
  const cases = [
    ['camera', only('video/mp4;codecs=avc1', 'video/mp4'), 'mp4', 'video/mp4;codecs=avc1'],
    ['camera', only('video/mp4'), 'mp4', 'video/mp4'],
    ['camera', only('video/webm'), 'webm', 'video/webm'],
  ];
  for (const [kind, supported, ext, mimeType] of cases) {
    const got = chooseRecorderType(kind, supported);
    assert.equal(got.ext, ext);
    assert.equal(got.options.mimeType, mimeType);
  }
  assert.deepEqual(chooseRecorderType('camera', only()).options, {});
  assert.equal(chooseRecorderType('camera', () => { throw new Error('x'); }).ext, 'webm');
  assert.equal(chooseRecorderType('camera', only('video/mp4')).options.videoBitsPerSecond, 6000000);
});

test('an upload chain sends in order one at a time, whatever each send takes', async () => {
  const sent = [];
  let inFlight = 0;
  const chain = createUploadChain(async (p) => {
    inFlight += 1;
    assert.equal(inFlight, 1);
    await new Promise((r) => setTimeout(r, p === 'a' ? 15 : 1));
    sent.push(p);
    inFlight -= 1;
  }, () => assert.fail('no failure expected'));
  for (const p of ['a', 'b', 'c']) chain.append(p);
  await chain.drain();
  assert.deepEqual(sent, ['a', 'b', 'c']);
  const failures = [];
  const broken = createUploadChain(async (p) => {
    if (p === 2) throw new Error('gone');
    sent.push(p);
  }, (e) => failures.push(e.message));
  for (const p of [1, 2, 3, 4]) broken.append(p);
  await broken.drain();
  assert.deepEqual([sent.slice(3), failures, broken.dropped], [[1], ['gone'], 2]);
});

test('meter levels: dB scale, fast rise and slow fall', () => {
  const cases = [[1, 1], [2, 1], [0.1, 2 / 3], [0.001, 0], [0, 0], [-1, 0], [NaN, 0], [undefined, 0]];
  for (const [v, want] of cases) assert.ok(Math.abs(toBar(v) - want) < 1e-9, `${v} → ${toBar(v)}`);
  assert.equal(smooth(0.2, 0.9), 0.9);
  assert.ok(Math.abs(smooth(1, 0) - 0.82) < 1e-12);
  assert.ok(Math.abs(smooth(0.5, 0.4) - (0.41 + 0.072)) < 1e-12);
  assert.equal(peak(new Float32Array([0.1, -0.5, 0.25])), 0.5);
  assert.equal(barPercent(0.666), '67%');
});
