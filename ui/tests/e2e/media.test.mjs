// The two media gaps of Debian's WebKitGTK that the shell closes: WebCodecs
// video encoding must not crash the web process, and MediaRecorder must give
// real video data.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Driver, makeHome, waitFor } from './webdriver.mjs';

let driver, s;

before(async () => {
  const home = makeHome();
  driver = await Driver.start(home.env);
  s = await driver.session();
  await waitFor(async () => (await s.url()).endsWith('/recorder.html'), 10000, 'recorder page');
});

after(async () => {
  if (s) await s.close();
  if (driver) driver.stop();
});

test('WebCodecs encodes H.264 in a page', async () => {
  const r = await s.run(async () => {
    const config = { codec: 'avc1.42E01E', width: 320, height: 240, bitrate: 500000, framerate: 30 };
    const support = await VideoEncoder.isConfigSupported(config);
    const chunks = [];
    const enc = new VideoEncoder({ output: (c) => chunks.push(c.byteLength), error: (e) => { throw e; } });
    enc.configure(config);
    const canvas = new OffscreenCanvas(320, 240);
    const g = canvas.getContext('2d');
    for (let i = 0; i < 10; i++) {
      g.fillStyle = `rgb(${i * 20},0,0)`;
      g.fillRect(0, 0, 320, 240);
      const frame = new VideoFrame(canvas, { timestamp: i * 33333 });
      enc.encode(frame, { keyFrame: i === 0 });
      frame.close();
    }
    await enc.flush();
    return { supported: support.supported, chunks: chunks.length, bytes: chunks.reduce((a, b) => a + b, 0) };
  });
  assert.equal(r.supported, true);
  assert.ok(r.chunks >= 10, JSON.stringify(r));
  assert.ok(r.bytes > 0);
});

test('MediaRecorder records video into non-empty MP4 chunks', async () => {
  const r = await s.run(async () => {
    const canvas = document.createElement('canvas');
    canvas.width = 320;
    canvas.height = 240;
    const g = canvas.getContext('2d');
    let n = 0;
    const timer = setInterval(() => { g.fillStyle = `hsl(${(n++ * 30) % 360},80%,50%)`; g.fillRect(0, 0, 320, 240); }, 33);
    const stream = canvas.captureStream(30);
    const rec = new MediaRecorder(stream, { mimeType: 'video/mp4' });
    const sizes = [];
    rec.ondataavailable = (e) => sizes.push(e.data.size);
    const stopped = new Promise((res) => { rec.onstop = res; });
    rec.start(500);
    await new Promise((res) => setTimeout(res, 1500));
    rec.stop();
    await stopped;
    clearInterval(timer);
    return sizes;
  });
  const total = r.reduce((a, b) => a + b, 0);
  assert.ok(total > 1000, `recorded ${total} bytes in ${r.length} chunks`);
});
