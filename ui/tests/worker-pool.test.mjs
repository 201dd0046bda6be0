// The export's worker pools: requests in turn, answers by id, late answers
// let go, and a worker's failure failing what waits and what comes after.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { WorkerPool } from '../js/export/workerpool.js';

/** A worker that keeps what it is sent; `answer` replies as the real one would. */
function fakeWorker() {
  const w = { sent: [], terminated: false };
  w.postMessage = (m, transfer) => w.sent.push({ m, transfer });
  w.terminate = () => { w.terminated = true; };
  w.answer = (data) => w.onmessage({ data });
  return w;
}

function pool(size, orphans = []) {
  const made = [];
  const p = new WorkerPool(() => { const w = fakeWorker(); made.push(w); return w; }, size,
    { resultKey: 'bmp', failText: 'The worker stopped', onOrphan: (d) => orphans.push(d) });
  return { p, made };
}

test('requests go to the workers in turn and settle by their own id, in any order', async () => {
  const { p, made } = pool(2);
  const buf = new ArrayBuffer(4);
  const a = p.request({ url: 'a' }, [buf]);
  const b = p.request({ url: 'b' });
  const c = p.request({ url: 'c' });
  assert.deepEqual(made.map((w) => w.sent.map((s) => s.m.url)), [['a', 'c'], ['b']]);
  assert.deepEqual(made[0].sent[0].transfer, [buf]);
  made[0].answer({ id: made[0].sent[1].m.id, bmp: 'C' });
  made[1].answer({ id: made[1].sent[0].m.id, error: 'Error: frame 404' });
  made[0].answer({ id: made[0].sent[0].m.id, bmp: 'A' });
  assert.equal(await a, 'A');
  await assert.rejects(b, { message: 'Error: frame 404' });
  assert.equal(await c, 'C');
});

test('an answer after the end goes to onOrphan; a failed worker fails what waits and what comes after', async () => {
  const orphans = [];
  const { p, made } = pool(1, orphans);
  p.request({ url: 'x' });
  const id = made[0].sent[0].m.id;
  p.end();
  assert.equal(made[0].terminated, true);
  made[0].answer({ id, bmp: 'late' });
  assert.deepEqual(orphans, [{ id, bmp: 'late' }]);

  const { p: q, made: qm } = pool(2);
  const waiting = q.request({ url: 'y' });
  qm[1].onerror({ message: 'SyntaxError' });
  await assert.rejects(waiting, { message: 'The worker stopped: SyntaxError' });
  await assert.rejects(q.request({ url: 'z' }), { message: 'The worker stopped: SyntaxError' });
  assert.equal(qm[1].sent.length, 0);
});
