// The window shell and the command dispatcher, driven in the real app.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync, readFileSync, statSync } from 'node:fs';
import { createHash, randomBytes } from 'node:crypto';
import { join } from 'node:path';
import { spawn } from 'node:child_process';
import { Driver, makeHome, PageError, waitFor, sleep } from './webdriver.mjs';
import { x } from './desktop.mjs';

let driver, s, home;

before(async () => {
  home = makeHome();
  // Exports write only where the user saved, or to the test export path.
  driver = await Driver.start({ ...home.env, KESTRELVANE_TEST_EXPORT_PATH: join(home.dir, 'export.bin') });
  s = await driver.session();
});

after(async () => {
  if (s) await s.close();
  if (driver) driver.stop();
});

// Destroys the current window from its page and goes back to `back`.
async function closeCurrent(back) {
  await s.run(() => { setTimeout(() => window.__KV__.window.getCurrentWindow().destroy(), 50); });
  await s.switchTo(back);
}

async function rejection(promise) {
  try {
    await promise;
  } catch (e) {
    assert.ok(e instanceof PageError, String(e));
    return e.message;
  }
  assert.fail('expected the call to fail');
}

test('the first window is the recorder bar', async () => {
  await waitFor(async () => (await s.url()).endsWith('/recorder.html'), 10000, 'recorder page');
  assert.equal(await s.run(() => window.__KV_INTERNALS__.label), 'recorder');
});

test('the root page forwards to recorder.html without a history entry', async () => {
  const known = await s.handles();
  const recorder = await s.handle();
  await s.newWindow();
  const fresh = await s.waitForNewHandle(known);
  await s.switchTo(fresh);
  await s.navigate('kestrelvane://localhost/');
  await waitFor(async () => (await s.url()).endsWith('/recorder.html'), 10000, 'forward');
  const depth = await s.run(() => history.length);
  await s.navigate('kestrelvane://localhost/index.html');
  await waitFor(async () => (await s.url()).endsWith('/recorder.html'), 10000, 'forward');
  // The start page replaced itself: one new entry (recorder.html), not two.
  assert.equal(await s.run(() => history.length), depth + 1);
  await closeCurrent(recorder);
});

test('a page calls a command and gets its answer', async () => {
  assert.equal(await s.invoke('estimate_bitrate', { width: 1920, height: 1080, fps: 30, quality: 50, hevc: false }),
    4043520);
  // The answer's text is written as doubles are written.
  const text = await s.run(async () => {
    const r = await fetch('ipc://localhost/estimate_bitrate', {
      method: 'POST', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ width: 1280, height: 720, fps: 30, quality: 100, hevc: true }),
    });
    return r.status + ' ' + (await r.text());
  });
  assert.equal(text, '200 3685478.4');
  assert.deepEqual(await s.invoke('list_cameras'), []);
  assert.equal(await s.invoke('request_screen_access'), true);
});

test('argument failures carry the exact wrapped text', async () => {
  const cases = [
    ['estimate_bitrate', { width: 'x', height: 1, fps: 1, quality: 1, hevc: false },
      'invalid args `width` for command `estimate_bitrate`: invalid type: string "x", expected f64'],
    ['estimate_bitrate', { width: 1, height: 1, fps: 1, quality: 1 },
      'invalid args `hevc` for command `estimate_bitrate`: command estimate_bitrate missing required key hevc'],
    ['probe_video', {}, 'invalid args `path` for command `probe_video`: command probe_video missing required key path'],
    ['probe_video', { path: '/x' }, 'Reading video files is not available on Linux yet'],
    ['dbg_log', { msg: null }, 'invalid args `msg` for command `dbg_log`: invalid type: null, expected a string'],
  ];
  for (const [cmd, args, text] of cases) assert.equal(await rejection(s.invoke(cmd, args)), text);
  // A byte body where a named argument is read.
  assert.equal(await rejection(s.run(() => window.__KV__.core.invoke('dbg_log', new Uint8Array([1, 2])))),
    'invalid args `msg` for command `dbg_log`: command dbg_log expected a value for key msg but the IPC call used a bytes payload');
  assert.equal(await rejection(s.invoke('export_write', {}, { headers: { 'x-position': '0' } })), 'expected raw body');
});

