// Frame compositor figures in the real engine (WebKitGTK, the app's web view
// under Xvfb): time to paint one 1920 × 1080 output frame with a 1080p screen
// picture, zoom, cursor, click marks, three annotations, a caption and a
// moving wallpaper, beside a bare drawImage of the same picture scaled onto
// the same canvas (the floor): the frame's zoomed view of the picture drawn
// into the screen's rectangle.
//
// Each frame ends with a one-pixel read, which makes the engine finish the
// frame's drawing before the clock is read (as the export's encoder does).
// Two figures per case: wall-clock time per frame in the page, and CPU time
// per frame of the app's web processes (read from /proc around the timed
// frames), which a busy machine disturbs much less.
// usage: KV_APP=build/app/kestrelvane xvfb-run -a -s '-screen 0 1920x1080x24' node bench/compositor/paint.mjs
import { readFileSync, readdirSync } from 'node:fs';
import { Driver, makeHome, waitFor } from '../../ui/tests/e2e/webdriver.mjs';
import { makeProject, merge } from '../../ui/tests/compositor-fixtures.mjs';

const FRAMES = Number(process.env.KV_BENCH_FRAMES || 600);
const TICK_MS = 10; // USER_HZ 100

function scene(motion) {
  const p = makeProject();
  merge(p.config, {
    styles: { background: { kind: 'wallpaper', wallpaper: 'sunset', motion } },
    cursor: { clickEffect: 'ripple', size: 32 },
  });
  const ann = (over) => ({ space: 'content', sourceStartMs: 0, sourceEndMs: 1e9, x: 0.1, y: 0.1, w: 0.3, h: 0.1, x2: 0.5, y2: 0.5,
    text: '', color: '', fill: '', fontSize: 44, thickness: 5, strength: 0.6, anim: 'none', animMs: 250, ...over });
  p.scene.annotations = [
    ann({ id: 't', kind: 'text', space: 'screen', x: 0.05, y: 0.05, text: 'Open the settings and pick a theme', color: '#ffffff', fill: '#000000aa' }),
    ann({ id: 'a', kind: 'arrow', x: 0.7, y: 0.7, x2: 0.45, y2: 0.4 }),
    ann({ id: 'b', kind: 'box', x: 0.3, y: 0.3, w: 0.3, h: 0.2 }),
  ];
  p.scene.subtitles = [{ id: 'c', sourceStartMs: 0, sourceEndMs: 1e9, text: 'Here we open the settings and pick a darker theme', wordStarts: [] }];
  return p;
}

// CPU ticks (user + system) of the WebKit web processes below `root`.
function webProcessTicks(root) {
  const kids = new Map();
  const info = new Map();
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = readFileSync(`/proc/${d}/stat`, 'utf8');
      const rest = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      const ppid = Number(rest[1]);
      info.set(Number(d), { comm: stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')), ticks: Number(rest[11]) + Number(rest[12]) });
      if (!kids.has(ppid)) kids.set(ppid, []);
      kids.get(ppid).push(Number(d));
    } catch {
      /* gone */
    }
  }
  let sum = 0;
  const walk = (pid) => {
    for (const k of kids.get(pid) || []) {
      const i = info.get(k);
      if (i && i.comm.startsWith('WebKitWebProces')) sum += i.ticks;
      walk(k);
    }
  };
  walk(root);
  return sum;
}

