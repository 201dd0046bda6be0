// Fixtures for the compositor's page-logic tests: a project with every key
// (as the editor holds it), and a 2D context that records what is drawn.

/** A project as the editor holds it: every record and key present, with the document's defaults. */
export function makeProject(over = {}) {
  const p = {
    version: '1.0.0',
    id: 'p1',
    name: 'Test',
    createdAt: '',
    media: {
      screen: 'screen.mp4', camera: null, input: 'input.json', durationMs: 10000,
      width: 1920, height: 1080, bounds: { x: 0, y: 0, width: 1920, height: 1080 },
      cameraOffsetMs: 0, hasSystemAudio: false, hasMicrophone: false, mic: null, micOffsetMs: 0,
    },
    scene: {
      slices: [{ id: 's1', sourceStartMs: 0, sourceEndMs: 10000, timeScale: 1, volume: 1, hideCursor: false, disableSmoothMouse: false, freeze: false, ramp: false, transition: null }],
      zooms: [], music: null, musicClips: [], annotations: [], cameraLayouts: [], subtitles: [],
    },
    config: {
      crop: { x: 0, y: 0, width: 1, height: 1 },
      cursor: {
        hide: false, size: 28, style: 'macos', alwaysUsePointer: false, hideNotMovingAfterMs: null,
        loopPositionBeforeEndMs: null, clickEffect: 'none', clickEffectColor: '#ffffff', clickSound: null,
        clickSoundVolume: 0.25, rotateWithVelocity: false,
      },
      camera: {
        hide: false, mirror: true, aspectRatio: 1, sizeRatio: 0.3, position: { x: 1, y: 1 }, paddingRatio: 0.5,
        edgeFlush: false, cornerRadiusRatio: 0.25, zoomedScale: 0.7, shadow: true, border: false, borderColor: '#ffffff',
      },
      styles: {
        paddingRatio: 0.02, cornerRadius: 16,
        shadow: { intensity: 0.3, distance: 25, angle: 45, blur: 20, directional: true },
        inset: { enabled: false, size: 6, color: '#000000', alpha: 0.5 },
        background: {
          kind: 'wallpaper', wallpaper: 'sunset', color: '#4776e6', gradientFrom: '#4776e6', gradientTo: '#8e54e9',
          gradientAngle: 135, image: null, blur: 0, motion: 'none',
        },
        device: 'none',
      },
      output: { aspectRatio: 'auto', resolution: 1080, fps: 60, format: 'mp4' },
      animations: {
        mouseSpring: { stiffness: 125, damping: 12, mass: 1.5, clamp: true, precision: 0.0005 },
        screenSpring: { stiffness: 125, damping: 12, mass: 1.5, clamp: true, precision: 0.0005 },
        motionBlur: 1, defaultZoom: 2, follow: 'center', easeInMs: 500, easeOutMs: 500,
        followSmoothMs: 450, cursorSmoothMs: 120, typingSmoothMs: 160,
      },
      audio: {
        volume: 0.5, micVolume: 1, deviceVolume: 1, musicVolume: 0.5, muteMicrophone: false, muteSystemAudio: false,
        clickSounds: false, clickStyle: 'soft', clickVolume: 0.6, keySounds: false, keyStyle: 'mechanical',
        keyVolume: 0.5, duckMusic: false, duckLevel: 0.3,
      },
      keystrokes: { enabled: false, position: 'bottom-center', size: 30, holdMs: 1400 },
      subtitles: {
        style: 'tiktok', size: 70, color: '#ffffff', outlineColor: '#000000', outlineWidth: 7, background: '',
        uppercase: true, y: 0.8, width: 0.6, pop: true, highlight: '#ffe14a',
      },
      watermark: { enabled: true, image: '', x: 1, y: 0, size: 0.12, opacity: 0.7 },
    },
  };
  return merge(p, over);
}

/** Deep-merges plain objects of `over` into `base` (arrays and values replace). */
export function merge(base, over) {
  for (const [k, v] of Object.entries(over)) {
    if (v && typeof v === 'object' && !Array.isArray(v) && base[k] && typeof base[k] === 'object') merge(base[k], v);
    else base[k] = v;
  }
  return base;
}