test('unknown commands and refused shell commands', async () => {
  for (const name of ['nope', 'Estimate_bitrate', 'estimate_bitrate '])
    assert.equal(await rejection(s.invoke(name, {})), `Command ${name} not found`);
  for (const name of ['plugin:global-shortcut|register', 'plugin:opener|open_path', 'plugin:window|create'])
    assert.equal(await rejection(s.invoke(name, {})), `Command ${name} not allowed by ACL`);
  // Granted shell commands work.
  assert.equal(await s.invoke('plugin:app|version'), '0.3.0');
  await s.run(() => window.__KV__.window.getCurrentWindow().setTitle('Kestrelvane'));
  assert.equal(await s.invoke('plugin:window|title'), 'Kestrelvane');
});

test('the command name is the whole decoded path; media types ignore letter case', async () => {
  const post = (path, type, body) => s.run(async (p, t, b) => {
    const r = await fetch('ipc://localhost/' + p, { method: 'POST', headers: { 'Content-Type': t }, body: b });
    return [r.status, await r.text()];
  }, path, type, body);
  const args = JSON.stringify({ width: 1920, height: 1080, fps: 30, quality: 0, hevc: false });
  // An encoded "?" is part of the name; a real query is not.
  assert.deepEqual(await post('estimate_bitrate%3Fx', 'application/json', args),
    [400, '"Command estimate_bitrate?x not found"']);
  assert.equal(await rejection(s.invoke('estimate_bitrate?x', {})), 'Command estimate_bitrate?x not found');
  assert.deepEqual(await post('estimate_bitrate?x=1', 'application/json', args), [200, '933120.0']);
  for (const type of ['Application/JSON', 'application/json; charset=UTF-8', 'APPLICATION/JSON ;charset=utf-8'])
    assert.deepEqual(await post('estimate_bitrate', type, args), [200, '933120.0'], type);
});

test('an event emitted by one page reaches another', async () => {
  const recorder = await s.handle();
  const known = await s.handles();
  await s.newWindow();
  const other = await s.waitForNewHandle(known);
  await s.switchTo(other);
  await waitFor(async () => (await s.url()).endsWith('/recorder.html'), 10000, 'second page');
  await s.run(async () => {
    window.__got = [];
    await window.__KV__.event.listen('test-ping', (e) => window.__got.push(e.payload));
  });
  await s.switchTo(recorder);
  await s.run(() => window.__KV__.event.emit('test-ping', { n: 1, text: 'héllo' }));
  await s.switchTo(other);
  const got = await waitFor(async () => {
    const g = await s.run(() => window.__got);
    return g.length ? g : null;
  }, 10000, 'event');
  assert.deepEqual(got, [{ n: 1, text: 'héllo' }]);
  await closeCurrent(recorder);
});

test("a reload drops the page's subscriptions and its close hold", async () => {
  const recorder = await s.handle();
  const known = await s.handles();
  await s.newWindow();
  const other = await s.waitForNewHandle(known);
  await s.switchTo(other);
  await waitFor(async () => (await s.url()).endsWith('/recorder.html'), 10000, 'second page');
  const label = await s.run(() => window.__KV_INTERNALS__.label);
  await s.run(async () => {
    await window.__KV__.event.listen('test-before', () => {});
    await window.__KV__.window.getCurrentWindow().onCloseRequested((e) => e.preventDefault());
  });
  await s.refresh();
  await waitFor(async () => s.run(() => document.readyState === 'complete' && !!window.__KV__), 10000, 'reloaded');
  // The reloaded page's first handler has the id the old page's first had.
  await s.run(async () => {
    window.__got = [];
    await window.__KV__.event.listen('test-after', (e) => window.__got.push(e.event));
  });
  await s.switchTo(recorder);
  await s.run(async () => {
    await window.__KV__.event.emit('test-before', 1);
    await window.__KV__.event.emit('test-after', 2);
  });
  await s.switchTo(other);
  const got = await waitFor(async () => {
    const g = await s.run(() => window.__got);
    return g.length ? g : null;
  }, 10000, 'event');
  assert.deepEqual(got, ['test-after']);
  // Nothing holds the close any more.
  await s.switchTo(recorder);
  await s.invoke('plugin:window|close', { label });
  await waitFor(async () => !(await s.invoke('plugin:window|get_all_windows')).includes(label), 10000, 'closed');
});

