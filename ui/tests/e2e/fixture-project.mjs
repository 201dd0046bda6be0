// A small recorded project for end-to-end tests of the editor and its helpers.
//
//   import { makeProject, readCounter, COUNTER } from './fixture-project.mjs';
//   const fx = makeProject(home.dir, { name: 'Demo', seconds: 3, mic: true });
//   // fx = {dir, name, durationMs, fps, width, height, project, files}
//
// makeProject(homeDir, options) writes "<homeDir>/Kestrelvane Projects/<name>.kestrelvane/" with
//   screen.mp4   H.264 + AAC: a dark picture with a large frame number in the middle, the
//                frame number as a binary counter in the top band (COUNTER below; white = 1),
//                an orange square moving along the bottom, and a steady sine tone
//   mic.m4a      (mic: true) spoken words from espeak-ng, AAC; media.mic = "mic.m4a"
//   camera.mp4   (camera: true) a small moving test pattern; media.camera = "camera.mp4"
//   input.json   cursor moves across the screen, two left clicks and a few key presses
//   project.json one clip over the whole recording; `zooms` from the options (default none);
//                the rest is left to the program's defaults
// Options: name ("Fixture"), seconds (3), width (1280), height (720), fps (30), tone (440 Hz,
// 0 for silence), toneFromMs (0: the tone is silent before this recording time), mic (false),
// micText (the words spoken), micFromMs (0: when the words begin), camera (false), zooms
// ([] — ZoomRegion records), project (a record merged over the top level of project.json).
//
// readCounter(sample) decodes the counter from a picture: `sample(fx, fy)` answers the
// brightness 0..255 at the fraction (fx, fy) of the recorded picture; the answer is the frame
// number, or null when a bit is unreadable (neither clearly dark nor clearly bright).
// counterPoints() lists the (fx, fy) points it samples, for code that runs in a page.
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';

/** Layout of the binary frame counter: BITS blocks across the top band, least significant left. */
export const COUNTER = Object.freeze({ BITS: 12, BAND: 0.2 });

export function counterPoints() {
  const pts = [];
  for (let b = 0; b < COUNTER.BITS; b++) pts.push([(b + 0.5) / COUNTER.BITS, COUNTER.BAND / 2]);
  return pts;
}

export function readCounter(sample) {
  let n = 0;
  const pts = counterPoints();
  for (let b = 0; b < pts.length; b++) {
    const v = sample(pts[b][0], pts[b][1]);
    if (v > 170) n |= 1 << b;
    else if (v > 85) return null;
  }
  return n;
}

function ffmpeg(args) {
  execFileSync('ffmpeg', ['-nostdin', '-v', 'error', '-y', ...args], { stdio: ['ignore', 'ignore', 'pipe'] });
}

function fontFile() {
  try {
    return execFileSync('fc-match', ['-f', '%{file}', 'DejaVu Sans Mono:bold'], { encoding: 'utf8' }).trim();
  } catch (e) {
    return '';
  }
}

function screenFilter(w, h) {
  const band = Math.round(h * COUNTER.BAND);
  const bw = Math.floor(w / COUNTER.BITS);
  const parts = [`drawbox=x=0:y=0:w=${w}:h=${band}:color=black:t=fill`];
  for (let b = 0; b < COUNTER.BITS; b++) {
    parts.push(`drawbox=x=${b * bw}:y=0:w=${bw}:h=${band}:color=white:t=fill:enable='eq(mod(floor(n/${2 ** b}),2),1)'`);
  }
  const box = Math.round(h / 9);
  parts.push(`drawbox=x='mod(t*${Math.round(w / 3)}\\,iw-${box})':y=ih-${Math.round(box * 1.5)}:w=${box}:h=${box}:color=orange:t=fill`);
  return parts;
}

function writeScreen(path, { width, height, fps, seconds, tone, toneFromMs }) {
  const inputs = ['-f', 'lavfi', '-i', `color=c=0x203048:s=${width}x${height}:r=${fps}:d=${seconds}`];
  const onset = toneFromMs / 1000;
  const audio = tone > 0 && toneFromMs > 0
    ? `aevalsrc=0.125*sin(2*PI*${tone}*t)*gte(t\\,${onset}):s=48000:d=${seconds}`
    : tone > 0 ? `sine=frequency=${tone}:sample_rate=48000:duration=${seconds}`
      : `anullsrc=r=48000:cl=mono:d=${seconds}`;
  inputs.push('-f', 'lavfi', '-i', audio);
  const base = screenFilter(width, height);
  const font = fontFile();
  const text = font ? [`drawtext=fontfile=${font}:text='%{frame_num}':fontsize=${Math.round(height / 4)}:` +
    'fontcolor=white:x=(w-tw)/2:y=h*0.42'] : [];
  const out = ['-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-g', String(fps),
    '-c:a', 'aac', '-b:a', '96k', '-t', String(seconds), path];
  try {
    ffmpeg([...inputs, '-vf', [...base, ...text].join(','), ...out]);
  } catch (e) {
    // Without a usable font the counter blocks alone mark the frames.
    ffmpeg([...inputs, '-vf', base.join(','), ...out]);
  }
}

