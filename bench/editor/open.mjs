// Opening benchmark in the real app: how long the editor takes from
// `open_editor` until its preview is ready, how slow the main thread answers
// another window meanwhile, and the peak memory of the app and of its web
// processes, for a normal 3 s take and for damaged or heavy ones: a clip far
// past the end of the take, a 10-hour clip, and a large input log (moves every
// millisecond). Each project opens in an app of its own, so peaks are its own.
// Run (after scripts/build): KV_APP=$PWD/build/app/kestrelvane \
//   xvfb-run -a -s '-screen 0 1920x1080x24' node bench/editor/open.mjs
// KV_BENCH_MOVES sets the moves of the large log (3,000,000: about 150 MB);
// KV_BENCH_LIMIT_S how long to wait for an editor (300 s), which is then
// reported as not ready.
import { readFileSync, readdirSync, writeFileSync, readlinkSync } from 'node:fs';
import { join } from 'node:path';
import { Driver, makeHome } from '../../ui/tests/e2e/webdriver.mjs';
import { makeProject } from '../../ui/tests/e2e/fixture-project.mjs';
import { editorReady } from '../../ui/tests/e2e/editor-window.mjs';

const MOVES = Number(process.env.KV_BENCH_MOVES || 3000000);
const LIMIT_S = Number(process.env.KV_BENCH_LIMIT_S || 300);
const APP = process.env.KV_APP;

const clipTo = (end) => (fx) => {
  fx.project.scene.slices[0].sourceEndMs = end;
  writeFileSync(join(fx.dir, 'project.json'), JSON.stringify(fx.project, null, 2));
};

function bigLog(fx) {
  const parts = [];
  for (let i = 0; i < MOVES; i++) {
    const t = (i * fx.durationMs) / MOVES;
    parts.push(`{"t":${t.toFixed(3)},"x":${(i * 7) % fx.width},"y":${(i * 13) % fx.height},"cursor":"arrow"}`);
  }
  const text = `{"bounds":{"x":0,"y":0,"width":${fx.width},"height":${fx.height}},"moves":[${parts.join(',')}],"clicks":[],"keys":[],"carets":[]}`;
  writeFileSync(join(fx.dir, 'input.json'), text);
  return text.length;
}

const CASES = [
  ['normal 3 s take', () => {}],
  ['clip ending 324,000,000 ms into a 3 s take', clipTo(324000000)],
  ['10-hour clip on a 3 s take', clipTo(36000000)],
  [`input log of ${MOVES.toLocaleString('en')} moves`, (fx) => `${(bigLog(fx) / 1e6).toFixed(0)} MB`],
];

/** Processes (pid, name) whose command line starts with the app, with their web processes. */
function appProcesses(home) {
  const out = [];
  for (const pid of readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      const env = readFileSync(`/proc/${pid}/environ`, 'utf8');
      if (!env.split('\0').includes(`HOME=${home}`)) continue;
      const exe = readlinkSync(`/proc/${pid}/exe`);
      out.push({ pid, exe, status: readFileSync(`/proc/${pid}/status`, 'utf8') });
    } catch (e) {
      /* gone, or not ours to read */
    }
  }
  return out;
}

const kb = (status, key) => Number((status.match(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm')) || [0, 0])[1]);

async function openOne(name, prepare) {
  const home = makeHome('kv-bench-open-');
  const fx = makeProject(home.dir, { name: 'Bench open', seconds: 3, width: 1920, height: 1080, tone: 0 });
  const note = prepare(fx);
  const driver = await Driver.start(home.env);
  try {
    const s = await driver.session();
    await s.call('POST', '/timeouts', { script: 600000 });
    const recorder = await s.handle();
    // The recorder page asks the main thread for a quick answer every 20 ms meanwhile.
    await s.run(() => {
      window.__lat = [];
      window.__waiting = new Set();
      window.__probe = setInterval(() => {
        const t = performance.now();
        window.__waiting.add(t);
        window.__KV__.core.invoke('projects_dir').then(() => {
          window.__waiting.delete(t);
          window.__lat.push(performance.now() - t);
        });
      }, 20);
    });
    const known = await s.handles();
    const start = Date.now();
    await s.invoke('open_editor', { dir: fx.dir });
    await s.switchTo(await s.waitForNewHandle(known));
    const track = await editorReady(s, LIMIT_S * 1000).catch(() => null);
    const openMs = Date.now() - start;
    await s.switchTo(recorder);
    // Answers still awaited count with their wait so far.
    const lat = await s.run(() => {
      clearInterval(window.__probe);
      const now = performance.now();
      return [...window.__lat, ...[...window.__waiting].map((t) => now - t)];
    });
    const procs = appProcesses(home.dir);
    const app = procs.find((p) => p.exe === APP);
    const web = procs.filter((p) => /WebKitWebProcess/.test(p.exe));
    await s.close();
    lat.sort((a, b) => a - b);
    console.log([
      `${name}${note ? ` (${note})` : ''}:`,
      track ? `ready in ${(openMs / 1000).toFixed(2)} s, track ${track.ms} ms / ${track.count} frames;`
        : `not ready after ${(openMs / 1000).toFixed(0)} s;`,
      `main thread answers: median ${lat[Math.floor(lat.length / 2)]?.toFixed(0)} ms, max ${lat.at(-1)?.toFixed(0)} ms (${lat.length});`,
      `peak memory: app ${(kb(app?.status || '', 'VmHWM') / 1024).toFixed(0)} MB,`,
      `web processes ${web.map((p) => (kb(p.status, 'VmHWM') / 1024).toFixed(0)).join(' + ')} MB`,
    ].join(' '));
  } finally {
    driver.stop();
  }
}

for (const [name, prepare] of CASES) await openOne(name, prepare);
