// The audio-route guard. On this platform the system never re-routes the
// default input when a Bluetooth headset is used for recording, so there is
// no route to read or pin: every call returns at once without a command.

export let route = null;

export async function refreshRoute() {
  route = null;
  return null;
}

export async function guardAudio() {}

export function isBluetoothInput() {
  return false;
}
