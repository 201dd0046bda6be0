// The desktop around the app under Xvfb: a window manager, a private session
// bus, test windows and the X tools that inspect them (x11-utils, xdotool).
import { spawn, execFileSync } from 'node:child_process';
import { readFileSync, mkdtempSync, mkdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { sleep, waitFor } from './webdriver.mjs';

export function x(cmd, ...args) {
  return execFileSync(cmd, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
}

function tryX(cmd, ...args) {
  try {
    return x(cmd, ...args);
  } catch (e) {
    return '';
  }
}

// A manager that has ended can leave its check window's id on the root, and a
// later client may be given that id again: count the manager only while the
// window named there names itself, as a manager's check window does.
const wmRunning = () => {
  const check = /window id # (0x[0-9a-f]+)/.exec(tryX('xprop', '-root', '_NET_SUPPORTING_WM_CHECK'));
  return !!check && tryX('xprop', '-id', check[1], '_NET_SUPPORTING_WM_CHECK').includes(`# ${check[1]}`);
};

/** Starts openbox unless a window manager runs; answers a stop function. */
export async function startWindowManager() {
  if (wmRunning()) return () => {};
  const wm = spawn('openbox', ['--sm-disable'], { stdio: 'ignore' });
  // On a loaded machine openbox can take many seconds to come up: wait for it
  // (or for its end, which is a failure) rather than for a short while.
  const ended = () => wm.exitCode !== null || wm.signalCode !== null;
  await waitFor(async () => wmRunning() || ended(), 60000, 'openbox');
  if (!wmRunning()) throw new Error(`openbox ended before it managed the screen (${wm.exitCode ?? wm.signalCode})`);
  return async () => {
    wm.kill('SIGTERM');
    await waitFor(async () => wm.exitCode !== null || wm.signalCode !== null, 5000, 'openbox to end');
  };
}

/** Starts a private session bus; answers its address and a stop function. */
export async function startSessionBus() {
  const bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], {
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  let out = '';
  bus.stdout.on('data', (d) => { out += d; });
  const address = await waitFor(async () => out.includes('\n') && out.trim(), 10000, 'dbus-daemon');
  return { address, stop: () => bus.kill('SIGTERM') };
}

/** The app started by WebKitWebDriver (the driver's child). */
export function appPid(driver) {
  const pids = tryX('pgrep', '-P', String(driver.proc.pid)).trim().split('\n').filter(Boolean);
  if (pids.length !== 1) throw new Error(`expected one app process, found ${pids.length}`);
  return Number(pids[0]);
}

/** True while the process runs (an exited one waiting to be reaped does not count). */
export function alive(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z';
  } catch (e) {
    return false;
  }
}

/** A small X window (xmessage) with a title, in one colour when `background` is given; answers {pid, xid, close}. */
export async function openTestWindow(title, geometry, background) {
  const colour = background ? ['-xrm', `*background: ${background}`] : [];
  const p = spawn('xmessage', [...colour, '-title', title, '-geometry', geometry, title], { stdio: 'ignore' });
  const xid = await waitFor(async () => {
    const ids = tryX('xdotool', 'search', '--name', `^${title}$`).trim().split('\n').filter(Boolean);
    return ids.length ? Number(ids[0]) : null;
  }, 10000, `window ${title}`);
  await waitFor(async () => /IsViewable/.test(tryX('xwininfo', '-id', String(xid))), 10000, `${title} mapped`);
  return {
    pid: p.pid,
    xid,
    close: () => p.kill('SIGTERM'),
  };
}

/** Waits until a window with exactly this title is mapped and viewable; answers its id. */
export async function viewableWindow(title, timeoutMs = 15000) {
  return waitFor(async () => {
    const ids = tryX('xdotool', 'search', '--onlyvisible', '--name', `^${title}$`).trim().split('\n').filter(Boolean);
    return ids.length ? Number(ids[0]) : null;
  }, timeoutMs, `${title} shown`);
}

export function setCardinal(xid, prop, value) {
  x('xprop', '-id', String(xid), '-f', prop, '32c', '-set', prop, String(value));
}

export function setAtom(xid, prop, atom) {
  x('xprop', '-id', String(xid), '-f', prop, '32a', '-set', prop, atom);
}

/** The window's visible frame on the screen: client area plus the manager's frame. */
export function frameBounds(xid) {
  const info = x('xwininfo', '-id', String(xid));
  const num = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(info)[1]);
  const ext = /= (\d+), (\d+), (\d+), (\d+)/.exec(tryX('xprop', '-id', String(xid), '_NET_FRAME_EXTENTS'));
  const [l, r, t, b] = ext ? ext.slice(1).map(Number) : [0, 0, 0, 0];
  return {
    x: num('Absolute upper-left X') - l,
    y: num('Absolute upper-left Y') - t,
    width: num('Width') + l + r,
    height: num('Height') + t + b,
  };
}

export function key(combo) {
  x('xdotool', 'key', '--clearmodifiers', combo);
}

/** Calls a method on the session bus with gdbus; answers its printed result. */
export function gdbus(address, dest, path, method, ...args) {
  return execFileSync('gdbus', ['call', '--address', address, '--dest', dest, '--object-path', path,
    '--method', method, ...args], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
}

/** The bus name of process `pid`'s connection that has `iface` at `path`. */
export async function busNameOf(address, pid, path, iface) {
  return waitFor(async () => {
    const names = gdbus(address, 'org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus.ListNames');
    for (const name of names.match(/:\d+\.\d+/g) || []) {
      try {
        const owner = gdbus(address, 'org.freedesktop.DBus', '/org/freedesktop/DBus',
          'org.freedesktop.DBus.GetConnectionUnixProcessID', name);
        if (!owner.includes(`uint32 ${pid},`)) continue;
        gdbus(address, name, path, 'org.freedesktop.DBus.Properties.GetAll', iface);
        return name;
      } catch (e) {
        /* gone, or another connection of the app */
      }
    }
    return null;
  }, 10000, 'the app on the session bus');
}

export { sleep };

/**
 * A private sound server (PulseAudio) whose only output is a null sink, so the
 * app has a default output to record; answers {env, sink, stop}.
 */
export async function startSoundServer() {
  const dir = mkdtempSync(join(tmpdir(), 'kv-pulse-'));
  const run = join(dir, 'run');
  mkdirSync(run, { mode: 0o700 });
  const socket = join(dir, 'pulse.sock');
  const env = { ...process.env, HOME: dir, XDG_RUNTIME_DIR: run, PULSE_SERVER: `unix:${socket}` };
  const pulse = spawn('pulseaudio', ['-n', '--daemonize=no', '--exit-idle-time=-1', '--disallow-exit',
    '--use-pid-file=no', '--system=false',
    `--load=module-native-protocol-unix socket=${socket} auth-anonymous=1`,
    '--load=module-null-sink sink_name=kvtest rate=48000'], { env, stdio: 'ignore' });
  await waitFor(async () => {
    try {
      execFileSync('pactl', ['info'], { env, stdio: 'ignore' });
      return true;
    } catch (e) {
      return false;
    }
  }, 10000, 'pulseaudio');
  execFileSync('pactl', ['set-default-sink', 'kvtest'], { env, stdio: 'ignore' });
  return {
    env: { PULSE_SERVER: env.PULSE_SERVER },
    sink: 'kvtest',
    stop: async () => {
      pulse.kill('SIGTERM');
      await waitFor(async () => pulse.exitCode !== null || pulse.signalCode !== null, 5000, 'pulseaudio to end');
      rmSync(dir, { recursive: true, force: true });
    },
  };
}