test('files dragged in from another program reach the page as drop events with their paths', async () => {
  const dir = join(home.dir, 'drops');
  mkdirSync(dir, { recursive: true });
  const files = [join(dir, 'take one.mp4'), join(dir, 'naïve #2 100%.srt')];
  for (const f of files) writeFileSync(f, 'x');
  const source = spawn(join(process.env.KV_BUILD, 'app', 'kv_drag_source'), files, { stdio: ['ignore', 'pipe', 'ignore'] });
  try {
    let out = '';
    source.stdout.on('data', (d) => { out += d; });
    const ready = await waitFor(async () => /ready (\d+) (\d+) (\d+) (\d+)/.exec(out), 10000, 'the drag source');
    const [sx, sy, sw, sh] = ready.slice(1).map(Number);
    await s.run(async () => {
      window.__drops = [];
      for (const name of ['kv://drag-enter', 'kv://drag-drop', 'kv://drag-leave'])
        await window.__KV__.event.listen(name, (e) => window.__drops.push([e.event, e.payload]));
      // The web view's own drag events do not see these files.
      window.__pageDrops = 0;
      for (const name of ['dragenter', 'dragover', 'drop'])
        document.addEventListener(name, (e) => { e.preventDefault(); window.__pageDrops++; }, true);
    });
    const from = [sx + Math.round(sw / 2), sy + Math.round(sh / 2)];
    const bar = [960, 950];  // the recorder bar, centred 90 above the bottom of 1920x1080
    async function moveTo([tx, ty], [fx, fy]) {
      for (let i = 1; i <= 10; i++) {
        x('xdotool', 'mousemove', String(Math.round(fx + ((tx - fx) * i) / 10)), String(Math.round(fy + ((ty - fy) * i) / 10)));
        await sleep(30);
      }
    }
    const drops = async (n) => waitFor(async () => {
      const d = await s.run(() => window.__drops);
      return d.length >= n ? d : null;
    }, 15000, `${n} drag events`);

    // Dropped on the page.
    x('xdotool', 'mousemove', String(from[0]), String(from[1]));
    x('xdotool', 'mousedown', '1');
    await moveTo(bar, from);
    await drops(1);
    x('xdotool', 'mouseup', '1');
    assert.deepEqual(await drops(2), [['kv://drag-enter', { paths: files }], ['kv://drag-drop', { paths: files }]]);

    // Over the page and back out: it enters and leaves.
    await moveTo(from, bar);
    x('xdotool', 'mousedown', '1');
    await moveTo(bar, from);
    await drops(3);
    await moveTo(from, bar);
    const all = await drops(4);
    x('xdotool', 'mouseup', '1');
    assert.deepEqual(all.slice(2), [['kv://drag-enter', { paths: files }], ['kv://drag-leave', null]]);
    assert.equal(await s.run(() => window.__pageDrops), 0);
  } finally {
    source.kill();
  }
});

