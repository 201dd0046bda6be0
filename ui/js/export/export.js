// Export: renders an edited project to an MP4 (H.264 or HEVC, with its sound)
// or an animated GIF inside the editor page. Every output frame is painted by
// the compositor from full-resolution source frames, which eight workers fetch
// from the frame scheme and decode; MP4 frames go through the web view's
// video encoder, GIF frames through gifenc in workers of their own. The file
// is streamed to the native side as it is made (ExportWriter), so only what is
// not yet sent stays in memory. An MP4 is muxed on the native side: the page
// sends the encoded pictures and the mixed sound (encoded there to AAC), and
// the file's index is kept there and written into space reserved at the
// file's start from the known frame and packet counts, so the finished file is
// fast-start and the page holds nothing per sample.
import { invoke, KV_BASE } from '../bridge.js';
import { outputSize, contentRect, camAt, lerpCam, paintFrame } from '../compositor/render.js';
import { makeCanvas } from '../compositor/paint.js';
import {
  qualityBitrate, srcFrameUrl, wantWidth, frameTiming, frameTimeMs, motionOf, blurOffsets, codecCandidates,
  audioChunkBound, GIF_FPS, gifDelayMs, gifResolution,
} from './exportplan.js';
import { isAnnexB, splitAnnexB, buildHvcC, toLengthPrefixed } from './hevc.js';
import { prepareSound, folderSoundEnv } from './exportaudio.js';
import { ExportWriter, MuxBatcher } from './exportwriter.js';
import { GIF_HEADER, GIF_TRAILER } from './gifframes.js';
import { WorkerPool } from './workerpool.js';
import { Stall, withTimeout, drainQueue, closeSet, ReadAhead, Pace } from './exportflow.js';

export { qualityBitrate };

const POOL_SIZE = 8;
const READ_AHEAD = 16;
const VIDEO_QUEUE = 12;
const FRAME_WAIT_MS = 45000;
const VIDEO_FLUSH_MS = 120000;
const WRITE_BACKLOG = 2; // calls of at most 4 MiB (or one batch of pictures) waiting to be sent
// The engine lets go of a finished offline audio context (its graph and its
// rendered buffers, ~3 MB for a 10 s piece) only from a timer on this thread.
// Pieces mixed back to back never let that timer run, so a long mix kept every
// piece (1.1 GB more for 60 minutes). A pause after each piece lets it run:
// in an export, where each piece also waits for the pictures to reach its
// start, 40 ms kept a 60-minute mix flat and 10 ms did not. The pause alone is
// not enough: pieces mixed back to back with 50 ms between them still kept
// ~1.6 MB each (500 ms between them kept none), so it is the pictures' pace
// that spaces the pieces out far enough.
const AUDIO_RELEASE_PAUSE_MS = 50;

// ---- source frames through the worker pool ----------------------------------

let framePool = null; // made on the first request

/** Ends the source-frame workers; requests still waiting never settle. */
export function endPool() {
  if (framePool) framePool.end();
  framePool = null;
}

/** One source frame as an ImageBitmap; fails with the worker's error text. */
function srcFrame(dir, kind, tMs, quality, maxW) {
  if (!framePool) {
    framePool = new WorkerPool(() => new Worker(new URL('./exportWorker.js', import.meta.url)), POOL_SIZE, {
      resultKey: 'bmp',
      failText: 'The frame reader stopped',
      onOrphan: ({ bmp }) => bmp && bmp.close(), // nobody waits for it any more
    });
  }
  return framePool.request({ url: srcFrameUrl(KV_BASE, dir, kind, tMs, quality, maxW) });
}

// ---- helpers -------------------------------------------------------------------

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function log(msg) {
  invoke('dbg_log', { msg }).catch(() => {});
}

async function loadImage(src) {
  if (!src) return null;
  const img = new Image();
  img.src = src;
  await img.decode();
  return img;
}

/** The background picture and the watermark the style asks for (null where none or undecodable). */
async function loadStyleImages(project) {
  const cfg = project.config || {};
  const bg = cfg.styles && cfg.styles.background;
  const wm = cfg.watermark;
  const bgImage = bg && bg.kind === 'image' && bg.image ? await loadImage(bg.image).catch(() => null) : null;
  const watermarkImg = wm && wm.enabled && wm.image ? await loadImage(wm.image).catch(() => null) : null;
  return { bgImage, watermarkImg };
}