function writeMic(dir, seconds, text, fromMs) {
  const wav = join(dir, 'mic-source.wav');
  execFileSync('espeak-ng', ['-s', '150', '-w', wav, text], { stdio: 'ignore' });
  const delay = fromMs > 0 ? `adelay=${Math.round(fromMs)}:all=1,` : '';
  ffmpeg(['-i', wav, '-af', `${delay}apad=whole_dur=${seconds}`, '-t', String(seconds), '-ar', '48000', '-ac', '1',
    '-c:a', 'aac', '-b:a', '64k', join(dir, 'mic.m4a')]);
  rmSync(wav);
}

function writeCamera(dir, seconds) {
  ffmpeg(['-f', 'lavfi', '-i', `testsrc2=s=320x240:r=30:d=${seconds}`, '-c:v', 'libx264', '-preset', 'ultrafast',
    '-pix_fmt', 'yuv420p', '-g', '30', join(dir, 'camera.mp4')]);
}

function inputLog(width, height, durationMs) {
  const moves = [];
  for (let t = 0; t <= durationMs; t += 50) {
    const f = t / durationMs;
    moves.push({ t, x: Math.round(width * (0.2 + 0.6 * f)), y: Math.round(height * (0.5 + 0.2 * Math.sin(f * 6))), cursor: 'arrow' });
  }
  const at = (f) => moves[Math.min(moves.length - 1, Math.round((f * durationMs) / 50))];
  const clicks = [];
  for (const f of [0.3, 0.7]) {
    const m = at(f);
    clicks.push({ t: m.t, x: m.x, y: m.y, button: 'left', down: true });
    clicks.push({ t: m.t + 90, x: m.x, y: m.y, button: 'left', down: false });
  }
  const keys = [];
  for (let i = 0; i < 5; i++) keys.push({ t: Math.round(durationMs * 0.5) + i * 120, key: '0', down: true, mods: 0 });
  return { bounds: { x: 0, y: 0, width, height }, moves, clicks, keys, carets: [] };
}

/** Writes a project folder into the test home's projects folder; see the top of this file. */
export function makeProject(homeDir, options = {}) {
  const o = {
    name: 'Fixture', seconds: 3, width: 1280, height: 720, fps: 30, tone: 440, toneFromMs: 0,
    mic: false, micText: 'Hello. This is a short test of the editor. The quick brown fox jumps over the lazy dog.',
    micFromMs: 0, camera: false, zooms: [], project: {}, ...options,
  };
  const dir = join(homeDir, 'Kestrelvane Projects', `${o.name}.kestrelvane`);
  mkdirSync(dir, { recursive: true });
  const durationMs = o.seconds * 1000;
  writeScreen(join(dir, 'screen.mp4'), o);
  if (o.mic) writeMic(dir, o.seconds, o.micText, o.micFromMs);
  if (o.camera) writeCamera(dir, o.seconds);
  writeFileSync(join(dir, 'input.json'), JSON.stringify(inputLog(o.width, o.height, durationMs)));
  const project = {
    version: '1',
    id: `fixture-${o.name}`,
    name: o.name,
    createdAt: '2025-01-01 12:00:00',
    media: {
      screen: 'screen.mp4',
      camera: o.camera ? 'camera.mp4' : null,
      input: 'input.json',
      durationMs,
      width: o.width,
      height: o.height,
      bounds: { x: 0, y: 0, width: o.width, height: o.height },
      cameraOffsetMs: 0,
      hasSystemAudio: o.tone > 0,
      hasMicrophone: !!o.mic,
      mic: o.mic ? 'mic.m4a' : null,
      micOffsetMs: 0,
    },
    scene: {
      slices: [{ id: 'slice-0', sourceStartMs: 0, sourceEndMs: durationMs, timeScale: 1, volume: 1, freeze: false, ramp: false, transition: null }],
      zooms: o.zooms,
      cameraLayouts: [],
      annotations: [],
      subtitles: [],
      musicClips: [],
    },
    ...o.project,
  };
  writeFileSync(join(dir, 'project.json'), JSON.stringify(project, null, 2));
  return {
    dir, name: o.name, durationMs, fps: o.fps, width: o.width, height: o.height, project,
    files: { screen: join(dir, 'screen.mp4'), mic: o.mic ? join(dir, 'mic.m4a') : null, camera: o.camera ? join(dir, 'camera.mp4') : null },
  };
}
