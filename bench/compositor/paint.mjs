// Frame compositor figures in the real engine (WebKitGTK, the app's web view
// under Xvfb): time to paint one 1920 × 1080 output frame with a 1080p screen
// picture, zoom, cursor, click marks, three annotations, a caption and a
// moving wallpaper, beside a bare drawImage of the same picture scaled onto
// the same canvas (the floor).
// Each frame ends with a one-pixel read, which makes the engine finish the
// frame's drawing before the clock is read (as the export's encoder does).
// usage: KV_APP=build/app/kestrelvane xvfb-run -a -s '-screen 0 1920x1080x24' node bench/compositor/paint.mjs
import { Driver, makeHome, waitFor } from '../../ui/tests/e2e/webdriver.mjs';
import { makeProject, merge } from '../../ui/tests/compositor-fixtures.mjs';

const FRAMES = Number(process.env.KV_BENCH_FRAMES || 600);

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

const home = makeHome('kv-bench-');
const driver = await Driver.start(home.env);
try {
  const s = await driver.session();
  await waitFor(async () => (await s.url()).startsWith('kestrelvane://localhost/'), 10000, 'an app page');
  const rows = [];
  for (const motion of ['bokeh', 'drift', 'none']) {
    const r = await s.run(async (p, frames) => {
      const { paintFrame } = await import('/js/render.js');
      const W = 1920;
      const H = 1080;
      // Two 1080p screen pictures, alternated: a screen that changes every frame.
      const pics = [];
      for (let k = 0; k < 2; k++) {
        const c = new OffscreenCanvas(1920, 1080);
        const x = c.getContext('2d');
        const g = x.createLinearGradient(0, 0, 1920, 1080);
        g.addColorStop(0, k ? '#203040' : '#304050');
        g.addColorStop(1, '#8090a0');
        x.fillStyle = g;
        x.fillRect(0, 0, 1920, 1080);
        x.fillStyle = '#fff';
        x.font = '28px sans-serif';
        for (let i = 0; i < 30; i++) x.fillText(`Line ${i} of the recorded screen, frame ${k}`, 40 + k * 8, 40 + i * 34);
        pics.push(await createImageBitmap(c));
      }
      const canvas = document.createElement('canvas');
      canvas.width = W;
      canvas.height = H;
      const ctx = canvas.getContext('2d');
      const flush = () => ctx.getImageData(0, 0, 1, 1);
      const src = { cache: {}, bounds: new Map(), geom: {}, combos: [] };
      const clicks = [];
      for (let t = 0; t < 60000; t += 400) clicks.push({ tOutMs: t, x: 0.3 + (t % 7) / 20, y: 0.4 });
      const camAt = (i) => ({
        zoom: 1.6 + 0.3 * Math.sin(i / 40), cx: 0.5 + 0.15 * Math.sin(i / 60), cy: 0.5 + 0.1 * Math.cos(i / 50),
        mx: 0.5 + 0.2 * Math.sin(i / 30), my: 0.5, kind: 0, cscale: 1, calpha: 1, crot: 0, tSrc: (i * 1000) / 60,
      });
      // Median and 90th percentile of the per-frame times, after warm-up
      // frames (the first use of a freshly painted layer rasterises it).
      const run = (fn) => {
        for (let i = 0; i < 60; i++) {
          fn(i);
          flush();
        }
        const times = [];
        for (let i = 0; i < frames; i++) {
          const t0 = performance.now();
          fn(i);
          flush();
          times.push(performance.now() - t0);
        }
        times.sort((a, b) => a - b);
        return { median: times[Math.floor(frames / 2)], p90: times[Math.floor(frames * 0.9)], mean: times.reduce((a, b) => a + b) / frames };
      };
      const floor = run((i) => {
        ctx.imageSmoothingQuality = 'medium';
        ctx.drawImage(pics[i & 1], 0, 0, W, H);
      });
      const floorHigh = run((i) => {
        ctx.imageSmoothingQuality = 'high';
        ctx.drawImage(pics[i & 1], 0, 0, W, H);
      });
      const paint = run((i) => paintFrame(ctx, W, H, p, camAt(i), (i * 1000) / 60, clicks, { ...src, screen: pics[i & 1] }));
      return { floor, floorHigh, paint };
    }, scene(motion), FRAMES);
    rows.push([motion, r]);
  }
  await s.close();
  const ms = (r) => `${r.median.toFixed(2)} ms (p90 ${r.p90.toFixed(2)})`;
  console.log(`frame 1920x1080, ${FRAMES} frames each after 60 warm-up frames, one-pixel read after every frame`);
  for (const [motion, { floor, floorHigh, paint }] of rows) {
    console.log(`wallpaper ${motion.padEnd(5)}: paintFrame ${ms(paint)} = ${(1000 / paint.median).toFixed(0)} fps; ` +
      `bare drawImage ${ms(floor)} = ${(1000 / floor.median).toFixed(0)} fps; ratio ${(paint.median / floor.median).toFixed(2)}x ` +
      `(drawImage with the engine's "high" filter: ${ms(floorHigh)})`);
  }
} finally {
  driver.stop();
}