/** The first supported video encoder configuration for the wanted kind. */
export async function pickCodec(W, H, fps, bitrate, wanted, software) {
  for (const { codec, kind } of codecCandidates(wanted)) {
    const config = { codec, width: W, height: H, bitrate, framerate: fps };
    if (software) config.hardwareAcceleration = 'prefer-software';
    try {
      if ((await VideoEncoder.isConfigSupported(config)).supported) return { config, kind };
    } catch (e) {
      /* counts as unsupported */
    }
  }
  throw new Error('This system cannot encode video in the web view.');
}

// ---- MP4 -----------------------------------------------------------------------

const liveEncoders = new Set();

function closeLiveEncoders() {
  for (const e of liveEncoders) {
    try {
      if (e.state !== 'closed') e.close();
    } catch (err) {
      /* already gone */
    }
  }
  liveEncoders.clear();
}

/**
 * Exports an MP4. Options: {project, dir, path, resolution, fps, motionBlur,
 * codec ("avc" | "hevc"), quality, onProgress(f, text), shouldCancel()}.
 * A stalled encoder makes it start over once with the software encoder.
 */
export async function exportMp4(opts) {
  try {
    return await exportMp4Once(opts, false);
  } catch (e) {
    closeLiveEncoders();
    endPool();
    if (!(e instanceof Stall) || opts.shouldCancel()) throw e;
  }
  log('export: hardware encoder stalled, retrying with the software encoder');
  opts.onProgress(0, 'The hardware encoder stopped; trying the software encoder…');
  try {
    return await exportMp4Once(opts, true);
  } catch (e) {
    closeLiveEncoders();
    endPool();
    throw e;
  }
}

