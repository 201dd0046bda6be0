// The streaming export writer against a stand-in of the native commands: the
// bytes land where they belong, one call at a time and at most 4 MiB each; a
// failed write stops the export and is reported; an abandoned export is
// dropped; backpressure holds the producer back.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { ExportWriter, MuxBatcher } from '../js/export/exportwriter.js';

const MiB = 1024 * 1024;

/** A stand-in of export_begin/write/end/abort that keeps the file in memory. */
function fakeNative({ failAt = -1, failText = 'No space left on device (os error 28)', delayMs = 0 } = {}) {
  const n = { calls: [], file: new Uint8Array(0), busy: 0, maxBusy: 0, writes: 0 };
  n.invoke = async (command, args, options) => {
    n.calls.push(command);
    n.busy++;
    n.maxBusy = Math.max(n.maxBusy, n.busy);
    try {
      await new Promise((r) => setTimeout(r, delayMs));
      if (command !== 'export_write') return null;
      if (n.writes++ === failAt) throw failText;
      const pos = Number(options.headers['x-position']);
      assert.ok(args.length <= 4 * MiB);
      if (pos + args.length > n.file.length) {
        const grown = new Uint8Array(pos + args.length);
        grown.set(n.file);
        n.file = grown;
      }
      n.file.set(args, pos);
      return null;
    } finally {
      n.busy--;
    }
  };
  return n;
}

const bytes = (len, seed) => Uint8Array.from({ length: len }, (_, i) => (i * 7 + seed) & 255);

test('pieces land at their positions, large ones split at 4 MiB, one call at a time', async () => {
  const native = fakeNative({ delayMs: 1 });
  const w = new ExportWriter(native.invoke, '/out.mp4');
  await w.begin();
  const big = bytes(10 * MiB, 3);
  w.write(bytes(16, 1), 0); // a header written before the body is known
  w.write(big, 100);
  w.write(bytes(16, 9), 0); // patched afterwards, as a muxer does with its index
  const progress = [];
  await w.end((f) => progress.push(f));
  assert.deepEqual(native.calls, ['export_begin', 'export_write', 'export_write', 'export_write', 'export_write', 'export_write', 'export_end']);
  assert.equal(native.maxBusy, 1);
  assert.deepEqual(native.file.subarray(0, 16), bytes(16, 9));
  assert.deepEqual(native.file.subarray(100), big);
  assert.equal(progress[progress.length - 1], 1);
  assert.ok(progress.every((f, i) => i === 0 || f >= progress[i - 1]));
});

test('a failed write stops the export: nothing more is sent and the failure is thrown', async () => {
  const native = fakeNative({ failAt: 1 });
  const w = new ExportWriter(native.invoke, '/out.mp4');
  await w.begin();
  for (let i = 0; i < 5; i++) w.write(bytes(10, i), i * 10);
  await assert.rejects(w.settle(0), (e) => e === 'No space left on device (os error 28)');
  w.write(bytes(10, 9), 50); // dropped
  await assert.rejects(w.end(), (e) => e === 'No space left on device (os error 28)');
  await w.abort();
  assert.deepEqual(native.calls, ['export_begin', 'export_write', 'export_write', 'export_abort']);
});

test('an abandoned export is dropped once its write in flight is done; before begin nothing is sent', async () => {
  const native = fakeNative({ delayMs: 5 });
  const w = new ExportWriter(native.invoke, '/out.mp4');
  await w.begin();
  w.write(bytes(10, 1), 0);
  w.write(bytes(10, 2), 10);
  await w.abort();
  assert.equal(native.calls[native.calls.length - 1], 'export_abort');
  assert.equal(native.calls.filter((c) => c === 'export_write').length, 1);
  assert.throws(() => w.write(bytes(1, 1), 0), /already closed/);

  const none = fakeNative();
  await new ExportWriter(none.invoke, '/x.mp4').abort();
  assert.deepEqual(none.calls, []);
});

test('settle waits until the backlog is small, and gives up when the export is cancelled', async () => {
  const native = fakeNative({ delayMs: 2 });
  const w = new ExportWriter(native.invoke, '/out.mp4');
  await w.begin();
  for (let i = 0; i < 6; i++) w.write(bytes(8, i), i * 8);
  await w.settle(2);
  assert.ok(w.pending <= 2);
  // Two waiting at once (the pictures and the sound) both go on.
  for (let i = 0; i < 6; i++) w.write(bytes(8, i), i * 8);
  await Promise.all([w.settle(1), w.settle(3)]);
  assert.ok(w.pending <= 1);
  for (let i = 0; i < 6; i++) w.write(bytes(8, i), i * 8);
  let cancel = false;
  setTimeout(() => { cancel = true; }, 3);
  await assert.rejects(w.settle(0, () => cancel), /cancelled/);
  await w.abort();
});

test('pictures reach the muxer in order, after its start, in batches whose table matches their bytes', async () => {
  const sent = [];
  const writer = new ExportWriter(async (command, args, options) => {
    await new Promise((r) => setTimeout(r, 1));
    sent.push({ command, args, samples: options && options.headers && options.headers['x-samples'] });
  }, '/out.mp4');
  await writer.begin();
  writer.call('export_mux_begin', { samples: 7 });
  const batcher = new MuxBatcher(writer, 1000, 3);
  const sizes = [10, 600, 500, 5, 5, 5, 1];
  sizes.forEach((n, i) => batcher.add(bytes(n, i), i * 33333.4, 33333.4, i % 4 === 0));
  batcher.flush();
  batcher.flush(); // nothing left: no empty batch
  await writer.end();

  assert.deepEqual(sent.map((c) => c.command), ['export_begin', 'export_mux_begin', 'export_video_write', 'export_video_write', 'export_video_write', 'export_end']);
  const batches = sent.filter((c) => c.command === 'export_video_write');
  // 10 + 600 + 500 crosses 1000 bytes; then three samples; then the last one.
  assert.deepEqual(batches.map((b) => b.samples.split(';').length), [3, 3, 1]);
  let k = 0;
  for (const b of batches) {
    let at = 0;
    for (const entry of b.samples.split(';')) {
      const [size, ts, dur, key] = entry.split(' ');
      assert.equal(Number(size), sizes[k]);
      assert.equal(Number(ts), Math.round(k * 33333.4));
      assert.equal(Number(dur), 33333);
      assert.equal(key, k % 4 === 0 ? 'k' : 'd');
      assert.deepEqual(b.args.subarray(at, at + sizes[k]), bytes(sizes[k], k));
      at += sizes[k];
      k++;
    }
    assert.equal(at, b.args.length);
  }
});
