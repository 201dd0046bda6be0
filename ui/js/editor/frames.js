// Frame strips: a cache of decoded preview-proxy frames of one recording kind,
// fetched from the frame scheme around the playhead.
import { KV_BASE } from '../bridge.js';

/** Frames kept per strip after each arrival (3 s at the proxy's 30 fps). */
export const KEEP = 90;
/** Fetches in flight per strip. */
export const MAX_INFLIGHT = 12;
/** Frames asked for ahead of the playhead while playing. */
export const AHEAD = 12;
/** How far (frames) `peek` looks for a stand-in when a frame is not cached. */
export const NEAR = 20;

/** Fetches a JPEG from the frame scheme and decodes it; rejects on anything but a picture. */
export async function loadBitmap(url) {
  const r = await fetch(url);
  if (!r.ok) throw new Error(`frame answer ${r.status}`);
  const blob = await r.blob();
  return createImageBitmap(blob, { premultiplyAlpha: 'none', colorSpaceConversion: 'none' });
}

const free = (bitmap) => {
  if (bitmap && typeof bitmap.close === 'function') bitmap.close();
};

export class Strip {
  /**
   * @param {'screen'|'camera'} kind
   * @param {{n: number, fps: number}} meta  the proxy stream (from ensure_proxy)
   * @param {string} dir  the project folder
   * @param {(url: string) => Promise<any>} load  fetches and decodes one frame
   */
  constructor(kind, meta, dir, load = loadBitmap) {
    this.kind = kind;
    this.n = meta.n;
    this.fps = meta.fps;
    this.dir = encodeURIComponent(dir);
    /** @type {Map<number, any>} frame index → bitmap, in insertion order */
    this.cache = new Map();
    /** @type {Set<number>} */
    this.pending = new Set();
    this.center = 0;
    this.onArrive = () => {};
    this.load = load;
  }

  /** The frame index at a source time (ms). */
  index(ms) {
    return Math.min(this.n - 1, Math.max(0, Math.round((ms * this.fps) / 1000)));
  }

  /** Frame i, else the nearest cached frame within NEAR (earlier first), else null. */
  peek(i) {
    const hit = this.cache.get(i);
    if (hit) return hit;
    for (let d = 1; d <= NEAR; d++) {
      const a = this.cache.get(i - d);
      if (a) return a;
      const b = this.cache.get(i + d);
      if (b) return b;
    }
    return null;
  }

  /**
   * Asks for frame i and its neighbours: AHEAD frames in `direction` (≠ 0,
   * playing), else one each side once frame i is in (at rest the frame asked
   * for comes first; the next ask after it arrives fetches the neighbours).
   */
  want(i, direction) {
    this.center = i;
    this.fetch(i);
    if (direction) {
      for (let k = 1; k <= AHEAD; k++) this.fetch(i + direction * k);
    } else if (this.cache.has(i)) {
      this.fetch(i - 1);
      this.fetch(i + 1);
    }
  }

  url(i) {
    return `${KV_BASE}/frame/${this.kind}/${i}?d=${this.dir}`;
  }

  fetch(i) {
    if (!(i >= 0 && i < this.n) || this.cache.has(i) || this.pending.has(i)) return;
    if (this.pending.size >= MAX_INFLIGHT) return;
    this.pending.add(i);
    this.load(this.url(i)).then(
      (bitmap) => {
        this.pending.delete(i);
        if (!bitmap) return;
        this.cache.set(i, bitmap);
        this.trim();
        this.onArrive(i);
      },
      () => {
        this.pending.delete(i);
      },
    );
  }

  /** Frees the frames farthest from `center` (earlier-cached first among equals) until KEEP remain. */
  trim() {
    if (this.cache.size <= KEEP) return;
    const order = [...this.cache.keys()].map((i, at) => ({ i, at, d: Math.abs(i - this.center) }));
    order.sort((a, b) => b.d - a.d || a.at - b.at);
    for (let k = 0; this.cache.size > KEEP; k++) {
      free(this.cache.get(order[k].i));
      this.cache.delete(order[k].i);
    }
  }
}
