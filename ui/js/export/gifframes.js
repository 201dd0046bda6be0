// A GIF's frames, each encoded on its own: its palette, its indexed pixels and
// its LZW blocks depend only on that frame's pixels (and, for the first frame,
// on being first), so frames can be encoded in parallel and their bytes
// written one after another between the header and the trailer. The result
// is the file gifenc writes when it is given the frames in turn.
// The gifenc functions are passed in ({GIFEncoder, quantize, applyPalette}),
// so that this module runs wherever gifenc is loaded from.

/** "GIF89a": the file's first bytes. */
export const GIF_HEADER = Uint8Array.of(0x47, 0x49, 0x46, 0x38, 0x39, 0x61);
/** The file's last byte. */
export const GIF_TRAILER = Uint8Array.of(0x3b);

/**
 * The bytes of one frame (RGBA pixels, W × H): its own 256-colour palette
 * (RGB565 quantisation), shown for `delay` ms. The first frame also carries
 * the screen descriptor, the global palette and the endless-loop extension.
 */
export function encodeGifFrame(gifenc, rgba, W, H, { delay, first }) {
  const palette = gifenc.quantize(rgba, 256, { format: 'rgb565' });
  const index = gifenc.applyPalette(rgba, palette, 'rgb565');
  const gif = gifenc.GIFEncoder({ auto: false, initialCapacity: W * H });
  gif.writeFrame(index, W, H, { palette, delay, repeat: 0, first });
  return gif.bytes();
}
