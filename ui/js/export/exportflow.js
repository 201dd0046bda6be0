// The flow control of an export, apart from the page: waiting for an
// encoder's queue (with the stall rule), a deadline on a promise, the
// read-ahead of source-frame sets, which closes every bitmap it fetched and
// nobody used, and the pace the sound keeps with the pictures.

/** A failure that makes the MP4 export start over once with the software encoder. */
export class Stall extends Error {}

const realClock = {
  now: () => performance.now(),
  sleep: (ms) => new Promise((r) => setTimeout(r, ms)),
};

/** `promise`, or a failure with `text` once `ms` have passed. */
export async function withTimeout(promise, ms, text) {
  let timer;
  try {
    return await Promise.race([promise, new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(text)), ms); })]);
  } finally {
    clearTimeout(timer);
  }
}

/**
 * Waits until the encoder's queue holds at most `limit` items, looking every
 * 3 ms. Fails with "cancelled" once `run.shouldCancel()` answers true, with the
 * error the encoder reported (`run.error`), when the encoder closed ("The
 * {word} encoder closed unexpectedly."), and, as a Stall, when the queue has
 * not shrunk below its lowest size for `stallMs` ("The {word} encoder stopped
 * responding.").
 */
export async function drainQueue(enc, limit, word, run, stallMs = 20000, clock = realClock) {
  let lowest = enc.encodeQueueSize;
  let since = clock.now();
  while (enc.encodeQueueSize > limit) {
    if (run.shouldCancel()) throw new Error('cancelled');
    if (run.error) throw run.error;
    if (enc.state === 'closed') throw new Error(`The ${word} encoder closed unexpectedly.`);
    if (enc.encodeQueueSize < lowest) {
      lowest = enc.encodeQueueSize;
      since = clock.now();
    } else if (clock.now() - since > stallMs) {
      throw new Stall(`The ${word} encoder stopped responding.`);
    }
    await clock.sleep(3);
  }
}

/** Closes the bitmaps of a frame set ({screen, camera, screen2, camera2}). */
export function closeSet(set) {
  if (!set) return;
  for (const k of ['screen', 'camera', 'screen2', 'camera2']) if (set[k]) set[k].close();
}

/**
 * Frame sets fetched ahead of the frame being painted, in frame order, at
 * most `size` at a time. `fetchSet(i)` answers a promise of frame i's set.
 */
export class ReadAhead {
  constructor(fetchSet, count, size = 12) {
    this.fetchSet = fetchSet;
    this.count = count;
    this.size = size;
    this.queue = []; // {i, promise, set}
  }

  /** Appends frames after the last queued one (from `from` when empty) until the queue is full. */
  fill(from) {
    let next = this.queue.length ? this.queue[this.queue.length - 1].i + 1 : from;
    while (this.queue.length < this.size && next < this.count) {
      const entry = { i: next++, set: null };
      entry.promise = this.fetchSet(entry.i).then((set) => {
        if (entry.dropped) closeSet(set);
        else entry.set = set;
        return set;
      });
      entry.promise.catch(() => {});
      this.queue.push(entry);
    }
  }

  /**
   * Takes the head of the queue (filling it from `i` when empty); answers its
   * set within `ms`, else fails with `text` (the set is closed if it comes later).
   */
  async take(i, ms, text) {
    if (!this.queue.length) this.fill(i);
    const head = this.queue.shift();
    try {
      return await withTimeout(head.promise, ms, text);
    } catch (e) {
      head.dropped = true;
      throw e;
    }
  }

  /** Forgets every queued set, closing its bitmaps now or when they arrive. */
  drop() {
    for (const entry of this.queue) {
      entry.dropped = true;
      if (entry.set) closeSet(entry.set);
    }
    this.queue.length = 0;
  }
}

/**
 * How far the pictures have come, for work that keeps pace with them (the
 * sound): `reach(ms)` as each picture is handed to the encoder, `until(ms)`
 * resolves once the pictures have reached output time `ms`, and `release()`
 * (all pictures made, or the export stopped) lets every wait through.
 */
export class Pace {
  constructor() {
    this.at = -Infinity;
    this.waits = []; // [ms, resolve]
  }

  reach(ms) {
    if (ms <= this.at) return;
    this.at = ms;
    if (!this.waits.length) return;
    const due = this.waits.filter(([want]) => want <= ms);
    if (!due.length) return;
    this.waits = this.waits.filter(([want]) => want > ms);
    for (const [, resolve] of due) resolve();
  }

  release() {
    this.reach(Infinity);
  }

  until(ms) {
    if (ms <= this.at) return Promise.resolve();
    return new Promise((resolve) => { this.waits.push([ms, resolve]); });
  }
}
