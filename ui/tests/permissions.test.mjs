// What the permissions page shows for a permission status.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { ROWS, pageView, rowView, stateText } from '../js/permissions-model.js';

const ALL = Object.freeze({
  screen: true, camera: 'granted', microphone: 'granted', accessibility: true, inputMonitoring: true,
  screenReady: true, inputReady: true,
});

test('everything granted: five allowed rows without buttons, Continue enabled', () => {
  const v = pageView(ALL);
  assert.deepEqual(v.rows.map((r) => [r.key, r.text, r.tone, r.button]), [
    ['screen', 'Allowed', 'granted', null],
    ['camera', 'Allowed', 'granted', null],
    ['microphone', 'Allowed', 'granted', null],
    ['accessibility', 'Allowed', 'granted', null],
    ['input', 'Allowed', 'granted', null],
  ]);
  assert.equal(v.continueEnabled, true);
  assert.equal(v.showRestart, false);
  assert.equal(v.showSkip, false);
});

test('a permission granted after start asks for a restart', () => {
  for (const status of [{ ...ALL, screenReady: false }, { ...ALL, inputReady: false }]) {
    const v = pageView(status);
    assert.equal(v.continueEnabled, false);
    assert.equal(v.showRestart, true);
    assert.equal(v.showSkip, false);
  }
  // Not granted at all: nothing to restart for.
  assert.equal(pageView({ ...ALL, inputMonitoring: false, inputReady: false }).showRestart, false);
});

test('screen access alone offers to go on without typing focus', () => {
  const v = pageView({ ...ALL, inputMonitoring: false });
  assert.equal(v.continueEnabled, false);
  assert.equal(v.showSkip, true);
  assert.deepEqual(v.rows[4], { key: 'input', state: 'notDetermined', text: 'Not set', tone: '', button: 'Allow' });
  assert.equal(pageView({ ...ALL, screen: false, inputMonitoring: false }).showSkip, false);
});

test('row states, colours and buttons', () => {
  const [screen, camera, , accessibility] = ROWS;
  assert.deepEqual(rowView(camera, { ...ALL, camera: 'denied' }),
    { state: 'denied', text: 'Denied', tone: 'denied', button: 'Open Settings' });
  assert.deepEqual(rowView(camera, { ...ALL, camera: 'restricted' }),
    { state: 'restricted', text: 'Restricted', tone: 'denied', button: 'Open Settings' });
  assert.deepEqual(rowView(camera, { ...ALL, camera: 'prompt' }),
    { state: 'prompt', text: 'prompt', tone: 'denied', button: 'Allow' });
  assert.deepEqual(rowView(screen, { ...ALL, screen: false }),
    { state: 'notDetermined', text: 'Not set', tone: '', button: 'Grant' });
  assert.deepEqual(rowView(accessibility, { ...ALL, accessibility: false }),
    { state: 'denied', text: 'Denied', tone: 'denied', button: 'Open Settings' });
  assert.equal(stateText('notDetermined'), 'Not set');
});
