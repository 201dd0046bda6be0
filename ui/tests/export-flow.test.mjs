// Flow control of an export: the encoder queue wait with its stall rule (on a
// fake clock), and the read-ahead of frame sets, which never leaves a fetched
// bitmap open after a failure, a cancel or a late arrival; and the pace that
// the sound keeps with the pictures.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { drainQueue, Stall, ReadAhead, closeSet, Pace } from '../js/export/exportflow.js';

const settle = () => new Promise((r) => setImmediate(r));

/** A clock whose sleep advances time and lets `onTick` change the encoder. */
function fakeClock(onTick = () => {}) {
  const c = { t: 0, now: () => c.t, sleep: async (ms) => { c.t += ms; onTick(c.t); } };
  return c;
}

const run = (over = {}) => ({ error: null, shouldCancel: () => false, ...over });

test('the queue wait returns once the queue is short enough and fails on cancel, error or a closed encoder', async () => {
  const enc = { encodeQueueSize: 15, state: 'configured' };
  await drainQueue(enc, 12, 'video', run(), 20000, fakeClock((t) => { if (t >= 30) enc.encodeQueueSize = 12; }));
  assert.equal(enc.encodeQueueSize, 12);

  const busy = () => ({ encodeQueueSize: 20, state: 'configured' });
  await assert.rejects(drainQueue(busy(), 12, 'video', run({ shouldCancel: () => true }), 20000, fakeClock()), /^Error: cancelled$/);
  const boom = new Error('EncodingError: the encoder failed');
  await assert.rejects(drainQueue(busy(), 12, 'video', run({ error: boom }), 20000, fakeClock()), (e) => e === boom);
  await assert.rejects(drainQueue({ ...busy(), state: 'closed' }, 8, 'audio', run(), 20000, fakeClock()),
    (e) => e.message === 'The audio encoder closed unexpectedly.' && !(e instanceof Stall));
});

test('a queue that stops shrinking for 20 s is a stall; one that shrinks slowly is not', async () => {
  const stuck = { encodeQueueSize: 20, state: 'configured' };
  const clock = fakeClock();
  await assert.rejects(drainQueue(stuck, 12, 'video', run(), 20000, clock),
    (e) => e instanceof Stall && e.message === 'The video encoder stopped responding.');
  assert.ok(clock.t > 20000 && clock.t < 20010);

  // One item every 15 s: slow, never 20 s without progress.
  const slow = { encodeQueueSize: 16, state: 'configured' };
  const c2 = fakeClock((t) => { if (t % 15000 < 3) slow.encodeQueueSize--; });
  await drainQueue(slow, 12, 'video', run(), 20000, c2);
  assert.equal(slow.encodeQueueSize, 12);
  assert.ok(c2.t >= 60000);
});

/** Fake bitmaps that remember being closed, fetched per frame on demand. */
function fakeFrames() {
  const made = [];
  const pending = new Map();
  const bitmap = (i, k) => { const b = { i, k, closed: false, close() { this.closed = true; } }; made.push(b); return b; };
  const fetchSet = (i) => new Promise((resolve, reject) => pending.set(i, {
    ok: () => resolve({ screen: bitmap(i, 'screen'), camera: bitmap(i, 'camera'), screen2: null, camera2: null }),
    fail: () => reject(new Error('Error: frame 404')),
  }));
  return { made, pending, fetchSet, open: () => made.filter((b) => !b.closed) };
}

test('the read-ahead keeps 12 sets in flight in frame order and hands them over in order', async () => {
  const f = fakeFrames();
  const ahead = new ReadAhead(f.fetchSet, 20, 12);
  ahead.fill(0);
  assert.deepEqual([...f.pending.keys()], [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11]);
  for (const [, p] of f.pending) p.ok(); // they may arrive in any order
  const first = await ahead.take(0, 1000, 'late');
  assert.equal(first.screen.i, 0);
  ahead.fill(1);
  assert.equal(f.pending.size, 13);
  closeSet(first);
  const second = await ahead.take(1, 1000, 'late');
  assert.equal(second.screen.i, 1);
  closeSet(second);
  ahead.drop();
  assert.deepEqual(f.open(), []);
  // The end of the track bounds the queue.
  const short = new ReadAhead(fakeFrames().fetchSet, 3, 12);
  short.fill(0);
  assert.equal(short.queue.length, 3);
});

test('after a failure, bitmaps fetched ahead are closed, also those that arrive later', async () => {
  const f = fakeFrames();
  const ahead = new ReadAhead(f.fetchSet, 30, 12);
  ahead.fill(0);
  f.pending.get(0).fail();
  for (const i of [1, 2, 3]) f.pending.get(i).ok();
  await assert.rejects(ahead.take(0, 1000, 'late'), /frame 404/);
  await new Promise((r) => setTimeout(r, 0));
  ahead.drop(); // the export gives up
  for (const i of [4, 5, 11]) f.pending.get(i).ok(); // still on their way
  await new Promise((r) => setTimeout(r, 0));
  assert.equal(f.made.length, 12);
  assert.deepEqual(f.open(), []);
});

test('a frame set that comes too late fails the wait and is closed when it arrives', async () => {
  const f = fakeFrames();
  const ahead = new ReadAhead(f.fetchSet, 5, 12);
  await assert.rejects(ahead.take(0, 5, 'Reading frame 1 from the recording took too long'), /Reading frame 1 from the recording took too long/);
  f.pending.get(0).ok();
  await new Promise((r) => setTimeout(r, 0));
  assert.equal(f.made.length, 2);
  assert.deepEqual(f.open(), []);
  ahead.drop();
});

test('work paced by the pictures waits until they reach its time; a release lets every wait through', async () => {
  const pace = new Pace();
  const done = [];
  const wait = (ms) => pace.until(ms).then(() => done.push(ms));
  const waits = [wait(0), wait(10000), wait(20000), wait(30000)];
  await settle();
  assert.deepEqual(done, []); // nothing painted yet, not even time 0
  pace.reach(0);
  await settle();
  assert.deepEqual(done, [0]);
  pace.reach(19999);
  await settle();
  assert.deepEqual(done, [0, 10000]);
  pace.reach(5000); // never goes back
  pace.reach(20000);
  await settle();
  assert.deepEqual(done, [0, 10000, 20000]);
  await pace.until(15000); // already reached: at once
  pace.release();
  await Promise.all(waits);
  assert.deepEqual(done, [0, 10000, 20000, 30000]);
  await pace.until(1e12);
});
