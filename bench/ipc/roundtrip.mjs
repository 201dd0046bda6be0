// Page-call figures in the real app under Xvfb:
//  - round trip of a trivial command (cancel_compress) from a page;
//  - throughput of 4 MiB raw-body calls (export_write into a temp file),
// beside memcpy of the same bytes as the physical reference.
// usage: KV_APP=build/app/kestrelvane xvfb-run -a node bench/ipc/roundtrip.mjs
import { execFileSync } from 'node:child_process';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Driver, makeHome, waitFor } from '../../ui/tests/e2e/webdriver.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const home = makeHome('kv-bench-');
const driver = await Driver.start(home.env);
try {
  const s = await driver.session();
  await waitFor(async () => (await s.url()).endsWith('/recorder.html'), 10000, 'recorder');
  const trips = await s.run(async () => {
    const inv = window.__KV__.core.invoke;
    for (let i = 0; i < 200; i++) await inv('cancel_compress');
    const times = [];
    for (let i = 0; i < 2000; i++) {
      const t = performance.now();
      await inv('cancel_compress');
      times.push(performance.now() - t);
    }
    times.sort((a, b) => a - b);
    return { median: times[1000], p95: times[1900], mean: times.reduce((a, b) => a + b) / times.length };
  });
  const out = join(home.dir, 'bench.bin');
  await s.invoke('export_begin', { path: out });
  const mbps = await s.run(async () => {
    const inv = window.__KV__.core.invoke;
    const bytes = new Uint8Array(4 << 20);
    for (let i = 0; i < bytes.length; i += 4096) bytes[i] = i & 255;
    const rounds = 64;
    const t = performance.now();
    for (let i = 0; i < rounds; i++)
      await inv('export_write', bytes, { headers: { 'x-position': String((i % 8) * bytes.length) } });
    return (rounds * 4) / ((performance.now() - t) / 1000);
  });
  await s.invoke('export_end');
  await s.close();
  const bin = join(home.dir, 'memcpy_ref');
  execFileSync('g++', ['-O2', '-o', bin, join(here, 'memcpy_ref.cpp')]);
  const memcpy = Number(execFileSync(bin).toString());
  console.log(`trivial command round trip: median ${(trips.median * 1000).toFixed(0)} us, ` +
    `p95 ${(trips.p95 * 1000).toFixed(0)} us, mean ${(trips.mean * 1000).toFixed(0)} us`);
  console.log(`4 MiB raw-body calls: ${mbps.toFixed(0)} MB/s (memcpy reference ${memcpy.toFixed(0)} MB/s, ` +
    `ratio ${(memcpy / mbps).toFixed(1)}x)`);
} finally {
  driver.stop();
}
