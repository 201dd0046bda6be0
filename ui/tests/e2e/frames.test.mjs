// The frame scheme `kv` in the real shell: proxy and source frames fetched by
// the editor page and by a Worker it starts, under the page's own
// Content-Security-Policy, with their status, headers and picture sizes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readdirSync, readlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Driver, makeHome, waitFor } from './webdriver.mjs';
import { appPid } from './desktop.mjs';

let driver, s, dir, recorder;

before(async () => {
  const home = makeHome();
  dir = join(home.dir, 'Kestrelvane Projects', 'Frames test.kestrelvane');
  mkdirSync(dir, { recursive: true });
  execFileSync('ffmpeg', ['-nostdin', '-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=s=320x240:r=30:d=2',
    '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-g', '30', join(dir, 'screen.mp4')]);
  writeFileSync(join(dir, 'project.json'), JSON.stringify({ name: 'Frames test', media: { screen: 'screen.mp4', durationMs: 2000 } }));
  driver = await Driver.start(home.env);
  s = await driver.session();
  await waitFor(async () => (await s.url()).endsWith('/recorder.html'), 10000, 'recorder page');
  recorder = await s.handle();
});

after(async () => {
  if (s) await s.close();
  if (driver) driver.stop();
});

function editorLabel(folder) {
  let h = 5381n;
  for (const b of Buffer.from(folder, 'utf8')) h = ((h * 33n) & 0xffffffffffffffffn) ^ BigInt(b);
  return `editor-${h}`;
}

/** Opens the project's editor from the recorder window (or finds it open); switches to it once it is ready. */
async function switchToEditor() {
  await s.switchTo(recorder);
  assert.equal(await s.invoke('open_editor', { dir }), null);
  const label = editorLabel(dir);
  await waitFor(async () => {
    for (const h of await s.handles()) {
      if (h === recorder) continue;
      await s.switchTo(h);
      try {
        if (await s.run(() => window.__KV_INTERNALS__.label) === label) return true;
      } catch { /* a document on its way */ }
    }
    return false;
  }, 15000, 'the editor window');
  await waitFor(async () => s.run(async () => {
    if (!location.pathname.endsWith('/editor.html')) return false;
    const { S } = await import('/js/editor/state.js');
    return !!S.track && document.getElementById('prep').hidden;
  }).catch(() => false), 30000, 'the editor to be ready');
}

test('proxy and source frames reach a page and a Worker', async () => {
  const meta = await s.invoke('ensure_proxy', { dir, screen: 'screen.mp4', camera: null });
  assert.deepEqual(meta, { version: 5, screen: { n: 60, fps: 30, w: 320, h: 240 }, camera: null });

  const d = encodeURIComponent(dir);
  const urls = [
    `kv://localhost/frame/screen/5?d=${d}`,
    `kv://localhost/src/screen?d=${d}&t=1000&q=90`,
    `kv://localhost/src/screen?d=${d}&t=500&q=60&w=200`,
    `kv://localhost/frame/screen/x?d=${d}`,
    `kv://localhost/src/audio?d=${d}&t=0`,
  ];
  await switchToEditor();
  // The same probe runs in the page and, as the source of a blob Worker, in
  // the Worker: both live under the editor's policy, which allows neither
  // eval nor inline scripts.
  const { inPage, inWorker } = await s.run(async (list) => {
    async function probe(urls) {
      const out = [];
      for (const url of urls) {
        const r = await fetch(url);
        const blob = await r.blob();
        const item = {
          status: r.status,
          cache: r.headers.get('cache-control'),
          type: r.headers.get('content-type'),
          size: blob.size,
        };
        if (r.status === 200) {
          const bitmap = await createImageBitmap(blob);
          item.width = bitmap.width;
          item.height = bitmap.height;
          bitmap.close();
        }
        out.push(item);
      }
      return out;
    }
    const page = await probe(list);
    const code = `${probe.toString()}; onmessage = async (e) => postMessage(await probe(e.data));`;
    const worker = new Worker(URL.createObjectURL(new Blob([code], { type: 'text/javascript' })));
    const answer = new Promise((res, rej) => {
      worker.onmessage = (e) => res(e.data);
      worker.onerror = (e) => rej(e.message || 'the worker failed');
    });
    worker.postMessage(list);
    const inWorker = await answer;
    worker.terminate();
    return { inPage: page, inWorker };
  }, urls);
  await s.switchTo(recorder);

  for (const [where, got] of [['page', inPage], ['worker', inWorker]]) {
    const [proxy, full, small, badIndex, badKind] = got;
    // A cross-origin answer that a page can read at all carries the CORS
    // header (which itself is not exposed to scripts).
    for (const item of got) assert.equal(item.cache, 'no-store', `${where} ${JSON.stringify(item)}`);
    assert.deepEqual([proxy.status, proxy.type, proxy.width, proxy.height], [200, 'image/jpeg', 320, 240], where);
    assert.deepEqual([full.status, full.type, full.width, full.height], [200, 'image/jpeg', 320, 240], where);
    assert.deepEqual([small.status, small.width, small.height], [200, 200, 150], where);
    assert.deepEqual([badIndex.status, badIndex.size, badIndex.type], [404, 0, null], where);
    assert.deepEqual([badKind.status, badKind.size], [404, 0], where);
  }
});

/** The app's open descriptors on the recording and the proxy stream of the project. */
function openProjectFiles(pid) {
  const out = [];
  for (const fd of readdirSync(`/proc/${pid}/fd`)) {
    try {
      const target = readlinkSync(`/proc/${pid}/fd/${fd}`);
      if (target === `${dir}/screen.mp4` || target === `${dir}/proxy-screen.kvi`) out.push(target.slice(dir.length + 1));
    } catch { /* closed meanwhile */ }
  }
  return out.sort();
}

test('closing the editor lets go of the folder\'s readers, fetched under many spellings', async () => {
  const pid = appPid(driver);
  await switchToEditor();
  // Frames fetched through spellings of the folder that differ in text only.
  const spellings = [dir, `${dir}/`, `${dir}/./`, dir.replace('/Frames test', '/./Frames test')];
  const statuses = await s.run(async (list) => {
    const out = [];
    for (const d of list) {
      for (const route of [`frame/screen/3`, `src/screen`]) {
        const r = await fetch(`kv://localhost/${route}?d=${encodeURIComponent(d)}&t=700`);
        await r.arrayBuffer();
        out.push(r.status);
      }
    }
    return out;
  }, spellings);
  assert.deepEqual(statuses, spellings.flatMap(() => [200, 200]));
  // One reader of the recording and one open proxy stream, whatever the
  // spelling (the editor's own reads of the moment may come and go).
  const one = ['proxy-screen.kvi', 'screen.mp4'];
  await waitFor(async () => openProjectFiles(pid).join() === one.join(), 10000, 'one reader each').catch(() => {});
  assert.deepEqual(openProjectFiles(pid), one);
  // Destroyed from the recorder window, as the title bar's button does.
  await s.switchTo(recorder);
  await s.invoke('plugin:window|destroy', { label: editorLabel(dir) });
  await waitFor(async () => openProjectFiles(pid).length === 0, 10000, 'project files closed');
});
