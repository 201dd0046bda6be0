// Reading, writing and measuring the short 16-bit mono WAV files of the click
// and typing sounds (ui/sounds/). Used by scripts/make-sounds.mjs and the tests.

/** A 44-byte-header 16-bit PCM mono WAV of the given samples. */
export function encodeWav(samples, rate) {
  const data = samples.length * 2;
  const b = Buffer.alloc(44 + data);
  b.write('RIFF', 0, 'ascii');
  b.writeUInt32LE(36 + data, 4);
  b.write('WAVE', 8, 'ascii');
  b.write('fmt ', 12, 'ascii');
  b.writeUInt32LE(16, 16);
  b.writeUInt16LE(1, 20);
  b.writeUInt16LE(1, 22);
  b.writeUInt32LE(rate, 24);
  b.writeUInt32LE(rate * 2, 28);
  b.writeUInt16LE(2, 32);
  b.writeUInt16LE(16, 34);
  b.write('data', 36, 'ascii');
  b.writeUInt32LE(data, 40);
  for (let i = 0; i < samples.length; i++) b.writeInt16LE(samples[i], 44 + i * 2);
  return b;
}

/** The header fields and samples of such a file (no validation). */
export function decodeWav(b) {
  const n = Math.max(0, Math.floor((b.length - 44) / 2));
  const samples = new Int16Array(n);
  for (let i = 0; i < n; i++) samples[i] = b.readInt16LE(44 + i * 2);
  return {
    riff: b.toString('ascii', 0, 4),
    riffSize: b.readUInt32LE(4),
    wave: b.toString('ascii', 8, 12),
    fmt: b.toString('ascii', 12, 16),
    fmtSize: b.readUInt32LE(16),
    format: b.readUInt16LE(20),
    channels: b.readUInt16LE(22),
    rate: b.readUInt32LE(24),
    byteRate: b.readUInt32LE(28),
    blockAlign: b.readUInt16LE(32),
    bits: b.readUInt16LE(34),
    data: b.toString('ascii', 36, 40),
    dataSize: b.readUInt32LE(40),
    samples,
  };
}

function fft(re, im) {
  const n = re.length;
  for (let i = 1, j = 0; i < n; i++) {
    let bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) {
      [re[i], re[j]] = [re[j], re[i]];
      [im[i], im[j]] = [im[j], im[i]];
    }
  }
  for (let len = 2; len <= n; len <<= 1) {
    const ang = (-2 * Math.PI) / len;
    const wr = Math.cos(ang);
    const wi = Math.sin(ang);
    for (let i = 0; i < n; i += len) {
      let cr = 1;
      let ci = 0;
      for (let k = 0; k < len / 2; k++) {
        const a = i + k;
        const b = a + len / 2;
        const tr = re[b] * cr - im[b] * ci;
        const ti = re[b] * ci + im[b] * cr;
        re[b] = re[a] - tr;
        im[b] = im[a] - ti;
        re[a] += tr;
        im[a] += ti;
        const nr = cr * wr - ci * wi;
        ci = cr * wi + ci * wr;
        cr = nr;
      }
    }
  }
}

/** Magnitude spectrum of the whole signal, zero-padded to `size` points. */
function spectrum(x, size) {
  const re = new Float64Array(size);
  const im = new Float64Array(size);
  re.set(x.subarray(0, Math.min(x.length, size)));
  fft(re, im);
  const mag = new Float64Array(size / 2);
  for (let k = 0; k < size / 2; k++) mag[k] = Math.hypot(re[k], im[k]);
  return mag;
}

/**
 * The measured shape of a sound (samples as numbers in any scale):
 * - peakMs: centre of the loudest 5 ms window;
 * - fall20Ms, fall40Ms: time from the start after which the 5 ms RMS stays
 *   20 and 40 dB under its loudest value;
 * - onsetDb: level of the first millisecond against the loudest millisecond;
 * - centroidHz: magnitude-weighted mean frequency of the whole sound;
 * - partialHz: frequency of the strongest spectral peak.
 */
export function measure(samples, rate) {
  const x = Float64Array.from(samples);
  const win = Math.round(rate * 0.005);
  const hop = Math.round(rate * 0.001);
  const env = [];
  for (let s = 0; s + win <= x.length; s += hop) {
    let sum = 0;
    for (let i = s; i < s + win; i++) sum += x[i] * x[i];
    env.push(Math.sqrt(sum / win));
  }
  let top = 0;
  for (let i = 1; i < env.length; i++) if (env[i] > env[top]) top = i;
  const after = (db) => {
    const lim = env[top] * 10 ** (-db / 20);
    let last = top;
    for (let i = top; i < env.length; i++) if (env[i] >= lim) last = i;
    return ((last * hop + win) / rate) * 1000;
  };
  const rms = (from, n) => {
    let sum = 0;
    for (let i = from; i < from + n; i++) sum += x[i] * x[i];
    return Math.sqrt(sum / n);
  };
  let loudMs = 0;
  for (let s = 0; s + hop <= x.length; s += hop) loudMs = Math.max(loudMs, rms(s, hop));
  const size = 1 << 17;
  const mag = spectrum(x, size);
  const binHz = rate / size;
  let num = 0;
  let den = 0;
  let best = 1;
  for (let k = 1; k < mag.length; k++) {
    num += k * binHz * mag[k];
    den += mag[k];
    if (mag[k] > mag[best]) best = k;
  }
  return {
    peakMs: ((top * hop + win / 2) / rate) * 1000,
    fall20Ms: after(20),
    fall40Ms: after(40),
    onsetDb: 20 * Math.log10(rms(0, hop) / loudMs),
    centroidHz: num / den,
    partialHz: best * binHz,
  };
}