// In-page set-up: the compositor, two 1080p screen pictures (alternated: a
// screen that changes every frame), a 1080p canvas and the cases to time.
async function setUp(FLUSH_PIXEL) {
  const { paintFrame, contentRect } = await import('/js/compositor/render.js');
  const W = 1920;
  const H = 1080;
  const pics = [];
  for (let k = 0; k < 2; k++) {
    const c = new OffscreenCanvas(W, H);
    const x = c.getContext('2d');
    const g = x.createLinearGradient(0, 0, W, H);
    g.addColorStop(0, k ? '#203040' : '#304050');
    g.addColorStop(1, '#8090a0');
    x.fillStyle = g;
    x.fillRect(0, 0, W, H);
    x.fillStyle = '#fff';
    x.font = '28px sans-serif';
    for (let i = 0; i < 30; i++) x.fillText(`Line ${i} of the recorded screen, frame ${k}`, 40 + k * 8, 40 + i * 34);
    pics.push(await createImageBitmap(c));
  }
  // Two destinations: a canvas as the engine makes it by default (on the
  // graphics card when compositing is accelerated), and one kept in memory.
  const make = (cpu) => {
    const c = document.createElement('canvas');
    c.width = W;
    c.height = H;
    return c.getContext('2d', { willReadFrequently: cpu });
  };
  const contexts = { gpu: make(false), cpu: make(true) };
  const clicks = [];
  for (let t = 0; t < 600000; t += 400) clicks.push({ tOutMs: t, x: 0.3 + (t % 7) / 20, y: 0.4 });
  const camAt = (i) => ({
    zoom: 1.6 + 0.3 * Math.sin(i / 40), cx: 0.5 + 0.15 * Math.sin(i / 60), cy: 0.5 + 0.1 * Math.cos(i / 50),
    mx: 0.5 + 0.2 * Math.sin(i / 30), my: 0.5, kind: 0, cscale: 1, calpha: 1, crot: 0, tSrc: (i * 1000) / 60,
  });
  // The drawing of a frame is finished when the canvas is taken whole: a
  // video frame of it, as the export's encoder takes it, or a one-pixel read.
  const flush = (ctx) => {
    if (window.VideoFrame && !FLUSH_PIXEL) new VideoFrame(ctx.canvas, { timestamp: 0 }).close();
    else ctx.getImageData(0, 0, 1, 1);
  };
  let frame = 0;
  window.__bench = {
    // Paints n frames of a case; answers the wall-clock times (ms).
    run(kind, project, n, where) {
      const ctx = contexts[where];
      const src = (window.__bench.src ||= { cache: {}, bounds: new Map(), geom: {}, combos: [] });
      const times = [];
      for (let k = 0; k < n; k++) {
        const i = frame++;
        const t0 = performance.now();
        if (kind === 'paint') {
          paintFrame(ctx, W, H, project, camAt(i), (i * 1000) / 60, clicks, { ...src, screen: pics[i & 1] });
        } else {
          // The same picture scaled onto the same canvas: the view of this
          // frame's camera drawn into the screen's rectangle.
          const cam = camAt(i);
          const r = contentRect(project, W, H);
          ctx.imageSmoothingQuality = kind === 'floorHigh' ? 'high' : 'medium';
          ctx.drawImage(pics[i & 1], (cam.cx - 0.5 / cam.zoom) * W, (cam.cy - 0.5 / cam.zoom) * H, W / cam.zoom, H / cam.zoom, r.x, r.y, r.w, r.h);
        }
        flush(ctx);
        times.push(performance.now() - t0);
      }
      return times;
    },
  };
  return null;
}

const home = makeHome('kv-bench-');
const driver = await Driver.start(home.env);
try {
  const s = await driver.session();
  await s.call('POST', '/timeouts', { script: 600000 });
  await waitFor(async () => (await s.url()).startsWith('kestrelvane://localhost/'), 10000, 'an app page');
  await s.run(setUp, !!process.env.KV_BENCH_PIXEL_FLUSH);
  const cases = [
    ['bare drawImage (the floor)', 'floor', scene('none')],
    ['bare drawImage, engine "high" filter', 'floorHigh', scene('none')],
    ['paintFrame, still wallpaper', 'paint', scene('none')],
    ['paintFrame, drifting wallpaper', 'paint', scene('drift')],
    ['paintFrame, bokeh wallpaper', 'paint', scene('bokeh')],
  ];
  console.log(`1920x1080 frames, ${FRAMES} per case after 60 warm-up frames; ` +
    `${process.env.KV_BENCH_PIXEL_FLUSH ? 'a one-pixel read' : 'a video frame of the canvas'} ends every frame; load ${readFileSync('/proc/loadavg', 'utf8').split(' ')[0]}`);
  for (const where of ['gpu', 'cpu']) {
    console.log(where === 'gpu' ? '-- canvas as the engine makes it' : '-- canvas kept in memory (willReadFrequently)');
    const rows = [];
    for (const [label, kind, project] of cases) {
      await s.run((kind, project, where) => {
        window.__bench.src = null;
        window.__bench.run(kind, project, 60, where);
        return null;
      }, kind, project, where);
      const t0 = webProcessTicks(driver.proc.pid);
      // In calls of 100 frames: each page call must answer within the client's time limit.
      const times = [];
      for (let done = 0; done < FRAMES; done += 100) {
        times.push(...(await s.run((kind, project, n, where) => window.__bench.run(kind, project, n, where), kind, project, Math.min(100, FRAMES - done), where)));
      }
      const cpu = ((webProcessTicks(driver.proc.pid) - t0) * TICK_MS) / FRAMES;
      times.sort((a, b) => a - b);
      rows.push({ label, median: times[Math.floor(FRAMES / 2)], p90: times[Math.floor(FRAMES * 0.9)], mean: times.reduce((a, b) => a + b) / FRAMES, cpu });
    }
    const floor = rows[0];
    for (const r of rows) {
      console.log(`${r.label.padEnd(38)} wall median ${r.median.toFixed(1)} ms (p90 ${r.p90.toFixed(1)}, mean ${r.mean.toFixed(1)}) = ${(1000 / r.mean).toFixed(0)} fps; ` +
        `CPU ${r.cpu.toFixed(1)} ms/frame; ratio to the floor ${(r.mean / floor.mean).toFixed(2)}x`);
    }
  }
  await s.close();
} finally {
  driver.stop();
}