async function exportMp4Once(opts, software) {
  const { project, dir, path, resolution, onProgress, shouldCancel } = opts;
  const fps = opts.fps;
  const motionBlur = opts.motionBlur || 0;
  const codec = opts.codec || 'avc';
  const quality = opts.quality ?? 55;
  if (typeof VideoEncoder === 'undefined') throw new Error('WebCodecs is not available in this web view.');
  const { W, H } = outputSize(project, resolution);
  endPool();

  onProgress(0, 'Computing camera path…');
  const track = await invoke('compute_render_track', { dir, project, fps });
  const count = track.count;

  // Canvases kept in main memory: in this engine a video frame made from an
  // accelerated canvas waits for a read-back of its pixels, which costs
  // several times the encoding itself.
  const canvas = makeCanvas(W, H);
  const ctx = canvas.getContext('2d', { willReadFrequently: true });
  const blurCanvas = makeCanvas(W, H);
  const blurCtx = blurCanvas.getContext('2d', { willReadFrequently: true });
  const images = await loadStyleImages(project);

  const bitrate = qualityBitrate(W, H, fps, quality, codec === 'hevc');
  const choice = await pickCodec(W, H, fps, bitrate, software ? 'avc' : codec, software);

  onProgress(0.02, 'Preparing audio…');
  let sound = { mix: null, missing: [] };
  try {
    sound = await prepareSound(project, track.durationMs / 1000, track, folderSoundEnv(KV_BASE, dir, log, invoke));
  } catch (e) {
    log(`export: the sound could not be mixed (${e && e.message ? e.message : e}); the file has no sound`);
    sound.missing.push({ what: 'the sound', error: e && e.message ? e.message : String(e) });
  }
  const run = { error: null, shouldCancel, pace: new Pace() };
  let audio = null;
  const writer = new ExportWriter(invoke, path);
  let ahead = null;
  let current = null;
  let soundTask = null; // the sound's mixing and encoding, beside the pictures
  let muxStarted = () => {};
  const muxReady = new Promise((resolve) => { muxStarted = resolve; });
  try {
    await writer.begin();
    if (sound.mix) {
      const mix = sound.mix;
      // Opened before any frame is painted, so an encoder that cannot start
      // fails the export at once. The sound is mixed and encoded piece by
      // piece beside the pictures; the writer's abort drops the encoder.
      await invoke('export_sound_begin', { sampleRate: mix.sampleRate, channels: mix.numberOfChannels })
        .catch((e) => { throw new Error(`The sound encoder could not start: ${e}`); });
      audio = { bound: audioChunkBound(mix.frames) };
    }
    const batcher = new MuxBatcher(writer);
    // The native muxer starts with the first picture, whose decoder
    // configuration it needs; HEVC from this engine comes as Annex B without
    // one, so the first key frame's parameter sets become the hvcC.
    let muxing = false;
    const startMux = (description, decoderConfig) => {
      const colour = (decoderConfig && decoderConfig.colorSpace) || {};
      writer.call('export_mux_begin', {
        codec: choice.kind, width: W, height: H, fps, description: Array.from(description),
        samples: count, soundPackets: audio ? audio.bound : undefined,
        primaries: colour.primaries || undefined, transfer: colour.transfer || undefined,
        matrix: colour.matrix || undefined, fullRange: colour.fullRange ?? undefined,
      });
      muxing = true;
      muxStarted();
    };
    const addVideo = (chunk, meta) => {
      let bytes = new Uint8Array(chunk.byteLength);
      chunk.copyTo(bytes);
      const config = meta && meta.decoderConfig;
      if (choice.kind === 'hevc' && isAnnexB(bytes)) {
        const nals = splitAnnexB(bytes);
        if (!muxing) {
          const description = buildHvcC(nals);
          if (!description) throw new Error('The HEVC encoder gave no parameter sets.');
          startMux(description, config);
        }
        bytes = toLengthPrefixed(nals);
      } else if (!muxing) {
        if (!config || !config.description) throw new Error('The video encoder gave no decoder configuration.');
        const d = config.description;
        startMux(ArrayBuffer.isView(d) ? new Uint8Array(d.buffer, d.byteOffset, d.byteLength) : new Uint8Array(d), config);
      }
      batcher.add(bytes, chunk.timestamp, chunk.duration ?? Math.round(1e6 / fps), chunk.type === 'key');
    };
    const encoder = new VideoEncoder({
      output: (chunk, meta) => {
        try {
          addVideo(chunk, meta);
        } catch (e) {
          run.error = run.error || e;
        }
      },
      error: (e) => { run.error = run.error || e; },
    });
    encoder.configure(choice.config);
    liveEncoders.add(encoder);

    const rect = contentRect(project, W, H);
    const cropW = project.config.crop.width;
    const mediaW = project.media.width;
    const hasCamera = !!project.media.camera;
    const camOffset = project.media.cameraOffsetMs || 0;
    const fetchSet = async (i) => {
      const t = track.tSrc[i];
      const w = wantWidth(track, i, rect.w, cropW, mediaW);
      const set = { screen: await srcFrame(dir, 'screen', t, 92, w), camera: null, screen2: null, camera2: null };
      if (hasCamera) set.camera = await srcFrame(dir, 'camera', t + camOffset, 88, 0).catch(() => null);
      if (track.otherAlpha && track.otherAlpha[i] > 0.003) {
        const t2 = track.otherTSrc[i];
        set.screen2 = await srcFrame(dir, 'screen', t2, 88, w).catch(() => null);
        if (hasCamera) set.camera2 = await srcFrame(dir, 'camera', t2 + camOffset, 85, 0).catch(() => null);
      }
      return set;
    };
    ahead = new ReadAhead(fetchSet, count, READ_AHEAD);

    // The sound is mixed and encoded beside the pictures: each piece renders
    // on the engine's audio thread and is encoded on the native side, so the
    // page thread only hands the pieces over.
    if (audio) {
      soundTask = encodeAudio(sound.mix, run, writer, muxReady).catch((e) => { run.error = run.error || e; });
    }

    const src = { screen: null, camera: null, screen2: null, camera2: null, ...images, cache: {}, combos: track.combos || [] };
    const clicks = track.clicks || [];
    const stats = { wait: 0, paint: 0, encode: 0, n: 0 };
    const started = performance.now();

    for (let i = 0; i < count; i++) {
      if (shouldCancel()) {
        encoder.close();
        throw new Error('cancelled');
      }
      if (run.error) throw run.error;
      writer.check();
      const tOut = frameTimeMs(i, fps);
      closeSet(current);
      current = null;

      const t0 = performance.now();
      current = await ahead.take(i, FRAME_WAIT_MS, `Reading frame ${i + 1} from the recording took too long`);
      const t1 = performance.now();
      ahead.fill(i + 1);

      const cam = camAt(track, i);
      const prev = camAt(track, i - 1);
      const next = camAt(track, i + 1);
      Object.assign(src, current);
      const offsets = blurOffsets(motionOf(prev, next), motionBlur);
      if (offsets.length) {
        ctx.clearRect(0, 0, W, H);
        offsets.forEach((f, k) => {
          const c = f < 0 ? lerpCam(cam, prev, -f) : lerpCam(cam, next, f);
          paintFrame(blurCtx, W, H, project, c, tOut, clicks, src);
          ctx.globalAlpha = 1 / (k + 1);
          ctx.drawImage(blurCanvas, 0, 0);
        });
        ctx.globalAlpha = 1;
      } else {
        paintFrame(ctx, W, H, project, cam, tOut, clicks, src);
      }
      const t2 = performance.now();

      const timing = frameTiming(i, fps);
      const frame = new VideoFrame(canvas, { timestamp: timing.timestampUs, duration: timing.durationUs });
      encoder.encode(frame, { keyFrame: timing.keyFrame });
      frame.close();
      run.pace.reach(tOut);
      await drainQueue(encoder, VIDEO_QUEUE, 'video', run);
      await writer.settle(WRITE_BACKLOG, shouldCancel);
      const t3 = performance.now();

      stats.wait += t1 - t0;
      stats.paint += t2 - t1;
      stats.encode += t3 - t2;
      if (++stats.n === 120) {
        const avg = (v) => (v / stats.n).toFixed(1);
        log(`export 120 frames: wait ${avg(stats.wait)} ms, paint ${avg(stats.paint)} ms, encode ${avg(stats.encode)} ms per frame`);
        Object.assign(stats, { wait: 0, paint: 0, encode: 0, n: 0 });
      }
      if (i % 4 === 0) onProgress(0.05 + (0.85 * i) / count, `Rendering frame ${i + 1} of ${count}`);
    }
    closeSet(current);
    current = null;
    run.pace.release();

    await withTimeout(encoder.flush(), VIDEO_FLUSH_MS, 'Finishing the video took too long');
    encoder.close();
    liveEncoders.delete(encoder);
    batcher.flush();
    const secs = (performance.now() - started) / 1000;
    log(`export: ${count} frames in ${secs.toFixed(1)} s = ${(count / secs).toFixed(1)} fps`);
    if (run.error) throw run.error;

    if (soundTask) {
      onProgress(0.92, 'Encoding audio…');
      run.onSoundPiece = (f) => onProgress(0.92 + 0.03 * f, 'Encoding audio…');
      await soundTask;
      soundTask = null;
      if (run.error) throw run.error;
    }

    onProgress(0.95, 'Writing file…');
    await writer.end((f) => onProgress(0.95 + 0.05 * f, 'Writing file…'));
    endPool();
    onProgress(1, 'Done');
    return { missing: sound.missing };
  } catch (e) {
    closeSet(current);
    if (ahead) ahead.drop();
    // The sound stops at its next step, also when it still waits for the
    // muxer (a failure before the first picture was encoded).
    run.stopped = true;
    muxStarted();
    run.pace.release();
    if (soundTask) await soundTask;
    await writer.abort();
    throw e;
  }
}

