// GIF export benchmark: exports a recorded take (1080p30, the default style,
// a busy and colourful moving picture: ffmpeg's testsrc2) to an animated GIF
// in the real app (960×540 at 15 frames per second), and runs ffmpeg on the
// comparable job in the same run: decode the recording, take 15 frames per
// second, scale them, and give each frame its own 256-colour palette.
// Reports wall time, frames per second and the ratio.
// Run (after scripts/build):
//   KV_APP=$PWD/build/app/kestrelvane xvfb-run -a -s '-screen 0 1920x1080x24' node bench/export/gif.mjs
// KV_BENCH_SECONDS (20) sets the take's length.
import { execFileSync, spawnSync } from 'node:child_process';
import { statSync } from 'node:fs';
import { join } from 'node:path';
import { Driver, makeHome } from '../../ui/tests/e2e/webdriver.mjs';
import { makeProject } from '../../ui/tests/e2e/fixture-project.mjs';
import { editorReady } from '../../ui/tests/e2e/editor-window.mjs';

const SECONDS = Number(process.env.KV_BENCH_SECONDS || 20);

const home = makeHome('kv-bench-gif-');
const fx = makeProject(home.dir, { name: 'Bench take', width: 1920, height: 1080, fps: 30, seconds: SECONDS });
const out = join(home.dir, 'bench.gif');
// The fixture's own picture has few colours; a GIF's cost lies in many.
execFileSync('ffmpeg', ['-nostdin', '-v', 'error', '-y', '-f', 'lavfi', '-i', `testsrc2=size=1920x1080:rate=30:duration=${SECONDS}`,
  '-f', 'lavfi', '-i', `sine=frequency=440:duration=${SECONDS}`, '-c:v', 'libx264', '-preset', 'veryfast', '-pix_fmt', 'yuv420p',
  '-c:a', 'aac', '-shortest', join(fx.dir, 'screen.mp4')]);

function ffmpegJob(file) {
  const t = Date.now();
  const r = spawnSync('ffmpeg', ['-nostdin', '-v', 'error', '-y', '-i', join(fx.dir, 'screen.mp4'), '-vf',
    'fps=15,scale=960:540,split[a][b];[a]palettegen=stats_mode=single[p];[b][p]paletteuse=new=1', '-loop', '0', file]);
  if (r.status !== 0) throw new Error(`ffmpeg failed: ${r.stderr}`);
  return (Date.now() - t) / 1000;
}

const ffBefore = ffmpegJob(join(home.dir, 'ffmpeg-1.gif'));
const driver = await Driver.start({ ...home.env, KESTRELVANE_TEST_EXPORT_PATH: out });
let s;
let ours;
try {
  s = await driver.session();
  await s.call('POST', '/timeouts', { script: 3600000 });
  const known = await s.handles();
  await s.invoke('open_editor', { dir: fx.dir });
  await s.switchTo(await s.waitForNewHandle(known));
  await editorReady(s, 300000);
  ours = await s.run(async (dir, path) => {
    const { S } = await import('/js/editor/state.js');
    const { exportGif } = await import('/js/export/export.js');
    const t = performance.now();
    await exportGif({ project: JSON.parse(JSON.stringify(S.project)), dir, path, resolution: 1080, onProgress: () => {}, shouldCancel: () => false });
    return (performance.now() - t) / 1000;
  }, fx.dir, out);
} finally {
  if (s) await s.close();
  driver.stop();
}
const ffAfter = ffmpegJob(join(home.dir, 'ffmpeg-2.gif'));
const ff = (ffBefore + ffAfter) / 2;
const frames = Math.round(SECONDS * 15);
console.log(`GIF export of a ${SECONDS} s 1080p30 take: 960x540 at 15 fps, about ${frames} frames`);
console.log(`  Kestrelvane: ${ours.toFixed(1)} s, ${(frames / ours).toFixed(1)} frames/s, file ${(statSync(out).size / 1e6).toFixed(1)} MB`);
console.log(`  ffmpeg:      ${ffBefore.toFixed(1)} s before, ${ffAfter.toFixed(1)} s after, file ${(statSync(join(home.dir, 'ffmpeg-2.gif')).size / 1e6).toFixed(1)} MB`);
console.log(`  ratio: ${(ours / ff).toFixed(2)}x ffmpeg's time`);
