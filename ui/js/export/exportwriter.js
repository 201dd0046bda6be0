// Streams an export file to the native side while it is made, one call at a
// time in the order they were queued: pieces of a file the page builds (GIF,
// subtitles) go to export_write at their byte offset, at most 4 MiB a call;
// an MP4's encoded pictures go to the native muxer in batches (MuxBatcher).
// The page holds only what is not yet sent, so a long export runs in bounded
// memory. export_end makes the file appear under its name; export_abort drops
// it.
import { writeRanges } from './exportplan.js';

export class ExportWriter {
  /**
   * @param {(command: string, args?: any, options?: any) => Promise<any>} invoke
   * @param {string} path the target file
   */
  constructor(invoke, path) {
    this.invoke = invoke;
    this.path = path;
    this.queue = []; // [command, args, options, bytes] not yet sent
    this.sending = null; // the running send loop
    this.failure = null; // the first failed write's error text
    this.waiting = []; // resolvers of waits for the next finished call
    this.written = 0; // bytes written so far
    this.opened = false;
    this.closed = false;
  }

  /** Opens the target (export_begin); rejects with the command's error text. */
  async begin() {
    await this.invoke('export_begin', { path: this.path });
    this.opened = true;
  }

  /**
   * Queues `bytes` for position `position`. The writer keeps the array until it
   * is written: the caller must not change it afterwards.
   */
  write(bytes, position) {
    if (this.closed) throw new Error('The export file is already closed.');
    for (const [a, b] of writeRanges(bytes.length)) {
      this.call('export_write', bytes.subarray(a, b), { headers: { 'x-position': String(position + a) } }, b - a);
    }
  }

  /**
   * Queues a command after everything queued before it; `bytes` is what it
   * writes, for the progress of end(). Its failure fails the export.
   */
  call(command, args, options, bytes = 0) {
    if (this.closed) throw new Error('The export file is already closed.');
    if (this.failure !== null) return; // reported by the next check
    this.queue.push([command, args, options, bytes]);
    if (!this.sending) this.sending = this.send();
  }

  /** Calls queued or being sent. */
  get pending() {
    return this.queue.length + (this.inFlight ? 1 : 0);
  }

  async send() {
    try {
      while (this.queue.length && !this.failure) {
        const [command, args, options, bytes] = this.queue.shift();
        this.inFlight = true;
        try {
          await this.invoke(command, args, options);
          this.written += bytes;
        } catch (e) {
          this.failure = e;
          this.queue.length = 0;
        } finally {
          this.inFlight = false;
        }
        this.wake();
      }
    } finally {
      this.sending = null;
    }
  }

  /** Resolves every wait for the next finished call. */
  wake() {
    const waiting = this.waiting;
    this.waiting = [];
    for (const resolve of waiting) resolve();
  }

  /** Resolves once the next call has finished. */
  nextWritten() {
    return new Promise((resolve) => { this.waiting.push(resolve); });
  }

  /** Throws the first write failure, if any. */
  check() {
    if (this.failure !== null) throw this.failure;
  }

  /**
   * Waits until at most `limit` calls are pending; throws a write failure, or
   * "cancelled" once `shouldCancel` answers true.
   */
  async settle(limit = 0, shouldCancel = () => false) {
    for (;;) {
      this.check();
      if (this.pending <= limit) return;
      if (shouldCancel()) throw new Error('cancelled');
      await this.nextWritten();
    }
  }

  /**
   * Writes what is queued and finishes the file (export_end), calling
   * `progress(f)` with the fraction of those last bytes written.
   */
  async end(progress = () => {}) {
    const last = this.queue.reduce((n, item) => n + item[3], 0);
    const from = this.written;
    for (;;) {
      this.check();
      if (this.pending === 0) break;
      await this.nextWritten();
      if (last > 0) progress(Math.min(1, (this.written - from) / last));
    }
    this.closed = true;
    await this.invoke('export_end', {});
    progress(1);
  }

  /** Drops the file: the native side removes what was written. Never throws. */
  async abort() {
    this.closed = true;
    this.queue.length = 0;
    if (this.sending) await this.sending.catch(() => {});
    if (!this.opened) return;
    try {
      await this.invoke('export_abort', {});
    } catch (e) {
      /* the native side drops it with the window at the latest */
    }
  }
}

/**
 * Gathers an MP4's encoded pictures into batches for export_video_write (a
 * batch ends at `maxBytes` or `maxSamples`), queued on the writer in order.
 */
export class MuxBatcher {
  constructor(writer, maxBytes = 1 << 20, maxSamples = 60) {
    this.writer = writer;
    this.maxBytes = maxBytes;
    this.maxSamples = maxSamples;
    this.parts = [];
    this.table = [];
    this.bytes = 0;
  }

  /** One picture: `bytes` (kept until sent), its time and duration in µs, key or not. */
  add(bytes, timestampUs, durationUs, key) {
    this.parts.push(bytes);
    this.table.push(`${bytes.length} ${Math.round(timestampUs)} ${Math.round(durationUs)} ${key ? 'k' : 'd'}`);
    this.bytes += bytes.length;
    if (this.bytes >= this.maxBytes || this.parts.length >= this.maxSamples) this.flush();
  }

  /** Queues what is gathered. */
  flush() {
    if (!this.parts.length) return;
    const body = new Uint8Array(this.bytes);
    let at = 0;
    for (const p of this.parts) {
      body.set(p, at);
      at += p.length;
    }
    this.writer.call('export_video_write', body, { headers: { 'x-samples': this.table.join(';') } }, body.length);
    this.parts = [];
    this.table = [];
    this.bytes = 0;
  }
}
