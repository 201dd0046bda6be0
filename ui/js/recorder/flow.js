// The recording flow of the bar: permissions, countdown, start, the camera's
// upload, stop and hand-over to the editor. The microphone is recorded by the
// native side with the screen. DOM-free: the page hands in the
// commands, the media streams, the clock and the looks (`capture` wires them).
import { createUploadChain } from './uploads.js';

export const COUNTDOWN = [3, 2, 1];
export const STEPS_PER_NUMBER = 10;
export const STEP_MS = 100;
export const TIMER_MS = 250;
export const SIZES = {
  countdown: [240, 60],
  recording: [290, 60],
  recordingWithCamera: [330, 60],
};

/** Whole seconds as minutes ":" two-digit seconds: 65000 → "1:05". */
export function formatElapsed(ms) {
  const s = Math.max(0, Math.floor(ms / 1000));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

export const errorText = (e) =>
  typeof e === 'string' ? e : e && typeof e.message === 'string' && e.message ? e.message : String(e);

/** The argument of start_recording from the bar's state; `mic`: record the chosen microphone. */
export function startArgs(state, mic = false) {
  return {
    mode: state.mode,
    displayId: state.displayId,
    windowId: state.mode === 'window' ? state.windowId : null,
    area: state.mode === 'area' ? state.area : null,
    systemAudio: !!state.sys,
    microphone: !!mic,
    microphoneId: mic && state.micName ? state.micName : null,
    fps: state.fps,
    maxLongSide: state.resolution || null,
  };
}

const STREAM_NAMES = { camera: 'Camera' };

/**
 * d: {
 *   state, invoke(cmd, args), sleep(ms), now(), every(ms, fn) → cancel function,
 *   anyLoading(), closeMenu(), chooseMode(mode), showError(text), log(text),
 *   noteAfterStop(text): shows a note once the bar is in view again,
 *   startCamera(): a stream handle {ext, shared, start(onPiece), stop(), release()},
 *   micProblem(): why the chosen microphone cannot record (a text), or null,
 *   pieceBytes(piece): the bytes of a recorded piece (a promise),
 *   ui: { countdown(), number(n or null), stopButton(text, hidden), cameraCanvas(on), recording(), timer(text), reset() },
 *   resize(w, h),
 * }
 */
export function createFlow(d) {
  const { state } = d;
  let run = 0;
  let beginning = false; // between Record and the countdown (permissions, opening the streams)
  let starting = false; // start_recording sent, phase not yet "recording": the take is committed
  let stopWanted = false;
  let streams = {}; // kind → {handle, chain, startedMs}
  let stopTimer = null;
  let problems = [];

  async function ensurePermissions() {
    let st;
    try {
      st = await d.invoke('permission_status');
    } catch (e) {
      d.showError(errorText(e));
      return false;
    }
    if (!st || !st.screen) {
      d.invoke('show_permissions').catch((e) => d.log(`show_permissions failed: ${errorText(e)}`));
      return false;
    }
    const off = (v) => v === 'denied' || v === 'restricted';
    if (state.camera && off(st.camera)) {
      d.showError('Camera access is off. Open Permissions from the menu-bar icon to fix it.');
      return false;
    }
    if (state.mic && off(st.microphone)) {
      d.showError('Microphone access is off. Open Permissions from the menu-bar icon to fix it.');
      return false;
    }
    return true;
  }

  function release(handles) {
    for (const h of handles) {
      if (!h) continue;
      try {
        h.release();
      } catch (e) {
        d.log(`release failed: ${errorText(e)}`);
      }
    }
  }

  function reportProblem(kind, what, e) {
    const text = `${STREAM_NAMES[kind]} ${what} (${errorText(e)})`;
    d.log(`[recorder] ${text}`);
    problems.push(text);
  }

  // Opens the stream's file and starts its recorder; never throws. A stream
  // whose file cannot be opened is released and not recorded.
  async function beginStream(kind, handle) {
    try {
      await d.invoke(`${kind}_begin`, { ext: handle.ext });
    } catch (e) {
      reportProblem(kind, 'was not saved', e);
      release([handle]);
      return;
    }
    const chain = createUploadChain(
      (piece) => Promise.resolve(d.pieceBytes(piece)).then((bytes) => d.invoke(`${kind}_chunk`, bytes)),
      (e) => reportProblem(kind, 'recording is incomplete: an upload failed and the later pieces were dropped', e),
    );
    const entry = { handle, chain, startedMs: d.now() };
    try {
      handle.start((piece) => chain.append(piece));
    } catch (e) {
      reportProblem(kind, 'was not saved', e);
      release([handle]);
      return;
    }
    streams[kind] = entry;
  }

  async function beginRecording() {
    if (state.phase !== 'idle' || beginning || d.anyLoading()) return;
    beginning = true;
    let camera = null;
    let mic = false;
    try {
      if (!(await ensurePermissions())) return;
      if (state.phase !== 'idle') return;
      d.closeMenu();
      if ((state.mode === 'window' && state.windowId == null) || (state.mode === 'area' && !state.area)) {
        d.chooseMode(state.mode);
        return;
      }
      let note = '';
      if (state.camera) {
        try {
          camera = await d.startCamera();
        } catch (e) {
          note = `Camera unavailable (${errorText(e)}) — recording without it.`;
        }
      }
      if (state.mic) {
        const problem = d.micProblem();
        if (problem) note += `${note ? ' ' : ''}Microphone unavailable (${problem}).`;
        else mic = true;
      }
      const myRun = ++run;
      state.phase = 'countdown';
      beginning = false;
      d.ui.countdown();
      d.resize(...SIZES.countdown);
      for (const n of COUNTDOWN) {
        d.ui.number(n);
        for (let i = 0; i < STEPS_PER_NUMBER; i++) {
          await d.sleep(STEP_MS);
          if (run !== myRun || state.phase !== 'countdown') {
            release([camera]);
            return;
          }
        }
      }
      await start(camera, mic, note);
    } finally {
      beginning = false;
    }
  }

  async function start(camera, mic, note) {
    // From here on the take is committed: a stop waits for the start to end.
    starting = true;
    d.ui.number(null);
    d.ui.stopButton('Stop', true);
    let started;
    try {
      started = await d.invoke('start_recording', { args: startArgs(state, mic) });
    } catch (e) {
      starting = false;
      stopWanted = false;
      release([camera]);
      d.showError(errorText(e));
      reset();
      return;
    }
    // The microphone could not be opened: the take goes on without it.
    if (started && typeof started.micError === 'string') {
      note += `${note ? ' ' : ''}Microphone unavailable (${started.micError}).`;
    }
    streams = {};
    problems = [];
    if (camera) await beginStream('camera', camera);
    d.ui.cameraCanvas(!!streams.camera);
    starting = false;
    state.phase = 'recording';
    if (note) d.showError(note);
    d.ui.recording();
    d.resize(...(streams.camera ? SIZES.recordingWithCamera : SIZES.recording));
    const t0 = d.now();
    d.ui.timer(formatElapsed(0));
    stopTimer = d.every(TIMER_MS, () => d.ui.timer(formatElapsed(d.now() - t0)));
    if (stopWanted) {
      stopWanted = false;
      await finishRecording();
    }
  }

  async function finishStream(kind) {
    const s = streams[kind];
    if (!s) return null;
    try {
      await s.handle.stop();
    } catch (e) {
      d.log(`[recorder] ${kind} recorder did not stop cleanly: ${errorText(e)}`);
    }
    release([s.handle]);
    if (kind === 'camera') d.ui.cameraCanvas(false);
    await s.chain.drain();
    return s.startedMs;
  }

  async function finishRecording() {
    if (state.phase === 'countdown') {
      if (starting) {
        stopWanted = true;
        return;
      }
      run++;
      state.phase = 'idle';
      d.ui.stopButton('Stop', false);
      reset();
      return;
    }
    if (state.phase !== 'recording') return;
    state.phase = 'finishing';
    if (stopTimer) stopTimer();
    stopTimer = null;
    d.ui.timer('Saving…');
    const cameraStartedUnixMs = await finishStream('camera');
    let failure = null;
    try {
      const dir = await d.invoke('stop_recording', { cameraStartedUnixMs });
      await d.invoke('hide_area_frame');
      await d.invoke('open_editor', { dir });
    } catch (e) {
      failure = errorText(e);
    }
    const note = problems.join(' ');
    if (failure) d.showError(note ? `${failure} ${note}` : failure);
    else if (note) d.noteAfterStop(note);
    streams = {};
    problems = [];
    reset();
  }

  function reset() {
    state.phase = 'idle';
    d.ui.reset();
  }

  return {
    beginRecording,
    finishRecording,
    /** The take is committed and its stop will follow the start. */
    get stopPending() {
      return stopWanted;
    },
  };
}
