// Streams an export file to the native side while it is made: each piece goes
// to export_write at its byte offset, at most 4 MiB a call, one call at a time.
// The page holds only the pieces not yet written, so a long export runs in
// bounded memory. export_end makes the file appear under its name;
// export_abort drops it.
import { writeRanges } from './exportplan.js';

export class ExportWriter {
  /**
   * @param {(command: string, args?: any, options?: any) => Promise<any>} invoke
   * @param {string} path the target file
   */
  constructor(invoke, path) {
    this.invoke = invoke;
    this.path = path;
    this.queue = []; // [bytes, position] not yet sent
    this.sending = null; // the running send loop
    this.failure = null; // the first failed write's error text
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
    if (this.failure !== null) return; // reported by the next check
    for (const [a, b] of writeRanges(bytes.length)) this.queue.push([bytes.subarray(a, b), position + a]);
    if (!this.sending) this.sending = this.send();
  }

  /** Pieces queued or being written. */
  get pending() {
    return this.queue.length + (this.inFlight ? 1 : 0);
  }

  async send() {
    try {
      while (this.queue.length && !this.failure) {
        const [bytes, position] = this.queue.shift();
        this.inFlight = true;
        try {
          await this.invoke('export_write', bytes, { headers: { 'x-position': String(position) } });
          this.written += bytes.length;
        } catch (e) {
          this.failure = e;
          this.queue.length = 0;
        } finally {
          this.inFlight = false;
        }
        if (this.onWritten) this.onWritten();
      }
    } finally {
      this.sending = null;
    }
  }

  /** Throws the first write failure, if any. */
  check() {
    if (this.failure !== null) throw this.failure;
  }

  /**
   * Waits until at most `limit` pieces are pending; throws a write failure, or
   * "cancelled" once `shouldCancel` answers true.
   */
  async settle(limit = 0, shouldCancel = () => false) {
    for (;;) {
      this.check();
      if (this.pending <= limit) return;
      if (shouldCancel()) throw new Error('cancelled');
      await new Promise((resolve) => { this.onWritten = resolve; });
      this.onWritten = null;
    }
  }

  /**
   * Writes what is queued and finishes the file (export_end), calling
   * `progress(f)` with the fraction of those last bytes written.
   */
  async end(progress = () => {}) {
    const last = this.queue.reduce((n, [b]) => n + b.length, 0);
    const from = this.written;
    for (;;) {
      this.check();
      if (this.pending === 0) break;
      await new Promise((resolve) => { this.onWritten = resolve; });
      this.onWritten = null;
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