/**
 * Mixes the sound piece by piece and hands each piece to the native side
 * (once the muxer has started, `muxReady`), which encodes it into the
 * export's file. Each piece waits until the pictures have reached its start
 * (`run.pace`), so the page holds one piece at a time whatever the take's
 * length, and the file has its sound beside the pictures of the same time
 * instead of all of it at the front. Ends early once `run.stopped` is set, and calls
 * `run.onSoundPiece(f)`, when set, after each piece.
 */
async function encodeAudio(mix, run, writer, muxReady) {
  const channels = mix.numberOfChannels;
  await muxReady;
  for (let k = 0; k < mix.chunks.length; k++) {
    await run.pace.until((mix.chunks[k].from / mix.sampleRate) * 1000);
    if (run.stopped || run.error) return;
    const piece = await mix.renderOrSilence(mix.chunks[k]);
    if (run.stopped) return;
    const n = piece[0].length;
    const planar = new Float32Array(n * channels); // channel 0, then channel 1; kept until sent
    for (let c = 0; c < channels; c++) planar.set(piece[c], c * n);
    writer.call('export_sound_write', new Uint8Array(planar.buffer), undefined, planar.byteLength);
    // One piece waits at most: the next is mixed while this one is encoded.
    await writer.settle(WRITE_BACKLOG + 1, () => run.stopped);
    await sleep(AUDIO_RELEASE_PAUSE_MS);
    if (run.onSoundPiece) run.onSoundPiece((k + 1) / mix.chunks.length);
  }
}

