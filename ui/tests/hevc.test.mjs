// HEVC for MP4 from Annex B access units, checked against the ffmpeg tool: a
// small x265 stream in the shape WebKitGTK's encoder hands out (access unit
// delimiters, parameter sets repeated at each key frame), its hvcC beside the
// one ffmpeg writes, and an MP4 muxed from it that ffmpeg decodes whole.
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Muxer, ArrayBufferTarget } from 'mp4-muxer';
import { splitAnnexB, nalType, isAnnexB, toLengthPrefixed, buildHvcC, parseSps } from '../js/export/hevc.js';

const FRAMES = 20;
let stream; // Annex B bytes
let ffmpegHvcC; // the hvcC box body ffmpeg writes for the same stream
let folder;

function ffmpeg(args) {
  execFileSync('ffmpeg', ['-nostdin', '-v', 'error', '-y', ...args], { stdio: ['ignore', 'ignore', 'pipe'] });
}

function boxBody(file, type) {
  const d = readFileSync(file);
  const i = d.indexOf(Buffer.from(type));
  return new Uint8Array(d.subarray(i + 4, i - 4 + d.readUInt32BE(i - 4)));
}

before(() => {
  folder = mkdtempSync(join(tmpdir(), 'kv-hevc-'));
  ffmpeg(['-f', 'lavfi', '-i', `testsrc2=s=318x240:r=30:d=${FRAMES / 30}`, '-c:v', 'libx265', '-pix_fmt', 'yuv420p',
    '-x265-params', 'log-level=error:keyint=8:bframes=0:aud=1:repeat-headers=1', '-f', 'hevc', join(folder, 'in.hevc')]);
  stream = new Uint8Array(readFileSync(join(folder, 'in.hevc')));
  ffmpeg(['-i', join(folder, 'in.hevc'), '-c', 'copy', join(folder, 'ffmpeg.mp4')]);
  ffmpegHvcC = boxBody(join(folder, 'ffmpeg.mp4'), 'hvcC');
});

/** The stream cut into access units at each delimiter (NAL type 35). */
function accessUnits() {
  const units = [];
  for (const nal of splitAnnexB(stream)) {
    if (nalType(nal) === 35 || !units.length) units.push([]);
    units[units.length - 1].push(nal);
  }
  return units;
}

test('Annex B splits into NAL units with 3- and 4-byte start codes and trailing zeros dropped', () => {
  const bytes = Uint8Array.from([0, 0, 0, 1, 0x46, 1, 0x50, 0, 0, 1, 0x40, 1, 0xaa, 0, 0, 0, 0, 1, 0x02, 1, 0xbb]);
  assert.ok(isAnnexB(bytes));
  assert.deepEqual(splitAnnexB(bytes).map((n) => [...n]), [[0x46, 1, 0x50], [0x40, 1, 0xaa], [0x02, 1, 0xbb]]);
  assert.deepEqual(splitAnnexB(bytes).map(nalType), [35, 32, 1]);
  assert.equal(isAnnexB(Uint8Array.from([0, 0, 0, 9, 0x26, 1])), false); // length-prefixed
  // Samples keep everything but the parameter sets, each behind its length.
  const sample = toLengthPrefixed(splitAnnexB(bytes));
  assert.deepEqual([...sample], [0, 0, 0, 3, 0x46, 1, 0x50, 0, 0, 0, 3, 0x02, 1, 0xbb]);
});

test('the hvcC built from a key frame matches the one ffmpeg writes', () => {
  const first = accessUnits()[0];
  assert.deepEqual(first.slice(0, 4).map(nalType), [35, 32, 33, 34]);
  const sps = parseSps(first.find((n) => nalType(n) === 33));
  assert.equal(sps.width, 320); // coded width; the conformance window crops it to 318
  assert.equal(sps.height, 240);
  assert.equal(sps.profileIdc, 1); // Main
  const ours = buildHvcC(first);
  assert.equal(ours.length, ffmpegHvcC.length);
  // Identical but for array_completeness, which "hvc1" wants set and ffmpeg leaves clear.
  const arrays = (h) => {
    const out = [];
    for (let p = 23, k = 0; k < h[22]; k++) {
      const n = (h[p + 1] << 8) | h[p + 2];
      const nals = [];
      let q = p + 3;
      for (let j = 0; j < n; j++) {
        const len = (h[q] << 8) | h[q + 1];
        nals.push([...h.subarray(q + 2, q + 2 + len)]);
        q += 2 + len;
      }
      out.push({ type: h[p] & 0x3f, complete: h[p] >> 7, nals });
      p = q;
    }
    return out;
  };
  assert.deepEqual([...ours.subarray(0, 23)], [...ffmpegHvcC.subarray(0, 23)]);
  assert.deepEqual(arrays(ours).map((a) => ({ ...a, complete: 0 })), arrays(ffmpegHvcC));
  assert.deepEqual(arrays(ours).map((a) => a.complete), [1, 1, 1]);
  assert.equal(buildHvcC(first.filter((n) => nalType(n) !== 34)), null); // no PPS: nothing to build
});

test('an MP4 muxed from the access units decodes whole', () => {
  const units = accessUnits();
  assert.equal(units.length, FRAMES);
  const muxer = new Muxer({ target: new ArrayBufferTarget(), video: { codec: 'hevc', width: 318, height: 240, frameRate: 30 }, fastStart: 'in-memory' });
  units.forEach((nals, i) => {
    const key = nals.some((n) => nalType(n) === 19 || nalType(n) === 20 || nalType(n) === 21);
    const meta = i === 0 ? { decoderConfig: { codec: 'hvc1.1.6.L93.B0', description: buildHvcC(nals) } } : undefined;
    muxer.addVideoChunkRaw(toLengthPrefixed(nals), key ? 'key' : 'delta', Math.round((i * 1e6) / 30), 33333, meta);
  });
  muxer.finalize();
  const file = join(folder, 'ours.mp4');
  writeFileSync(file, new Uint8Array(muxer.target.buffer));
  const out = execFileSync('ffmpeg', ['-nostdin', '-v', 'error', '-i', file, '-f', 'framemd5', '-'], { encoding: 'utf8' });
  const ref = execFileSync('ffmpeg', ['-nostdin', '-v', 'error', '-i', join(folder, 'in.hevc'), '-f', 'framemd5', '-'], { encoding: 'utf8' });
  const hashes = (t) => t.split('\n').filter((l) => l && !l.startsWith('#')).map((l) => l.split(',').pop().trim());
  assert.equal(hashes(out).length, FRAMES);
  assert.deepEqual(hashes(out), hashes(ref));
});
