// A small W3C WebDriver client over fetch, for driving the app through
// WebKitWebDriver (package webkit2gtk-driver) under Xvfb.
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import net from 'node:net';

const APP = process.env.KV_APP;

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
    srv.on('error', reject);
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function withTimeout(promise, ms, what) {
  let timer;
  const t = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`timed out: ${what}`)), ms);
  });
  try {
    return await Promise.race([promise, t]);
  } finally {
    clearTimeout(timer);
  }
}

/** A fresh home for one app run: HOME, APPDATA, USERPROFILE and XDG folders. */
export function makeHome(prefix = 'kv-e2e-') {
  const home = mkdtempSync(join(tmpdir(), prefix));
  for (const d of ['appdata', 'config', 'data', 'cache']) mkdirSync(join(home, d), { recursive: true });
  return {
    dir: home,
    env: {
      HOME: home,
      USERPROFILE: home,
      APPDATA: join(home, 'appdata'),
      XDG_CONFIG_HOME: join(home, 'config'),
      XDG_DATA_HOME: join(home, 'data'),
      XDG_CACHE_HOME: join(home, 'cache'),
    },
  };
}

export class Driver {
  static async start(env = {}) {
    const port = await freePort();
    const proc = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
      detached: true,
      stdio: ['ignore', 'ignore', process.env.KV_E2E_VERBOSE ? 'inherit' : 'ignore'],
      env: { ...process.env, ...env },
    });
    const d = new Driver(port, proc);
    for (let i = 0; i < 100; i++) {
      try {
        const r = await fetch(`${d.base}/status`);
        const j = await r.json();
        if (j.value && j.value.ready) return d;
      } catch (e) {
        /* not up yet */
      }
      await sleep(50);
    }
    d.stop();
    throw new Error('WebKitWebDriver did not start');
  }

  constructor(port, proc) {
    this.port = port;
    this.proc = proc;
    this.base = `http://127.0.0.1:${port}`;
  }

  async session(args = []) {
    const caps = {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: APP, args: ['--automation', ...args] } } },
    };
    const r = await withTimeout(
      fetch(`${this.base}/session`, { method: 'POST', body: JSON.stringify(caps) }),
      30000,
      'new session',
    );
    const j = await r.json();
    if (!j.value || !j.value.sessionId) throw new Error('no session: ' + JSON.stringify(j));
    const s = new Session(this, j.value.sessionId);
    await s.call('POST', '/timeouts', { script: 60000 });
    return s;
  }

  stop() {
    try {
      process.kill(-this.proc.pid, 'SIGTERM');
    } catch (e) {
      /* already gone */
    }
  }
}

export class Session {
  constructor(driver, id) {
    this.driver = driver;
    this.id = id;
  }

  async call(method, path, body) {
    const r = await withTimeout(
      fetch(`${this.driver.base}/session/${this.id}${path}`, {
        method,
        headers: body ? { 'Content-Type': 'application/json' } : undefined,
        body: body ? JSON.stringify(body) : undefined,
      }),
      90000,
      `${method} ${path}`,
    );
    const j = await r.json();
    if (j.value && j.value.error) throw new Error(`${j.value.error}: ${j.value.message}`);
    return j.value;
  }

  /** Runs `fn` (a function or source text of a function body) in the page; awaits promises. */
  async run(fn, ...args) {
    const body = typeof fn === 'function' ? `return (${fn.toString()}).apply(null, arguments);` : fn;
    const script = `const done = arguments[arguments.length - 1];
      const args = Array.prototype.slice.call(arguments, 0, -1);
      Promise.resolve().then(() => (function () { ${body} }).apply(null, args))
        .then((v) => done({ ok: true, v: v === undefined ? null : v }),
              (e) => done({ ok: false, e: typeof e === 'string' ? e : String((e && e.message) || e) }));`;
    const r = await this.call('POST', '/execute/async', { script, args });
    if (!r.ok) throw new PageError(r.e);
    return r.v;
  }

  /** invoke() in the page: resolves with the answer, rejects with PageError(text). */
  invoke(command, args, options) {
    return this.run(
      (c, a, o) => window.__KV__.core.invoke(c, a === null ? undefined : a, o === null ? undefined : o),
      command,
      args === undefined ? null : args,
      options === undefined ? null : options,
    );
  }

  /**
   * A PNG (base64) of the current view. A view drawn without accelerated
   * compositing answers only once it paints again, and a still page does not:
   * while the picture is pending, the page's outline is toggled between two
   * invisible values (and put back afterwards) so that it paints.
   */
  async screenshot() {
    let done = false;
    const shot = this.call('GET', '/screenshot').finally(() => { done = true; });
    const nudge = (restore) => this.run((r) => {
      const st = document.documentElement.style;
      if (!('__kvOutline' in window)) window.__kvOutline = st.outline;
      if (r) {
        st.outline = window.__kvOutline;
        delete window.__kvOutline;
      } else {
        st.outline = st.outline === '1px solid transparent' ? '2px solid transparent' : '1px solid transparent';
      }
    }, restore).catch(() => {});
    let nudged = false;
    while (!done) {
      await Promise.race([shot.catch(() => {}), sleep(200)]);
      if (!done) {
        nudged = true;
        await nudge(false);
      }
    }
    if (nudged) await nudge(true);
    return shot;
  }

  url() { return this.call('GET', '/url'); }
  navigate(url) { return this.call('POST', '/url', { url }); }
  refresh() { return this.call('POST', '/refresh', {}); }
  handles() { return this.call('GET', '/window/handles'); }
  handle() { return this.call('GET', '/window'); }
  switchTo(handle) { return this.call('POST', '/window', { handle }); }
  newWindow() { return this.call('POST', '/window/new', {}); }

  /** Waits until a window handle other than `known` appears; switches to none. */
  async waitForNewHandle(known, timeoutMs = 15000) {
    const start = Date.now();
    while (Date.now() - start < timeoutMs) {
      const hs = await this.handles();
      const fresh = hs.filter((h) => !known.includes(h));
      if (fresh.length) return fresh[0];
      await sleep(100);
    }
    throw new Error('no new window appeared');
  }

  async close() {
    try {
      await this.call('DELETE', '');
    } catch (e) {
      /* the app may be gone already */
    }
  }
}

export class PageError extends Error {}

export async function waitFor(fn, timeoutMs = 10000, what = 'condition') {
  const start = Date.now();
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() - start > timeoutMs) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

export { sleep };