// ---- GIF -----------------------------------------------------------------------

let gifPool = null;

/** Workers that encode GIF frames: one per core but the page's own, 1 to 8. */
const gifWorkerCount = () => Math.max(1, Math.min(8, (navigator.hardwareConcurrency || 4) - 1));

function endGifPool() {
  if (gifPool) gifPool.end();
  gifPool = null;
}

/** Frame i's bytes (see gifframes.js), encoded by a worker; the pixels' buffer is handed over. */
function encodeGifFrameAt(i, rgba, W, H) {
  const bytes = gifPool.request({ rgba: rgba.buffer, W, H, delay: gifDelayMs(i), first: i === 0 }, [rgba.buffer]);
  bytes.catch(() => {}); // awaited in order; a failure after the export stopped is nobody's
  return bytes;
}

/**
 * Exports an animated GIF at 15 frames per second with a short side of at most
 * 540. Options: {project, dir, path, resolution, onProgress, shouldCancel}.
 * The page paints each frame; the workers quantise and compress them, several
 * at a time, and their bytes are written in frame order.
 */
export async function exportGif(opts) {
  const { project, dir, path, resolution, onProgress, shouldCancel } = opts;
  const { W, H } = outputSize(project, gifResolution(resolution));
  endPool();
  onProgress(0, 'Computing camera path…');
  const track = await invoke('compute_render_track', { dir, project, fps: GIF_FPS });
  const images = await loadStyleImages(project);
  const canvas = makeCanvas(W, H);
  const ctx = canvas.getContext('2d', { willReadFrequently: true });
  const count = track.count;
  const hasCamera = !!project.media.camera;
  const camOffset = project.media.cameraOffsetMs || 0;
  const src = { screen: null, camera: null, screen2: null, camera2: null, ...images, cache: {}, combos: track.combos || [] };
  const clicks = track.clicks || [];
  const fetchSet = async (i) => {
    const t = track.tSrc[i];
    const set = { screen: await srcFrame(dir, 'screen', t, 88, 0), camera: null };
    if (hasCamera) set.camera = await srcFrame(dir, 'camera', t + camOffset, 85, 0).catch(() => null);
    return set;
  };

  const writer = new ExportWriter(invoke, path);
  const ahead = new ReadAhead(fetchSet, count, READ_AHEAD);
  const encoding = []; // frames handed to the workers, oldest first
  let current = null;
  let written = 0;
  let done = 0;
  /** Writes the oldest frame handed to the workers once it is encoded. */
  const writeOldest = async () => {
    const bytes = await encoding.shift();
    writer.write(bytes, written);
    written += bytes.length;
    if (done % 3 === 0) onProgress((0.9 * done) / count, `Encoding frame ${done + 1} of ${count}`);
    done++;
    await writer.settle(WRITE_BACKLOG, shouldCancel);
  };
  try {
    endGifPool();
    gifPool = new WorkerPool(() => new Worker(new URL('./gifWorker.js', import.meta.url), { type: 'module' }), gifWorkerCount(), {
      resultKey: 'bytes',
      failText: 'The GIF encoder stopped',
    });
    const inFlight = 2 * gifPool.size;
    await writer.begin();
    writer.write(GIF_HEADER, 0);
    written = GIF_HEADER.length;
    for (let i = 0; i < count; i++) {
      if (shouldCancel()) throw new Error('cancelled');
      closeSet(current);
      current = null;
      current = await ahead.take(i, FRAME_WAIT_MS, `Reading frame ${i + 1} from the recording took too long`);
      ahead.fill(i + 1);
      Object.assign(src, current);
      paintFrame(ctx, W, H, project, camAt(track, i), frameTimeMs(i, GIF_FPS), clicks, src);
      encoding.push(encodeGifFrameAt(i, ctx.getImageData(0, 0, W, H).data, W, H));
      while (encoding.length >= inFlight) await writeOldest();
      if (i % 8 === 0) await sleep(0);
    }
    closeSet(current);
    current = null;
    while (encoding.length) {
      if (shouldCancel()) throw new Error('cancelled');
      await writeOldest();
    }
    writer.write(GIF_TRAILER, written);
    onProgress(0.95, 'Writing file…');
    await writer.end();
    endPool();
    endGifPool();
    onProgress(1, 'Done');
  } catch (e) {
    closeSet(current);
    ahead.drop();
    endPool();
    endGifPool();
    await writer.abort();
    throw e;
  }
}
