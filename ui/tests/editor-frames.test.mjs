// Frame strips: indexing, near-frame stand-ins, what is fetched and in which
// order, the cap on fetches in flight, and which frames a full cache drops.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Strip, KEEP, MAX_INFLIGHT } from '../js/editor/frames.js';

/** A strip whose loads wait until the test settles them. */
function strip(n = 100, fps = 30) {
  const loads = new Map();
  const asked = [];
  const s = new Strip('screen', { n, fps, w: 1280, h: 720 }, '/p/A b.kestrelvane', (url) => {
    const i = Number(/\/frame\/screen\/(\d+)\?/.exec(url)[1]);
    asked.push(i);
    return new Promise((resolve, reject) => loads.set(i, { resolve, reject }));
  });
  const arrived = [];
  s.onArrive = (i) => arrived.push(i);
  const settle = async (i, ok = true) => {
    const l = loads.get(i);
    loads.delete(i);
    if (ok) l.resolve({ frame: i, closed: false, close() { this.closed = true; } });
    else l.reject(new Error('404'));
    await new Promise((r) => setImmediate(r));
  };
  return { s, asked, arrived, settle, loads };
}

test('index maps source ms to a frame inside the stream', () => {
  const { s } = strip(100, 30);
  for (const [ms, i] of [[10000, 99], [-5, 0], [0, 0], [1000, 30], [1016, 30], [1017, 31], [3300, 99]]) {
    assert.equal(s.index(ms), i, String(ms));
  }
  assert.equal(s.url(7), 'kv://localhost/frame/screen/7?d=%2Fp%2FA%20b.kestrelvane');
});

test('peek answers the frame or the nearest cached one within 20, earlier first', () => {
  const cases = [
    [[47, 53], 50, 47],
    [[53], 50, 53],
    [[71], 50, null],
    [[70], 50, 70],
    [[30], 50, 30],
    [[50, 49], 50, 50],
  ];
  for (const [cached, i, want] of cases) {
    const { s } = strip();
    for (const c of cached) s.cache.set(c, { frame: c });
    const got = s.peek(i);
    assert.equal(got ? got.frame : null, want, JSON.stringify(cached));
  }
});

test('want fetches the frame, then ahead while playing or, at rest, both neighbours once it is in', async () => {
  let t = strip();
  t.s.want(98, 1);
  assert.deepEqual(t.asked, [98, 99]);
  t = strip();
  t.s.want(40, 1);
  assert.deepEqual(t.asked, [40, ...Array.from({ length: 11 }, (_, k) => 41 + k)]);  // 12 in flight at most
  t = strip();
  t.s.want(40, 0);
  assert.deepEqual(t.asked, [40]);  // nothing competes with the frame asked for
  assert.equal(t.s.center, 40);
  await t.settle(40);
  t.s.want(40, 0);
  assert.deepEqual(t.asked, [40, 39, 41]);
  t = strip();
  t.s.cache.set(0, { frame: 0 });
  t.s.want(0, 0);
  assert.deepEqual(t.asked, [1]);
});

test('no more than 12 fetches run at once; a finished one makes room', async () => {
  const { s, asked, settle } = strip();
  s.want(10, 1);
  assert.equal(s.pending.size, MAX_INFLIGHT);
  s.want(60, 0);
  assert.equal(asked.length, MAX_INFLIGHT);
  await settle(10);
  s.want(60, 0);
  assert.deepEqual(asked.slice(MAX_INFLIGHT), [60]);
});

test('an arrival is cached and announced; a failure is not, and is asked for again later', async () => {
  const { s, asked, arrived, settle } = strip();
  s.want(5, 0);
  await settle(5);
  s.want(5, 0);
  await settle(4, false);
  assert.deepEqual(arrived, [5]);
  assert.ok(s.cache.has(5) && !s.cache.has(4));
  assert.equal(s.pending.has(4), false);
  s.want(5, 0);  // 5 cached, 6 still pending, 4 again
  assert.deepEqual(asked, [5, 4, 6, 4]);
});

test('a full cache drops the frames farthest from the centre, earlier-cached first among equals', async () => {
  const { s, settle } = strip(2000);
  const dropped = [];
  // 91 arrivals around frame 500: 455..545.
  for (let i = 455; i <= 545; i++) {
    s.center = 500;
    s.fetch(i);
    const before = new Map(s.cache);
    await settle(i);
    for (const [k, v] of before) if (!s.cache.has(k)) dropped.push([k, v.closed]);
  }
  assert.equal(s.cache.size, KEEP);
  // 455 and 545 are equally far; 455 came first.
  assert.deepEqual(dropped, [[455, true]]);
  assert.ok(s.cache.has(545));

  // A jump moves the centre: the old neighbourhood goes first.
  s.center = 1000;
  s.fetch(1000);
  await settle(1000);
  assert.ok(s.cache.has(1000) && !s.cache.has(456));
});
