// Typing benchmark in the real app: the main-thread work of each key typed
// into the selected caption's text, a text annotation's text and the project
// title, on a project with 300 captions and 1,000 zoom regions.
//
// The annotation (1 to 9 s) is typed into with the playhead at 2 s, where
// the preview shows it.
// Each key is typed as the editing engine types it (insertText on the focused
// field, which fires the field's input event), 30 ms after the last one. A key
// costs the work done while it is handled plus the work of the frame that
// follows (animation-frame callbacks, style, layout and paint), measured from
// an animation-frame callback asked for before the key to a task that runs
// once that frame is done. Deferred work (the render track, saving) runs
// after each field's burst and is not counted.
// Run (after scripts/build): KV_APP=$PWD/build/app/kestrelvane \
//   xvfb-run -a -s '-screen 0 1920x1080x24' node bench/editor/typing.mjs
// KV_BENCH_KEYS sets the keys typed per field (23).
import { Driver, makeHome } from '../../ui/tests/e2e/webdriver.mjs';
import { makeProject } from '../../ui/tests/e2e/fixture-project.mjs';
import { openEditor, editorReady } from '../../ui/tests/e2e/editor-window.mjs';

const KEYS = Number(process.env.KV_BENCH_KEYS || 23);
const CAPTIONS = 300;
const ZOOMS = 1000;

const home = makeHome('kv-bench-');
const seconds = 300;
const span = (n, len) => Array.from({ length: n }, (_, i) => [Math.round((i * seconds * 1000) / n), Math.round((i * seconds * 1000) / n + len)]);
const fx = makeProject(home.dir, {
  name: 'Typing bench',
  seconds,
  width: 640,
  height: 360,
  fps: 10,
  project: {
    scene: {
      slices: [{ id: 'slice-0', sourceStartMs: 0, sourceEndMs: seconds * 1000, timeScale: 1, volume: 1, freeze: false, ramp: false, transition: null }],
      zooms: span(ZOOMS, 200).map(([a, b], i) => ({
        id: `z${i}`, zoom: 2, kind: 'follow-cursor', isDisabled: false, instant: false, sourceStartMs: a, sourceEndMs: b,
      })),
      cameraLayouts: [],
      annotations: [{ id: 'n0', kind: 'text', text: 'Title', space: 'content', sourceStartMs: 1000, sourceEndMs: 9000 }],
      subtitles: span(CAPTIONS, 800).map(([a, b], i) => ({
        id: `c${i}`, sourceStartMs: a, sourceEndMs: b, text: `Caption number ${i} with a few words`, wordStarts: [],
      })),
      musicClips: [],
    },
  },
});

const driver = await Driver.start(home.env);
let s;
try {
  s = await driver.session();
  await s.call('POST', '/timeouts', { script: 300000 });
  await openEditor(s, await s.handle(), fx.dir);
  await editorReady(s, 300000);

  const r = await s.run(async (keys) => {
    const { S, P, hooks } = await import('/js/editor/state.js');
    const { TABS } = await import('/js/editor/panels/index.js');
    const sleep = (ms) => new Promise((res) => setTimeout(res, ms));
    const counts = {
      captions: P().scene.subtitles.length,
      zooms: P().scene.zooms.length,
      blocks: document.querySelectorAll('#tlInner .block').length,
    };
    const tab = (name) => {
      const i = TABS.findIndex((t) => t.id === name);
      document.querySelectorAll('#rail button')[i].click();
    };
    /** Types `keys` characters into `field` (focused); answers each key's cost in ms. */
    async function type(field) {
      field.focus();
      await sleep(300);
      const costs = [];
      const scripts = [];
      for (let k = 0; k < keys; k++) {
        let frameStart = 0;
        const frame = new Promise((res) => requestAnimationFrame(() => {
          frameStart = performance.now();
          setTimeout(() => res(performance.now() - frameStart), 0);
        }));
        const a = performance.now();
        document.execCommand('insertText', false, 'abcdefghij klmnopqrstuvwxyz'[k % 27]);
        const handled = performance.now() - a;
        scripts.push(handled);
        costs.push(handled + await frame);
        await sleep(30);
      }
      // Let what the burst left (render track, saving) run before the next field.
      await sleep(1500);
      return { costs, scripts };
    }
    const stats = (c) => {
      const v = [...c].sort((x, y) => x - y);
      return { median: v[v.length >> 1], p95: v[Math.min(v.length - 1, Math.floor(v.length * 0.95))], worst: v.at(-1) };
    };
    const out = { counts };
    /** Types into the text field of `selected`, shown in panel `tab`; answers the costs as out[name]. */
    async function typeInPanel(name, tabName, selected) {
      tab(tabName);
      S.selected = selected;
      hooks.renderTimeline();
      hooks.renderPanel();
      await sleep(300);
      const typed = await type(document.querySelector('#panel textarea'));
      out[name] = stats(typed.costs);
      out[`${name}Script`] = stats(typed.scripts);
    }
    await typeInPanel('caption', 'captions', { type: 'caption', id: 'c150' });
    out.captionText = P().scene.subtitles.find((c) => c.id === 'c150').text;
    // The annotation shown in the preview, as a person sees it while typing.
    hooks.seek(2000);
    await sleep(600);
    await typeInPanel('note', 'annotate', { type: 'annot', id: 'n0' });
    // The painter's first calls include the engine compiling it: one key of
    // the burst above pays for that. A person has looked through the take
    // before typing; so does the second burst.
    for (let k = 0; k < 40; k++) {
      hooks.seek(1000 + k * 50);
      await sleep(20);
    }
    hooks.seek(2000);
    await sleep(600);
    await typeInPanel('noteWarm', 'annotate', { type: 'annot', id: 'n0' });
    out.noteText = P().scene.annotations[0].text;

    document.getElementById('title').click();
    await sleep(300);
    const typedTitle = await type(document.getElementById('title'));
    out.title = stats(typedTitle.costs);
    out.titleScript = stats(typedTitle.scripts);
    document.execCommand('selectAll');
    document.execCommand('insertText', false, 'Typing bench');
    document.getElementById('title').blur();
    return out;
  }, KEYS);

  const f = (m) => `median ${m.median.toFixed(1)} ms, p95 ${m.p95.toFixed(1)} ms, worst ${m.worst.toFixed(1)} ms`;
  console.log(`project: ${r.counts.captions} captions, ${r.counts.zooms} zooms, ${r.counts.blocks} timeline blocks; ${KEYS} keys per field, 30 ms apart`);
  console.log('  per key, the key\'s handling and the frame after it (the handling alone: the edit and the page\'s scripts):');
  console.log(`  caption text:    ${f(r.caption)} (handling: ${f(r.captionScript)})`);
  console.log(`  annotation text: ${f(r.note)} (handling: ${f(r.noteScript)})`);
  console.log(`    again, after looking through the take: ${f(r.noteWarm)} (handling: ${f(r.noteWarmScript)})`);
  console.log(`  project title:   ${f(r.title)} (handling: ${f(r.titleScript)})`);
  const typed = Array.from({ length: KEYS }, (_, k) => 'abcdefghij klmnopqrstuvwxyz'[k % 27]).join('');
  if (!r.captionText.endsWith(typed) || !r.noteText.endsWith(typed)) {
    console.log(`the typed text did not arrive: ${JSON.stringify([r.captionText, r.noteText])}`);
    process.exitCode = 1;
  }
} finally {
  if (s) await s.close();
  driver.stop();
}
