// What the permissions page shows for a permission status: each row's state,
// colour and button, and which of the bottom buttons and the restart note
// appear. Pure: no DOM, no native calls.

/**
 * @typedef {Object} PermissionStatus
 * @property {boolean} screen
 * @property {string} camera        "granted" | "denied" | "restricted" | "notDetermined"
 * @property {string} microphone    same strings as camera
 * @property {boolean} accessibility
 * @property {boolean} inputMonitoring
 * @property {boolean} screenReady  screen access is in effect for this run
 * @property {boolean} inputReady   input monitoring is in effect for this run
 */

/** The rows in page order: key, the kind handed to open_privacy_pane, button label, state. */
export const ROWS = Object.freeze([
  Object.freeze({ key: 'screen', kind: 'screen', label: 'Grant', state: (s) => (s.screen ? 'granted' : 'notDetermined') }),
  Object.freeze({ key: 'camera', kind: 'camera', label: 'Allow', state: (s) => s.camera }),
  Object.freeze({ key: 'microphone', kind: 'microphone', label: 'Allow', state: (s) => s.microphone }),
  Object.freeze({ key: 'accessibility', kind: 'accessibility', label: 'Open Settings',
    state: (s) => (s.accessibility ? 'granted' : 'denied') }),
  Object.freeze({ key: 'input', kind: 'input', label: 'Allow', state: (s) => (s.inputMonitoring ? 'granted' : 'notDetermined') }),
]);

const STATE_TEXT = Object.freeze({ granted: 'Allowed', denied: 'Denied', restricted: 'Restricted', notDetermined: 'Not set' });

/** The text shown for a state; unknown states are shown as they are. */
export function stateText(state) {
  return Object.prototype.hasOwnProperty.call(STATE_TEXT, state) ? STATE_TEXT[state] : String(state);
}

/** True when the device must be allowed in the system settings rather than asked for. */
export function isBlocked(state) {
  return state === 'denied' || state === 'restricted';
}

/**
 * One row's look.
 * @returns {{state: string, text: string, tone: 'granted'|'denied'|'', button: string|null}}
 */
export function rowView(row, status) {
  const state = row.state(status);
  const granted = state === 'granted';
  return {
    state,
    text: stateText(state),
    tone: granted ? 'granted' : state === 'notDetermined' ? '' : 'denied',
    button: granted ? null : isBlocked(state) ? 'Open Settings' : row.label,
  };
}

/** The whole page for a status. */
export function pageView(status) {
  const restartNeeded = (status.screen && !status.screenReady) || (status.inputMonitoring && !status.inputReady);
  const allRequired = Boolean(status.screen && status.accessibility && status.inputMonitoring);
  return {
    rows: ROWS.map((row) => ({ key: row.key, ...rowView(row, status) })),
    continueEnabled: allRequired && !restartNeeded,
    showRestart: restartNeeded,
    showSkip: Boolean(status.screen) && !restartNeeded && !allRequired,
  };
}
