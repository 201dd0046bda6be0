// Timeline benchmark in the real app: how long building the tracks takes
// (renderTimeline, then the layout it causes) for projects of growing size:
// the first build, a rebuild at the fitted width and zoomed in 60 times, and
// one edit that rebuilds the timeline, end to end in the page.
// Run (after scripts/build): KV_APP=$PWD/build/app/kestrelvane \
//   xvfb-run -a -s '-screen 0 1920x1080x24' node bench/editor/timeline.mjs
// KV_BENCH_RUNS sets the rebuilds measured per size.
import { Driver, makeHome, waitFor } from '../../ui/tests/e2e/webdriver.mjs';
import { makeProject } from '../../ui/tests/e2e/fixture-project.mjs';

const RUNS = Number(process.env.KV_BENCH_RUNS || 15);
// [clips, zooms, annotations, captions, music clips] per project size.
const SIZES = [[10, 20, 5, 100, 1], [60, 120, 30, 1000, 4], [200, 400, 100, 3000, 10]];

const home = makeHome('kv-bench-');
const fx = makeProject(home.dir, { name: 'Timeline bench', seconds: 3 });
const driver = await Driver.start(home.env);
let s;
try {
  s = await driver.session();
  await s.call('POST', '/timeouts', { script: 600000 });
  const known = await s.handles();
  await s.invoke('open_editor', { dir: fx.dir });
  await s.switchTo(await s.waitForNewHandle(known));
  await s.call('POST', '/window/rect', { width: 1600, height: 1000 });
  await waitFor(async () => s.run(async () => {
    const { S } = await import('/js/editor/state.js');
    return !!S.track && !!document.getElementById('trackClip');
  }), 60000, 'the editor');

  for (const size of SIZES) {
    const r = await s.run(async ([nClips, nZooms, nNotes, nCaps, nMusic], runs) => {
      const { S, P } = await import('/js/editor/state.js');
      const t = await import('/js/editor/timeline.js');
      const { change } = await import('/js/editor/history.js');
      const clipMs = 6000;
      const total = nClips * clipMs;
      const scene = P().scene;
      scene.slices = Array.from({ length: nClips }, (_, i) => ({
        id: `s${i}`, sourceStartMs: i * clipMs, sourceEndMs: (i + 1) * clipMs, timeScale: i % 7 ? 1 : 2, volume: 1,
        freeze: false, ramp: false, transition: i % 5 ? null : { kind: 'fade', durationMs: 500 },
      }));
      const span = (n, len) => Array.from({ length: n }, (_, i) => [(i * total) / n, (i * total) / n + len]);
      scene.zooms = span(nZooms, 1500).map(([a, b], i) => ({ id: `z${i}`, zoom: 2, kind: 'follow-cursor', isDisabled: false, instant: false, sourceStartMs: a, sourceEndMs: b }));
      scene.annotations = span(nNotes, 4000).map(([a, b], i) => ({ id: `n${i}`, kind: i % 2 ? 'box' : 'text', text: `Note ${i}`, space: 'content', sourceStartMs: a, sourceEndMs: b }));
      scene.subtitles = span(nCaps, 2200).map(([a, b], i) => ({ id: `c${i}`, sourceStartMs: a, sourceEndMs: b, text: `Caption number ${i} with a few words`, wordStarts: [] }));
      scene.musicClips = span(nMusic, 30000).map(([a], i) => ({ id: `m${i}`, file: 'x.mp3', name: `Song ${i}`, offsetMs: a, inMs: 0, durMs: 30000, fileDurMs: 60000 }));
      const time = (fn) => {
        const out = [];
        for (let i = 0; i < runs; i++) {
          const a = performance.now();
          fn();
          void document.getElementById('tlInner').offsetHeight;  // the layout it causes
          out.push(performance.now() - a);
        }
        out.sort((x, y) => x - y);
        return { median: out[out.length >> 1], worst: out[out.length - 1] };
      };
      t.setTimelineZoom(1);
      const tracks = ['trackClip', 'trackZoom', 'trackCamera', 'trackNotes', 'trackCaptions', 'trackMusic'];
      // Cold: every block made anew (as on opening the project).
      const cold = time(() => {
        for (const id of tracks) document.getElementById(id).replaceChildren();
        t.renderTimeline();
      });
      const fit = time(() => t.renderTimeline());
      t.setTimelineZoom(60);
      const zoomed = time(() => t.renderTimeline());
      t.setTimelineZoom(1);
      const edit = time(() => change(null, () => { scene.zooms[0].zoom = 2 + Math.random(); }, { track: false, timeline: true }));
      S.history = [];
      return { blocks: document.querySelectorAll('#tlInner .block').length, cold, fit, zoomed, edit };
    }, size, RUNS);
    const f = (m) => `${m.median.toFixed(1)} ms (worst ${m.worst.toFixed(1)})`;
    console.log(`${size.join('/')} clips/zooms/notes/captions/music, ${r.blocks} blocks: ` +
      `first build ${f(r.cold)}; rebuild ${f(r.fit)}; at 60× ${f(r.zoomed)}; one edit ${f(r.edit)}`);
  }
} finally {
  if (s) await s.close();
  driver.stop();
}
