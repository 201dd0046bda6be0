// The option menus of the inputs: camera, microphone and system audio.
import { invoke, IS_WINDOWS } from '../bridge.js';
import { state, savePrefs, showError, hooks } from './state.js';
import { openMenu } from './menu.js';
import { guardAudio } from './audioguard.js';
import { micChosen } from './meters.js';
import { cameraItems, micItems, systemItems, webAudioInputs } from './menuitems.js';
import { errorText } from './flow.js';

const stopAll = (stream) => stream.getTracks().forEach((t) => t.stop());

function changed() {
  savePrefs();
  hooks.render();
}

export async function cameraMenu(anchor) {
  // Device labels are only given once the page was allowed a camera.
  try {
    stopAll(await navigator.mediaDevices.getUserMedia({ video: true, audio: false }));
  } catch (e) {
    showError(`Camera access was denied: ${errorText(e)}`);
    return;
  }
  const devices = (await navigator.mediaDevices.enumerateDevices()).filter((d) => d.kind === 'videoinput');
  await openMenu(cameraItems(devices, state, (pick) => {
    if (pick) {
      state.camera = true;
      state.cameraId = pick.id;
      state.cameraLabel = pick.label;
    } else {
      state.camera = false;
    }
    changed();
  }), anchor);
}

async function audioInputs() {
  try {
    const native = await invoke('list_audio_inputs');
    if (Array.isArray(native) && native.length) return native;
  } catch (e) {
    /* fall back to the web view's list */
  }
  try {
    stopAll(await navigator.mediaDevices.getUserMedia({ audio: true, video: false }));
  } catch (e) {
    return [];
  }
  return webAudioInputs(await navigator.mediaDevices.enumerateDevices());
}

export async function micMenu(anchor) {
  const inputs = await audioInputs();
  await openMenu(micItems(inputs, state, (pick) => {
    if (pick) {
      state.mic = true;
      state.micId = pick.id;
      state.micName = pick.name;
      state.micBtOk = false;
      micChosen();
    } else {
      state.mic = false;
    }
    changed();
    guardAudio({ force: !!pick });
  }), anchor);
}

export async function systemMenu(anchor) {
  await openMenu(systemItems(state, IS_WINDOWS, (on) => {
    state.sys = on;
    changed();
  }), anchor);
}
