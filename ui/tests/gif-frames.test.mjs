// GIF frames encoded one by one (as the export's workers do) make, between the
// header and the trailer, the same file as gifenc given the frames in turn.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import gifencPkg from 'gifenc';
import { encodeGifFrame, GIF_HEADER, GIF_TRAILER } from '../js/export/gifframes.js';

const gifenc = { GIFEncoder: gifencPkg.GIFEncoder, quantize: gifencPkg.quantize, applyPalette: gifencPkg.applyPalette };

/** A W × H frame with a gradient moved by `k`, so that frames differ in pixels and palette. */
function frame(W, H, k) {
  const px = new Uint8ClampedArray(W * H * 4);
  for (let y = 0; y < H; y++) {
    for (let x = 0; x < W; x++) {
      const o = (y * W + x) * 4;
      px[o] = (x * 4 + k * 40) & 255;
      px[o + 1] = (y * 6 + k * 13) & 255;
      px[o + 2] = ((x ^ y) * 3 + k * 70) & 255;
      px[o + 3] = 255;
    }
  }
  return px;
}

const concat = (parts) => {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
};

test('frames encoded apart, put between the header and the trailer, are the file gifenc writes in one go', () => {
  const W = 61;
  const H = 35;
  const delays = [70, 60, 70, 60];
  const frames = delays.map((_, k) => frame(W, H, k));

  const whole = gifenc.GIFEncoder();
  frames.forEach((px, k) => {
    const palette = gifenc.quantize(px, 256, { format: 'rgb565' });
    whole.writeFrame(gifenc.applyPalette(px, palette, 'rgb565'), W, H, { palette, delay: delays[k], repeat: 0 });
  });
  whole.finish();

  // Encoded in another order, as parallel workers may finish them.
  const parts = new Array(frames.length);
  for (const k of [2, 0, 3, 1]) parts[k] = encodeGifFrame(gifenc, frames[k], W, H, { delay: delays[k], first: k === 0 });
  assert.deepEqual(concat([GIF_HEADER, ...parts, GIF_TRAILER]), whole.bytes());
  assert.notDeepEqual(parts[1], parts[3]);
});
