// The bar's shared page state, its stored preferences, the loading marks of
// the inputs and the error strip.
import { BAR_W, BAR_H, RESOLUTIONS, FPS_CHOICES, initialState, parseStored, prefsRecord } from './prefs.js';

export { BAR_W, BAR_H, RESOLUTIONS, FPS_CHOICES };

const STORE_KEY = 'kv-recorder';

export const $ = (id) => document.getElementById(id);

function readStored() {
  try {
    return parseStored(localStorage.getItem(STORE_KEY));
  } catch (e) {
    return {};
  }
}

export const state = initialState(readStored());

/** Set by `main`. */
export const hooks = { render() {}, loading() {}, chooseMode() {} };

export function savePrefs() {
  try {
    localStorage.setItem(STORE_KEY, JSON.stringify(prefsRecord(state)));
  } catch (e) {
    /* storage full or unavailable: the choice still holds for this run */
  }
}

// "Still starting" marks of the inputs (a stream or the meter opening).
const starting = { camera: false, mic: false, sys: false };

export function setLoading(key, on) {
  if (starting[key] === !!on) return;
  starting[key] = !!on;
  hooks.loading();
}

/** An input counts as loading while its mark is set and the input is on. */
export const isLoading = (key) => starting[key] && !!state[key];
export const anyLoading = () => ['camera', 'mic', 'sys'].some(isLoading);

const ERROR_HIDE_MS = 9000;
let errorTimer = null;

/** Shows the message over the bar; an empty message hides the strip. */
export function showError(msg) {
  const strip = $('error');
  clearTimeout(errorTimer);
  if (!msg) {
    strip.hidden = true;
    return;
  }
  strip.textContent = `${msg}  (click to dismiss)`;
  strip.hidden = false;
  errorTimer = setTimeout(() => {
    strip.hidden = true;
  }, ERROR_HIDE_MS);
}
