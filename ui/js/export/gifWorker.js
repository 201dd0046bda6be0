// GIF worker: encodes one frame per message, off the page's thread.
// {id, rgba (ArrayBuffer, transferred), W, H, delay, first} → {id, bytes}
// (transferred) or {id, error} with the failure's text form.
import { GIFEncoder, quantize, applyPalette } from '../../vendor/gifenc.esm.js';
import { encodeGifFrame } from './gifframes.js';

const gifenc = { GIFEncoder, quantize, applyPalette };

self.onmessage = (e) => {
  const { id, rgba, W, H, delay, first } = e.data;
  try {
    const bytes = encodeGifFrame(gifenc, new Uint8ClampedArray(rgba), W, H, { delay, first });
    self.postMessage({ id, bytes }, [bytes.buffer]);
  } catch (err) {
    self.postMessage({ id, error: String(err) });
  }
};