/** One render-track frame camera at rest: zoom 1, view centred, cursor in the middle. */
export function restCam(over = {}) {
  return {
    zoom: 1, cx: 0.5, cy: 0.5, mx: 0.5, my: 0.5, kind: 0, cscale: 1, calpha: 1, crot: 0, tSrc: 0,
    otherT: 0, otherAlpha: 0, transKind: 0, transP: 0, layCur: 0, layIdxCur: -1, layIdxPrev: -1, layPrev: 0, layMix: 1,
    ...over,
  };
}

const STATE_KEYS = ['globalAlpha', 'fillStyle', 'strokeStyle', 'lineWidth', 'font', 'shadowColor', 'shadowBlur',
  'shadowOffsetX', 'shadowOffsetY', 'textBaseline', 'textAlign', 'imageSmoothingEnabled', 'imageSmoothingQuality',
  'lineJoin', 'lineCap', 'miterLimit', 'globalCompositeOperation'];

/**
 * A 2D context that records every drawing call as {op, args, ...state at the
 * call}. Text is measured as monospace: each character is half the font size wide.
 */
export class RecordingContext {
  constructor(canvas) {
    this.canvas = canvas || { width: 0, height: 0 };
    this.calls = [];
    this.stack = [];
    Object.assign(this, {
      globalAlpha: 1, fillStyle: '#000', strokeStyle: '#000', lineWidth: 1, font: '10px sans-serif',
      shadowColor: 'rgba(0,0,0,0)', shadowBlur: 0, shadowOffsetX: 0, shadowOffsetY: 0, textBaseline: 'alphabetic',
      textAlign: 'start', imageSmoothingEnabled: true, imageSmoothingQuality: 'low', lineJoin: 'miter', lineCap: 'butt',
      miterLimit: 10, globalCompositeOperation: 'source-over',
    });
  }

  rec(op, args) {
    const c = { op, args };
    for (const k of STATE_KEYS) c[k] = this[k];
    this.calls.push(c);
    return c;
  }

  ops(name) {
    return this.calls.filter((c) => c.op === name);
  }

  save() {
    const st = {};
    for (const k of STATE_KEYS) st[k] = this[k];
    this.stack.push(st);
    this.rec('save', []);
  }

  restore() {
    const st = this.stack.pop();
    if (st) Object.assign(this, st);
    this.rec('restore', []);
  }

  measureText(text) {
    const m = /(\d+(?:\.\d+)?)px/.exec(this.font);
    return { width: String(text).length * 0.5 * (m ? Number(m[1]) : 10) };
  }

  createLinearGradient(...args) {
    return { type: 'linear', args, stops: [], addColorStop(o, c) { this.stops.push([o, c]); } };
  }

  createRadialGradient(...args) {
    return { type: 'radial', args, stops: [], addColorStop(o, c) { this.stops.push([o, c]); } };
  }
}

for (const op of ['fillRect', 'clearRect', 'strokeRect', 'beginPath', 'closePath', 'moveTo', 'lineTo', 'quadraticCurveTo',
  'arc', 'ellipse', 'rect', 'roundRect', 'fill', 'stroke', 'clip', 'drawImage', 'fillText', 'strokeText', 'translate',
  'rotate', 'scale', 'setTransform']) {
  RecordingContext.prototype[op] = function (...args) {
    this.rec(op, args);
  };
}

/** A canvas stand-in whose context records; `made` counts the canvases created. */
export function installDocument() {
  const made = [];
  globalThis.document = {
    createElement(tag) {
      if (tag !== 'canvas') throw new Error(`no ${tag} in the test document`);
      const c = { width: 300, height: 150, getContext() { return this.ctx; } };
      c.ctx = new RecordingContext(c);
      made.push(c);
      return c;
    },
  };
  return made;
}

/** A canvas with a recording context, w × h. */
export function makeCanvas(w, h) {
  const c = { width: w, height: h, getContext() { return this.ctx; } };
  c.ctx = new RecordingContext(c);
  return c;
}
