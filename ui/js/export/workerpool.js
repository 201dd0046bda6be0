// A pool of workers that answer requests: each request goes to the next
// worker in turn as {id, ...message}, and its answer {id, [resultKey]} or
// {id, error} (the failure's text) settles it. An answer nobody waits for any
// more (the pool was ended meanwhile) goes to `onOrphan`, so that what it
// holds (a bitmap) can be let go. A worker that fails (its script cannot
// load, or it dies) fails every waiting request and every later one with
// `failText` and the engine's message.

export class WorkerPool {
  /**
   * @param {() => Worker} makeWorker
   * @param {number} size
   * @param {{resultKey: string, failText: string, onOrphan?: (data: any) => void}} options
   */
  constructor(makeWorker, size, { resultKey, failText, onOrphan = () => {} }) {
    this.waiting = new Map(); // id -> {resolve, reject}
    this.nextId = 1;
    this.turn = 0;
    this.failure = null;
    this.workers = [];
    for (let k = 0; k < size; k++) {
      const w = makeWorker();
      w.onmessage = (e) => {
        const req = this.waiting.get(e.data.id);
        if (!req) {
          onOrphan(e.data);
          return;
        }
        this.waiting.delete(e.data.id);
        if (e.data.error !== undefined) req.reject(new Error(e.data.error));
        else req.resolve(e.data[resultKey]);
      };
      w.onerror = (e) => this.fail(`${failText}: ${(e && e.message) || 'it could not start'}`);
      this.workers.push(w);
    }
  }

  get size() {
    return this.workers.length;
  }

  fail(text) {
    this.failure = text;
    for (const req of this.waiting.values()) req.reject(new Error(text));
    this.waiting.clear();
  }

  /** Sends `message` (handing over `transfer`) to the next worker; resolves with its answer. */
  request(message, transfer = []) {
    return new Promise((resolve, reject) => {
      if (this.failure) {
        reject(new Error(this.failure));
        return;
      }
      const id = this.nextId++;
      this.waiting.set(id, { resolve, reject });
      this.workers[this.turn++ % this.workers.length].postMessage({ id, ...message }, transfer);
    });
  }

  /** Ends the workers; requests still waiting never settle. */
  end() {
    for (const w of this.workers) w.terminate();
    this.workers = [];
    this.waiting.clear();
  }
}
