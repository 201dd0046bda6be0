// Editor preview benchmark: plays a 60 s 1080p60 recording at the "Balanced"
// (720) preview in the real app and reports painted frames per second,
// dropped display frames (requestAnimationFrame gaps), how often the exact
// proxy frame was on screen, and the seek-to-painted latency of random seeks
// while paused (median, 95th percentile). The floor is the frame rate of a
// loop that only draws proxy pictures onto the same canvas, in the same page.
// Run: bench/editor/run.sh (builds nothing; uses build/app/kestrelvane).
import { Driver, makeHome } from '../../ui/tests/e2e/webdriver.mjs';
import { makeProject } from '../../ui/tests/e2e/fixture-project.mjs';
import { openEditor, editorReady } from '../../ui/tests/e2e/editor-window.mjs';

const SECONDS = Number(process.env.KV_BENCH_SECONDS || 60);
const PLAY_MS = Number(process.env.KV_BENCH_PLAY_MS || 20000);
const SEEKS = Number(process.env.KV_BENCH_SEEKS || 60);

const t0 = Date.now();
const home = makeHome('kv-bench-');
const fx = makeProject(home.dir, { name: 'Bench take', width: 1920, height: 1080, fps: 60, seconds: SECONDS });
console.log(`fixture: ${SECONDS} s 1920x1080 at 60 fps in ${((Date.now() - t0) / 1000).toFixed(1)} s`);

const driver = await Driver.start(home.env);
let s;
try {
  s = await driver.session();
  await s.call('POST', '/timeouts', { script: PLAY_MS + 120000 });
  const opened = Date.now();
  await openEditor(s, await s.handle(), fx.dir);
  await editorReady(s, 300000);
  console.log(`editor ready (proxy built) in ${((Date.now() - opened) / 1000).toFixed(1)} s`);

  const play = await s.run(async (playMs) => {
    const { S, media } = await import('/js/editor/state.js');
    const { drawSrc } = await import('/js/editor/draw.js');
    const { outToSrc } = await import('/js/editor/timemap.js');
    const playback = await import('/js/editor/playback.js');
    document.getElementById('selPreview').value = '720';
    document.getElementById('selPreview').dispatchEvent(new Event('change'));
    playback.requestSeek(0);
    await new Promise((r) => setTimeout(r, 500));
    const strip = media.strips.screen;
    const ticks = [];
    let painted = 0;
    let exact = 0;
    await playback.play();
    const start = performance.now();
    await new Promise((resolve) => {
      const tick = (now) => {
        if (!S.playing || now - start > playMs) {
          resolve();
          return;
        }
        ticks.push(now);
        if (drawSrc.screen) painted += 1;
        if (drawSrc.screen && drawSrc.screen === strip.cache.get(strip.index(outToSrc(S.tOut).src))) exact += 1;
        requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
    });
    const end = performance.now();
    playback.pause();
    const gaps = ticks.slice(1).map((t, i) => t - ticks[i]).sort((a, b) => a - b);
    const frame = gaps[Math.floor(gaps.length / 2)];
    const dropped = gaps.reduce((n, g) => n + Math.max(0, Math.round(g / frame) - 1), 0);
    return {
      seconds: (end - start) / 1000, ticks: ticks.length, painted, exact, frameMs: frame,
      worstGapMs: gaps[gaps.length - 1], dropped,
      canvas: [document.getElementById('preview').width, document.getElementById('preview').height],
    };
  }, PLAY_MS);

  // The floor: what this engine paints on the same canvas in the same page
  // when a frame does nothing but draw a proxy picture (cycling through the
  // cached ones, as playing would).
  const floor = await s.run(async (ms) => {
    const { media } = await import('/js/editor/state.js');
    const canvas = document.getElementById('preview');
    const ctx = canvas.getContext('2d');
    // Copies: the strip frees its own pictures as others arrive.
    const pics = await Promise.all([...media.strips.screen.cache.values()].slice(0, 30).map((b) => createImageBitmap(b)));
    let frames = 0;
    const start = performance.now();
    await new Promise((resolve) => {
      const tick = (now) => {
        if (now - start > ms) {
          resolve();
          return;
        }
        if (pics.length) ctx.drawImage(pics[frames % pics.length], 0, 0, canvas.width, canvas.height);
        frames += 1;
        requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
    });
    const fps = frames / ((performance.now() - start) / 1000);
    for (const p of pics) p.close();
    return { fps, pictures: pics.length };
  }, Math.min(PLAY_MS, 8000));

  const seek = await s.run(async (count, durationMs) => {
    const { S, media, hooks } = await import('/js/editor/state.js');
    const { drawSrc } = await import('/js/editor/draw.js');
    const strip = media.strips.screen;
    const lat = [];
    let seed = 12345;
    const rnd = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
    for (let k = 0; k < count; k++) {
      const t = Math.floor(rnd() * (durationMs - 1000));
      const i = strip.index(t);
      const began = performance.now();
      hooks.seek(t);
      // Looked at after every animation-frame callback of a frame has run
      // (the page redraws in one of them); the frame's time stamp counts.
      await new Promise((resolve) => {
        const look = () => requestAnimationFrame((ts) => setTimeout(() => {
          if (drawSrc.screen && drawSrc.screen === strip.cache.get(i)) {
            lat.push(ts - began);
            resolve();
          } else if (ts - began > 5000) {
            lat.push(Infinity);
            resolve();
          } else look();
        }, 0));
        look();
      });
      await new Promise((r) => setTimeout(r, 600));  // let the resting frame come and go
    }
    lat.sort((a, b) => a - b);
    return { seeks: lat.length, median: lat[Math.floor(lat.length / 2)], p95: lat[Math.floor(lat.length * 0.95)], worst: lat.at(-1) };
  }, SEEKS, SECONDS * 1000);

  console.log(`playback ${play.seconds.toFixed(1)} s at a ${play.canvas.join('x')} canvas:`);
  console.log(`  painted ${(play.painted / play.seconds).toFixed(1)} frames/s (${play.painted} of ${play.ticks} display frames)`);
  console.log(`  floor (a loop that only draws a proxy picture on that canvas, ${floor.pictures} pictures): ` +
    `${floor.fps.toFixed(1)} frames/s; preview/floor ${(play.painted / play.seconds / floor.fps).toFixed(2)}`);
  console.log(`  display frame ${play.frameMs.toFixed(1)} ms, dropped ${play.dropped}, worst gap ${play.worstGapMs.toFixed(1)} ms`);
  console.log(`  exact proxy frame on screen in ${((100 * play.exact) / Math.max(1, play.painted)).toFixed(1)} % of painted frames`);
  console.log(`seek to painted proxy frame (${seek.seeks} random seeks while paused): median ${seek.median.toFixed(1)} ms, ` +
    `95th percentile ${seek.p95.toFixed(1)} ms, worst ${seek.worst.toFixed(1)} ms`);
} finally {
  if (s) await s.close();
  driver.stop();
}
