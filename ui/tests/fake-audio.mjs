// Stand-ins for the Web Audio objects the sound modules use. Gain parameters
// record their automation and can be evaluated at any time, following the
// Web Audio rules for event order and linear ramps.

export class FakeParam {
  constructor(value = 1) {
    this.initial = value;
    this._value = value;
    this.events = []; // {type: 'set' | 'ramp', v, t}, in time order
  }

  get value() {
    return this._value;
  }

  set value(v) {
    if (!Number.isFinite(v)) throw new TypeError(`non-finite AudioParam value ${v}`);
    this._value = v;
    this.initial = v;
  }

  insert(type, v, t) {
    if (!Number.isFinite(v) || !Number.isFinite(t) || t < 0) throw new TypeError(`bad automation ${type} ${v} @ ${t}`);
    const same = this.events.findIndex((e) => e.t === t && e.type === type);
    if (same >= 0) {
      this.events[same] = { type, v, t };
      return this;
    }
    let i = this.events.length;
    while (i > 0 && this.events[i - 1].t > t) i--;
    this.events.splice(i, 0, { type, v, t });
    return this;
  }

  setValueAtTime(v, t) {
    return this.insert('set', v, t);
  }

  linearRampToValueAtTime(v, t) {
    return this.insert('ramp', v, t);
  }

  cancelScheduledValues(t) {
    this.events = this.events.filter((e) => e.t < t);
    return this;
  }

  /** The parameter's value at context time t. */
  valueAt(t) {
    let v = this.initial;
    let at = 0;
    for (const e of this.events) {
      if (e.t <= t) {
        v = e.v;
        at = e.t;
        continue;
      }
      if (e.type === 'ramp') return v + ((e.v - v) * (t - at)) / (e.t - at);
      return v;
    }
    return v;
  }
}

class FakeNode {
  constructor(ctx) {
    this.context = ctx;
    this.outputs = [];
  }

  connect(dest) {
    this.outputs.push(dest);
    return dest;
  }

  disconnect() {
    if (this.outputs.length) this.lastOutputs = this.outputs;
    this.outputs = [];
  }

  /** Where the node is connected, or was before it was disconnected. */
  get wiredTo() {
    return this.outputs.length ? this.outputs : this.lastOutputs || [];
  }
}

export class FakeGain extends FakeNode {
  constructor(ctx) {
    super(ctx);
    this.gain = new FakeParam(1);
  }
}

export class FakeSource extends FakeNode {
  constructor(ctx) {
    super(ctx);
    this.buffer = null;
    this.playbackRate = new FakeParam(1);
    this.started = null; // {when, offset, duration}
    this.stopped = false;
    this.ended = false;
    this.onended = null;
    ctx.sources.push(this);
  }

  start(when = 0, offset = 0, duration) {
    if (this.started) throw new Error('start called twice');
    this.started = { when, offset, duration };
  }

  stop() {
    this.stopped = true;
  }

  /** The context time at which the source has played its part of the buffer. */
  get endsAt() {
    const { when, offset, duration } = this.started;
    const part = duration === undefined ? this.buffer.duration - offset : Math.min(duration, this.buffer.duration - offset);
    return Math.max(when, 0) + part / this.playbackRate.value;
  }
}

export class FakeBuffer {
  constructor(channels, sampleRate) {
    this.channels = channels.map((c) => Float32Array.from(c));
    this.sampleRate = sampleRate;
    this.length = this.channels[0] ? this.channels[0].length : 0;
    this.numberOfChannels = this.channels.length;
    this.duration = this.length / sampleRate;
  }

  getChannelData(c) {
    return this.channels[c];
  }

  copyToChannel(source, c, at = 0) {
    this.channels[c].set(source, at);
  }
}

export class FakeContext {
  constructor({ sampleRate = 48000, decode } = {}) {
    this.sampleRate = sampleRate;
    this.currentTime = 0;
    this.state = 'running';
    this.destination = new FakeNode(this);
    this.sources = [];
    this.decodes = 0;
    this.decode = decode || (() => new FakeBuffer([new Float32Array(4800)], 48000));
  }

  createGain() {
    return new FakeGain(this);
  }

  createBufferSource() {
    return new FakeSource(this);
  }

  createBuffer(channels, length, sampleRate) {
    this.created = (this.created || 0) + 1;
    return new FakeBuffer(Array.from({ length: channels }, () => new Float32Array(length)), sampleRate);
  }

  createDynamicsCompressor() {
    const n = new FakeNode(this);
    for (const k of ['threshold', 'knee', 'ratio', 'attack', 'release']) n[k] = new FakeParam(0);
    return n;
  }

  async decodeAudioData(bytes) {
    this.decodes++;
    return this.decode(bytes);
  }

  async resume() {
    this.state = 'running';
  }

  /** Sources that were started and have neither been stopped nor ended. */
  playing() {
    return this.sources.filter((s) => s.started && !s.stopped && !s.ended);
  }

  /** Moves the clock on to `t`; the sources that have played out by then end, in order. */
  advance(t) {
    this.currentTime = t;
    const done = this.playing().filter((s) => s.endsAt <= t).sort((a, b) => a.endsAt - b.endsAt);
    for (const s of done) {
      s.ended = true;
      if (s.onended) s.onended();
    }
  }
}

/** A sine tone (or silence with amp 0) of `ms` milliseconds as channel data. */
export function tone(ms, rate, amp, hz = 220) {
  const n = Math.round((ms / 1000) * rate);
  const x = new Float32Array(n);
  for (let i = 0; i < n; i++) x[i] = amp * Math.sin((2 * Math.PI * hz * i) / rate);
  return x;
}

/** Joins channel-data pieces into one. */
export function concat(...parts) {
  const out = new Float32Array(parts.reduce((a, p) => a + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}