test('the asset protocol serves project files only', async () => {
  const project = join(home.dir, 'Demo.kestrelvane');
  mkdirSync(join(project, 'sub'), { recursive: true });
  writeFileSync(join(project, 'a b.txt'), 'abcdefghij');
  writeFileSync(join(project, 'sub', 'deep.txt'), 'deep');
  writeFileSync(join(home.dir, 'outside.txt'), 'outside');
  // The recorder's policy allows no asset fetches; the editor page (here with
  // no project) is the one that reads project files.
  const recorder = await s.handle();
  const known = await s.handles();
  await s.newWindow();
  await s.switchTo(await s.waitForNewHandle(known));
  await waitFor(async () => (await s.url()).endsWith('/recorder.html'), 10000, 'second page');
  await s.navigate('kestrelvane://localhost/editor.html');
  await waitFor(async () => s.run(() => location.pathname.endsWith('/editor.html') && document.readyState === 'complete'
    && !!window.__KV__), 10000, 'editor page');
  const get = (path, range) => s.run(async (p, r) => {
    const res = await fetch(window.__KV__.core.convertFileSrc(p), r ? { headers: { Range: r } } : {});
    return [res.status, await res.text()];
  }, path, range || null);
  assert.deepEqual(await get(join(project, 'a b.txt')), [200, 'abcdefghij']);
  assert.deepEqual(await get(join(project, 'a b.txt'), 'bytes=2-4'), [206, 'cde']);
  const [multiStatus, multi] = await get(join(project, 'a b.txt'), 'bytes=0-1,8-');
  assert.equal(multiStatus, 206);
  assert.match(multi, /Content-Range: bytes 0-1\/10\r\n\r\nab\r\n--[^\r]+\r\nContent-Type: [^\r]+\r\nContent-Range: bytes 8-9\/10\r\n\r\nij\r\n--[^\r]+--\r\n$/);
  assert.deepEqual(await get(join(project, 'a b.txt'), `bytes=${Array(100).fill('0-').join(',')}`), [416, '']);
  assert.deepEqual(await get(join(project, 'missing.txt')), [404, '']);
  assert.deepEqual(await get(join(project, 'sub', 'deep.txt')), [403, '']);
  assert.deepEqual(await get(join(home.dir, 'outside.txt')), [403, '']);
  assert.deepEqual(await get(join(project, '..', 'outside.txt')), [403, '']);
  await closeCurrent(recorder);
  // The recorder's own policy refuses the same fetch, and eval.
  assert.deepEqual(await s.run(async (p) => {
    const fetched = await fetch(window.__KV__.core.convertFileSrc(p)).then(() => 'fetched', () => 'refused');
    let evaluated;
    try { evaluated = eval('"evaluated"'); } catch (e) { evaluated = e.name; }
    return [fetched, evaluated];
  }, join(project, 'a b.txt')), ['refused', 'EvalError']);
});

test('a 4 MiB raw body arrives intact with its header', async () => {
  const out = join(home.dir, 'export.bin');
  writeFileSync(join(home.dir, 'notes.txt'), 'precious');
  assert.equal(await rejection(s.invoke('export_begin', { path: join(home.dir, 'notes.txt') })),
    `Not a place Kestrelvane may change: ${join(home.dir, 'notes.txt')}`);
  assert.equal(readFileSync(join(home.dir, 'notes.txt'), 'utf8'), 'precious');
  await s.invoke('export_begin', { path: out });
  const sha = await s.run(async () => {
    const bytes = new Uint8Array(4 * 1024 * 1024);
    for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 2654435761) >>> 24;
    await window.__KV__.core.invoke('export_write', bytes, { headers: { 'x-position': '4194304' } });
    await window.__KV__.core.invoke('export_write', bytes, { headers: { 'x-position': '+0' } });
    const d = await crypto.subtle.digest('SHA-256', bytes);
    return Array.from(new Uint8Array(d)).map((b) => b.toString(16).padStart(2, '0')).join('');
  });
  await s.invoke('export_end');
  const file = readFileSync(out);
  assert.equal(file.length, 8 * 1024 * 1024);
  const half = (b) => createHash('sha256').update(b).digest('hex');
  assert.equal(half(file.subarray(0, 4194304)), sha);
  assert.equal(half(file.subarray(4194304)), sha);
  assert.equal(await rejection(s.run(() =>
    window.__KV__.core.invoke('export_write', new Uint8Array(1), { headers: { 'x-position': '-0' } }))),
  'missing position');
});
