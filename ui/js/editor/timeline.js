// The timeline: six tracks in output time (clips, zooms, camera layouts,
// notes, captions, music) under a ruler, with scrubbing, timeline zoom, and
// the pointer drags that select, move, trim and re-order items. During a drag
// only the dragged blocks move; the tracks are rebuilt once, on commit.
import { S, P, hooks, $, clamp, uid, findItem } from './state.js';
import { change } from './history.js';
import { outDuration, outToSrc, sliceLen, spansOut } from './timemap.js';
import { requestSeek, pause, play, updateTransport, setTimelineWidth } from './playback.js';
import {
  LAYOUT_NAMES, NOTE_NAMES, ZOOM_MAX, ZOOM_MIN_MS, REGION_MIN_MS,
  rulerStep, rulerTicks, rulerLabel, speedText, noteLabel, captionLabel, layoutLabel, zoomDetail,
  packLanes, notesHeight, wheelZoom, zoomToRange, rangeToZoom, clampZoom,
  dropSlot, clipTrim, spanDrag, musicDrag, toggleId, captionPick, selectionOf, shiftRange, srcBefore,
} from './timeline-model.js';
import {
  music, selectedZoomIds, selectedCaptionIds, splitAtPlayhead, duplicateSelected, deleteSelected,
  autoZoom, setSpeed,
} from './timeline-edits.js';

export { LAYOUT_NAMES, NOTE_NAMES, ZOOM_MAX, selectedZoomIds, selectedCaptionIds };
export {
  bindMusic, splitAtPlayhead, duplicateSelected, deleteSelected, addZoomAtPlayhead, addLayoutAtPlayhead,
  addAnnotationAtPlayhead, addCaptionAtPlayhead, autoZoom, selectAllZooms, setSpeed, REGION_KEYS,
} from './timeline-edits.js';

const TRACKS = [
  ['trackClip', 'Video'],
  ['trackZoom', 'Zoom'],
  ['trackCamera', 'Camera'],
  ['trackNotes', 'Notes'],
  ['trackCaptions', 'Captions'],
  ['trackMusic', 'Music'],
];
const TRACK_H = 38;
const CLIP_THRESHOLD_PX = 4;
const DRAG_THRESHOLD_PX = 3;

const blockInfo = new WeakMap();  // block element → what it stands for
let rulerKey = '';
let drag = null;                  // the drag under way; rebuilds wait for its end
let renderPending = false;
let renders = 0;

const scene = () => P().scene;
const recordingMs = () => Number(P().media && P().media.durationMs) || 0;

// ---- building -----------------------------------------------------------------------------

function skeleton() {
  const inner = $('tlInner');
  if ($('tlRuler')) return inner;
  const ruler = document.createElement('div');
  ruler.id = 'tlRuler';
  inner.append(ruler);
  const labels = $('tlLabels');
  const head = document.createElement('div');
  head.className = 'tl-label-head';
  labels.append(head);
  for (const [id, name] of TRACKS) {
    const t = document.createElement('div');
    t.id = id;
    t.className = 'track';
    inner.append(t);
    const l = document.createElement('div');
    l.className = 'tl-label';
    l.dataset.track = id;
    l.textContent = name;
    labels.append(l);
  }
  // The playhead moves on every frame of playback: in a layer whose size does
  // not follow its content, a move lays out and repaints that layer alone.
  const layer = document.createElement('div');
  layer.id = 'tlHeadLayer';
  const ph = document.createElement('div');
  ph.id = 'playhead';
  layer.append(ph);
  inner.append(layer);
  return inner;
}

function geometry() {
  const W = Math.max(100, $('tlInner').clientWidth);
  const dur = outDuration();
  return { W, dur, ppm: W / Math.max(1, dur) };
}

function isSel(type, id) {
  const s = S.selected;
  return !!s && s.type === type && (s.id === id || (Array.isArray(S.multi) && S.multi.includes(id)));
}

// Width (px) below which a block with handles has no room left for its labels:
// two 11 px handles, its border and a few pixels of text.
const BARE_BELOW = 28;

/**
 * The blocks of one track, built on the elements of the last build: each
 * block has a key, and an element whose look did not change is only moved
 * or resized, so it keeps its layout and a rebuild after a small edit stays
 * cheap with thousands of blocks. Elements without a key (hints, buttons)
 * are made anew.
 */
class TrackBuild {
  constructor(track) {
    this.track = track;
    this.old = new Map();
    for (const el of [...track.children]) {
      if (el.dataset.key) this.old.set(el.dataset.key, el);
      else el.remove();
    }
    this.fresh = document.createDocumentFragment();
    this.count = 0;
  }

  /**
   * One block: cls its classes, left and len in px (len shortened by 2 and
   * kept at least minW), tiny below tinyBelow px (0: never), handles, parts
   * ([class, text] of its labels), and optionally text (the element's own
   * text), title, top (px), id, wave (a waveform canvas first).
   */
  block(key, { cls, left, len, minW = 14, tinyBelow = 0, handles = false, parts = [], text, title, top, id, wave }) {
    let el = this.old.get(key);
    if (el) {
      this.old.delete(key);
    } else {
      el = document.createElement('div');
      el.dataset.key = key;
      this.fresh.append(el);
    }
    this.count += 1;
    const w = len === undefined ? null : Math.max(minW, len - 2);
    const tiny = w !== null && tinyBelow && w < tinyBelow;
    const look = [cls, handles, wave, text ?? '', ...parts.flat()].join('\u0001');
    if (el.lookKey !== look) {
      el.lookKey = look;
      el.replaceChildren();
      if (wave) {
        const cv = document.createElement('canvas');
        cv.className = 'wave';
        el.append(cv);
      }
      // With handles the labels sit in a box between them. Handles lie in
      // the flow, not positioned: every positioned box is a layer the engine
      // walks on each repaint anywhere in the window, and a timeline holds
      // thousands of blocks.
      let body = el;
      if (handles) {
        const l = document.createElement('span');
        l.className = 'h l';
        body = document.createElement('span');
        body.className = 'in';
        const r = document.createElement('span');
        r.className = 'h r';
        el.append(l, body, r);
      }
      for (const [c, t] of parts) {
        const sp = document.createElement('span');
        sp.className = c;
        sp.textContent = t;
        body.append(sp);
      }
      if (text !== undefined) body.append(text);
    }
    // Labels that have no room between the handles are left out of the layout.
    const bare = handles && w !== null && w < BARE_BELOW;
    const className = `${cls}${handles ? ' hs' : ''}${bare ? ' bare' : ''}${tiny ? ' tiny' : ''}`;
    if (el.className !== className) el.className = className;
    setStyle(el, 'left', `${left}px`);
    if (w !== null) setStyle(el, 'width', `${w}px`);
    setStyle(el, 'top', top === undefined ? '' : `${top}px`);
    if ((el.title || undefined) !== title) el.title = title || '';
    if (id !== undefined && el.dataset.id !== id) el.dataset.id = id;
    return el;
  }

  hint(value) {
    const d = document.createElement('div');
    d.className = 'tl-hint';
    d.textContent = value;
    this.fresh.append(d);
  }

  finish() {
    for (const el of this.old.values()) el.remove();
    this.track.append(this.fresh);
  }
}

function setStyle(el, prop, value) {
  if (el.style[prop] !== value) el.style[prop] = value;
}

function buildRuler(dur, W, ppm) {
  const key = `${Math.round(dur)}:${W}`;
  if (key === rulerKey) return;
  rulerKey = key;
  const ruler = $('tlRuler');
  const frag = document.createDocumentFragment();
  for (const t of rulerTicks(dur, rulerStep(ppm))) {
    const tick = document.createElement('div');
    tick.className = 'tick';
    tick.style.left = `${t * ppm}px`;
    const label = document.createElement('span');
    label.className = 'tl';
    label.textContent = rulerLabel(t);
    tick.append(label);
    frag.append(tick);
  }
  ruler.replaceChildren(frag);
}

const selClass = (on) => (on ? ' sel' : '');

function buildClips(track, ppm) {
  const slices = scene().slices;
  const tb = new TrackBuild(track);
  const cuts = [];
  let t = 0;
  for (let i = 0; i < slices.length;) {
    const s = slices[i];
    if (i > 0) cuts.push({ t, idx: i });
    if (s.ramp) {
      let j = i;
      let len = 0;
      while (j < slices.length && slices[j].ramp) len += sliceLen(slices[j++]);
      const on = !!S.selected && S.selected.type === 'slice' && slices.slice(i, j).some((x) => x.id === S.selected.id);
      const el = tb.block(`r:${s.id}`, {
        cls: `block clip ramp${selClass(on)}`, left: t * ppm, len: len * ppm, minW: 6, tinyBelow: 52, title: 'Speed ramp',
        parts: [['lbl', `${speedText(s.timeScale)} → ${speedText(slices[j - 1].timeScale)}`]],
      });
      blockInfo.set(el, { kind: 'ramp', first: i, count: j - i, a: t, b: t + len });
      t += len;
      i = j;
      continue;
    }
    const len = sliceLen(s);
    const parts = s.timeScale !== 1 && !s.freeze
      ? [['pill', speedText(s.timeScale)]]
      : [['lbl', s.freeze ? 'Freeze' : 'Clip'], ['sub', `${(len / 1000).toFixed(1)}s`]];
    const el = tb.block(`c:${s.id}`, {
      cls: `block clip${s.freeze ? ' freeze' : ''}${selClass(isSel('slice', s.id))}`, left: t * ppm, len: len * ppm,
      minW: 4, tinyBelow: 24, handles: !s.freeze, parts, id: s.id,
    });
    blockInfo.set(el, { kind: 'clip', id: s.id, idx: i, a: t, b: t + len });
    t += len;
    i += 1;
  }
  // The markers come after every block.
  for (const c of cuts) {
    const next = slices[c.idx];
    const m = tb.block(`m:${next.id}`, next.transition
      ? { cls: 'tmark', left: c.t * ppm, text: '◐', title: `Transition: ${next.transition.kind}` }
      : { cls: 'tmark none', left: c.t * ppm, text: '+', title: 'Add a transition' });
    blockInfo.set(m, { kind: 'marker', idx: c.idx });
  }
  tb.finish();
}

function stretches(item) {
  return spansOut(item.sourceStartMs, item.sourceEndMs).filter((sp) => sp[1] - sp[0] >= 1);
}

function buildZooms(track, ppm) {
  const tb = new TrackBuild(track);
  for (const z of scene().zooms) {
    stretches(z).forEach((sp, k) => {
      const el = tb.block(`z:${z.id}:${k}`, {
        cls: `block zoom${z.isDisabled ? ' disabled' : ''}${selClass(isSel('zoom', z.id))}`, left: sp[0] * ppm,
        len: (sp[1] - sp[0]) * ppm, handles: true, parts: [['lbl', 'Zoom'], ['sub', zoomDetail(z)]], id: z.id,
      });
      blockInfo.set(el, { kind: 'zoom', type: 'zoom', id: z.id, a: sp[0], b: sp[1] });
    });
  }
  tb.finish();
}

function buildRegions(track, ppm, type, items, cls, label, emptyHint) {
  const tb = new TrackBuild(track);
  for (const it of items) {
    stretches(it).forEach((sp, k) => {
      const el = tb.block(`${type}:${it.id}:${k}`, {
        cls: `block ${cls}${selClass(isSel(type, it.id))}`, left: sp[0] * ppm, len: (sp[1] - sp[0]) * ppm,
        handles: true, parts: [['lbl', label(it)]], id: it.id,
      });
      blockInfo.set(el, { kind: 'region', type, id: it.id, a: sp[0], b: sp[1] });
    });
  }
  if (!tb.count) tb.hint(emptyHint);
  tb.finish();
}

function buildNotes(track, ppm) {
  const pairs = [];
  for (const a of scene().annotations) stretches(a).forEach((sp, k) => pairs.push({ a: sp[0], b: sp[1], item: a, k }));
  pairs.sort((p, q) => p.a - q.a);
  const { lanes, count } = packLanes(pairs);
  const tb = new TrackBuild(track);
  pairs.forEach((p, i) => {
    const a = p.item;
    const el = tb.block(`n:${a.id}:${p.k}`, {
      cls: `block note k-${a.kind}${selClass(isSel('annot', a.id))}`, left: p.a * ppm, len: (p.b - p.a) * ppm,
      top: 4 + 32 * lanes[i], handles: true, parts: [['lbl', noteLabel(a)]], id: a.id,
    });
    blockInfo.set(el, { kind: 'region', type: 'annot', id: a.id, a: p.a, b: p.b });
  });
  if (!pairs.length) tb.hint('Text, arrows, blur and spotlight appear here: add them from the Annotate tab.');
  tb.finish();
  const h = notesHeight(count);
  setStyle(track, 'height', `${h}px`);
  return h;
}

function buildMusic(track, ppm) {
  const clips = music.clips();
  const tb = new TrackBuild(track);
  if (!clips.length && music.addMusic) {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'tl-add-music';
    b.textContent = '+ Add music';
    b.addEventListener('click', () => music.addMusic());
    tb.fresh.append(b);
  }
  const waves = [];
  for (const c of clips) {
    const el = tb.block(`mu:${c.id}`, {
      cls: `block music${selClass(isSel('music', c.id))}`, left: c.offsetMs * ppm, len: c.durMs * ppm, handles: true,
      wave: true, parts: [['lbl', `♪ ${c.name || 'Music'}`]], id: c.id,
    });
    blockInfo.set(el, { kind: 'music', type: 'music', id: c.id });
    const cv = el.firstChild;
    setStyle(cv, 'width', '');
    setStyle(cv, 'left', '');
    const sig = [c.file, c.inMs, c.durMs, el.style.width].join('|');
    if (cv.waveKey !== sig) waves.push([cv, c, sig]);
  }
  tb.finish();
  if (music.drawWave) {
    for (const [cv, c, sig] of waves) {
      cv.waveKey = sig;
      Promise.resolve().then(() => music.drawWave(cv, c)).catch(() => {});
    }
  }
}

/** Gives each label its track's height (known without asking the layout: every track but Notes is 38 px). */
function labelHeights(notesPx) {
  for (const l of $('tlLabels').querySelectorAll('.tl-label')) {
    l.style.height = `${l.dataset.track === 'trackNotes' ? notesPx : TRACK_H}px`;
  }
}

/** Rebuilds the ruler and the six tracks from the project. */
export function renderTimeline() {
  if (!P()) return;
  if (drag) {
    renderPending = true;
    return;
  }
  renders += 1;
  skeleton();
  const { W, dur, ppm } = geometry();
  setTimelineWidth(W);
  buildRuler(dur, W, ppm);
  buildClips($('trackClip'), ppm);
  buildZooms($('trackZoom'), ppm);
  buildRegions($('trackCamera'), ppm, 'layout', scene().cameraLayouts || [], 'layout', layoutLabel,
    'Change how the camera looks over time: add a layout from the Camera tab.');
  const notesPx = buildNotes($('trackNotes'), ppm);
  buildRegions($('trackCaptions'), ppm, 'caption', scene().subtitles || [], 'caption', (c) => captionLabel(c.text),
    'Captions go here: add them from the Captions tab, or import an SRT.');
  labelHeights(notesPx);
  buildMusic($('trackMusic'), ppm);
  updateTransport();
}

/** The timeline track and block label of each kind of item whose text is its label. */
const TEXT_LABELS = {
  caption: { track: 'trackCaptions', list: () => scene().subtitles || [], label: (c) => captionLabel(c.text) },
  annot: { track: 'trackNotes', list: () => scene().annotations || [], label: noteLabel },
};

const RELABEL_AFTER_MS = 250;
let relabelTimer = 0;
let relabelFor = null;

/**
 * Renews the label of one caption's or annotation's blocks after its text
 * changed, without rebuilding the tracks (typing stays cheap on long
 * projects), once typing pauses for a moment: repainting the timeline with
 * every key would cost each key as much again. Any other kind of item
 * rebuilds the timeline.
 */
export function relabel(type, id) {
  if (!TEXT_LABELS[type]) {
    renderTimeline();
    return;
  }
  if (relabelFor && (relabelFor[0] !== type || relabelFor[1] !== id)) relabelNow(...relabelFor);
  relabelFor = [type, id];
  clearTimeout(relabelTimer);
  relabelTimer = setTimeout(() => {
    relabelFor = null;
    relabelNow(type, id);
  }, RELABEL_AFTER_MS);
}

function relabelNow(type, id) {
  const kind = TEXT_LABELS[type];
  if (drag) {
    renderTimeline();
    return;
  }
  const item = kind.list().find((x) => x.id === id);
  const track = $(kind.track);
  if (!item || !track) return;
  const text = kind.label(item);
  for (const el of track.children) {
    const info = blockInfo.get(el);
    if (!info || info.type !== type || info.id !== id) continue;
    const lbl = el.querySelector('.lbl');
    if (lbl && lbl.textContent !== text) lbl.textContent = text;
  }
}

/** Marks the selected blocks with `sel` without rebuilding the tracks. */
function markSelection() {
  for (const el of $('tlInner').querySelectorAll('.block')) {
    const info = blockInfo.get(el);
    if (!info) continue;
    let on = false;
    if (info.kind === 'clip') on = isSel('slice', info.id);
    else if (info.kind === 'ramp') {
      const ids = scene().slices.slice(info.first, info.first + info.count).map((s) => s.id);
      on = !!S.selected && S.selected.type === 'slice' && ids.includes(S.selected.id);
    } else on = isSel(info.type, info.id);
    el.classList.toggle('sel', on);
  }
}

// ---- timeline zoom ----------------------------------------------------------------------------

/** Sets the timeline zoom factor, keeping the time under client x `anchorX` (default: the middle) in place. */
export function setTimelineZoom(z, anchorX) {
  const sc = $('tlScroll');
  const inner = $('tlInner');
  const r = sc.getBoundingClientRect();
  const anchor = anchorX ?? r.left + r.width / 2;
  const f = (sc.scrollLeft + anchor - r.left) / Math.max(1, inner.getBoundingClientRect().width);
  S.tlZoom = clampZoom(z);
  inner.style.width = S.tlZoom === 1 ? '' : `${S.tlZoom * 100}%`;
  $('tlZoomRange').value = String(zoomToRange(S.tlZoom));
  renderTimeline();
  sc.scrollLeft = f * inner.getBoundingClientRect().width - (anchor - r.left);
}

export function bindTimelineZoom() {
  $('tlZoomIn').addEventListener('click', () => setTimelineZoom(S.tlZoom * 1.6));
  $('tlZoomOut').addEventListener('click', () => setTimelineZoom(S.tlZoom / 1.6));
  $('tlZoomFit').addEventListener('click', () => {
    setTimelineZoom(1);
    $('tlScroll').scrollLeft = 0;
  });
  $('tlZoomRange').addEventListener('input', (e) => setTimelineZoom(rangeToZoom(e.target.value)));
  $('tlScroll').addEventListener('wheel', (e) => {
    if (!e.ctrlKey && !e.metaKey) return;
    e.preventDefault();
    setTimelineZoom(wheelZoom(S.tlZoom, e.deltaY), e.clientX);
  }, { passive: false });
  $('tlScroll').addEventListener('scroll', () => {
    $('tlLabels').scrollTop = $('tlScroll').scrollTop;
  });
}

// ---- pointer drags ----------------------------------------------------------------------------

/**
 * Follows a press on the timeline strip until release. onMove (dx) runs once
 * the pointer has moved `threshold` px horizontally (and on every move after
 * that); onUp (moved, event) at the release. A cancelled pointer commits
 * nothing. Rebuilds asked for meanwhile run after the release.
 */
function follow(e, threshold, onMove, onUp) {
  const inner = $('tlInner');
  const x0 = e.clientX;
  let moved = false;
  drag = { pointerId: e.pointerId };
  try {
    inner.setPointerCapture(e.pointerId);
  } catch (err) {
    /* a synthetic press has no pointer to capture */
  }
  const move = (ev) => {
    if (ev.pointerId !== e.pointerId) return;
    const dx = ev.clientX - x0;
    if (!moved && Math.abs(dx) < threshold) return;
    moved = true;
    onMove(dx, ev);
  };
  const end = (ev, commit) => {
    if (ev.pointerId !== e.pointerId) return;
    inner.removeEventListener('pointermove', move);
    inner.removeEventListener('pointerup', up);
    inner.removeEventListener('pointercancel', cancel);
    inner.removeEventListener('lostpointercapture', cancel);
    drag = null;
    const pending = renderPending;
    renderPending = false;
    const before = renders;
    if (commit) onUp(moved, ev);
    if ((pending || !commit) && renders === before) renderTimeline();
  };
  const up = (ev) => end(ev, true);
  const cancel = (ev) => end(ev, false);
  inner.addEventListener('pointermove', move);
  inner.addEventListener('pointerup', up);
  inner.addEventListener('pointercancel', cancel);
  // A capture lost without a release (the window lost the pointer) ends the drag too.
  inner.addEventListener('lostpointercapture', cancel);
}

/** The output time under client x, kept inside the edit. */
function timeAt(clientX) {
  const r = $('tlInner').getBoundingClientRect();
  const dur = outDuration();
  return clamp(((clientX - r.left) / Math.max(1, r.width)) * dur, 0, dur);
}

const modeOf = (target) => (target.classList.contains('h') ? (target.classList.contains('l') ? 'l' : 'r') : 'move');

function scrub(e) {
  S.selected = null;
  S.multi = null;
  markSelection();
  hooks.renderPanel();
  const wasPlaying = S.playing;
  if (wasPlaying) pause();
  S.scrubbing = true;
  const inner = $('tlInner');
  try {
    inner.setPointerCapture(e.pointerId);
  } catch (err) {
    /* nothing to capture */
  }
  requestSeek(timeAt(e.clientX));
  const move = (ev) => {
    if (ev.pointerId === e.pointerId) requestSeek(timeAt(ev.clientX));
  };
  const up = (ev) => {
    if (ev.pointerId !== e.pointerId) return;
    inner.removeEventListener('pointermove', move);
    inner.removeEventListener('pointerup', up);
    inner.removeEventListener('pointercancel', up);
    S.scrubbing = false;
    requestSeek(timeAt(ev.clientX));
    if (wasPlaying) play();
  };
  inner.addEventListener('pointermove', move);
  inner.addEventListener('pointerup', up);
  inner.addEventListener('pointercancel', up);
}

function beginClipDrag(e, el, info) {
  const slice = findItem('slice', info.id);
  if (!slice) return;
  const mode = slice.freeze ? 'move' : modeOf(e.target);
  S.selected = { type: 'slice', id: slice.id };
  S.multi = null;
  markSelection();
  hooks.renderPanel();
  hooks.syncControls();
  const { ppm } = geometry();
  const left0 = el.offsetLeft;
  const width0 = el.offsetWidth;
  const innerLeft = () => $('tlInner').getBoundingClientRect().left;
  const others = [...$('trackClip').querySelectorAll('.block')].filter((b) => b !== el).map((b) => {
    const bi = blockInfo.get(b);
    return { centre: b.offsetLeft + b.offsetWidth / 2, count: bi && bi.kind === 'ramp' ? bi.count : 1 };
  });
  let slot = info.idx;
  let range = [slice.sourceStartMs, slice.sourceEndMs];
  follow(e, CLIP_THRESHOLD_PX, (dx, ev) => {
    el.classList.add('dragging');
    if (mode === 'move') {
      el.style.left = `${left0 + dx}px`;
      slot = dropSlot(others, ev.clientX - innerLeft());
      return;
    }
    range = clipTrim(slice, mode, dx / ppm, recordingMs());
    const w = Math.max(8, sliceLen({ ...slice, sourceStartMs: range[0], sourceEndMs: range[1] }) * ppm - 2);
    if (mode === 'l') el.style.left = `${left0 + width0 - w}px`;
    el.style.width = `${w}px`;
  }, (moved, ev) => {
    if (!moved) {
      requestSeek(timeAt(ev.clientX));
      return;
    }
    if (mode === 'move') {
      if (slot === info.idx) {
        renderTimeline();
        return;
      }
      change(null, () => {
        const list = scene().slices;
        const i = list.indexOf(slice);
        if (i < 0) return;
        list.splice(i, 1);
        list.splice(Math.min(slot, list.length), 0, slice);
      }, { timeline: true });
      return;
    }
    change(null, () => {
      slice.sourceStartMs = range[0];
      slice.sourceEndMs = range[1];
    }, { timeline: true });
  });
}

function pressRamp(e, info) {
  const first = scene().slices[info.first];
  if (!first) return;
  S.selected = { type: 'slice', id: first.id };
  S.multi = null;
  hooks.renderPanel();
  renderTimeline();
  hooks.syncControls();
  requestSeek(timeAt(e.clientX));
}

function pressMarker(info) {
  const next = scene().slices[info.idx];
  if (!next) return;
  S.selected = { type: 'slice', id: next.id };
  S.multi = null;
  S.tab = 'pace';
  renderTimeline();
  hooks.renderPanel();
  hooks.syncControls();
}

/** The source range [start, end] shown by output stretch [a, b]; an end at a cut stays in its own clip. */
function sourceRange(a, b) {
  const slices = scene().slices;
  const at = outToSrc(a);
  const ns = at.src;
  let ne = srcBefore(slices, b);
  if (!(ne > ns)) {
    // A block moved across a cut between clips that do not follow each other
    // in the recording: it keeps the length it shows, from its new start.
    const k = Math.max(0.001, slices[at.idx] ? slices[at.idx].timeScale : 1);
    ne = ns + (b - a) * k;
  }
  return [ns, ne];
}

/** Moves the other blocks of a group by px while a group is dragged; answers the restore. */
function groupBlocks(type, ids, except) {
  const els = [...$('tlInner').querySelectorAll('.block')].filter((b) => {
    const bi = blockInfo.get(b);
    return b !== except && bi && bi.type === type && ids.includes(bi.id);
  });
  const lefts = els.map((b) => b.offsetLeft);
  return (px) => els.forEach((b, i) => {
    b.style.left = `${lefts[i] + px}px`;
    b.classList.add('dragging');
  });
}

/**
 * Drags a block of the Zoom, Camera, Notes or Captions track. Zooms and
 * captions may be selected several at once (Shift, Ctrl) and moved together.
 */
function beginSpanDrag(e, el, info) {
  const type = info.type;
  const isZoom = type === 'zoom';
  const item = findItem(type, info.id);
  if (!item) return;
  const multiKind = isZoom || type === 'caption';
  S.tab = { zoom: 'zoom', layout: 'camera', caption: 'captions', annot: 'annotate' }[type];
  if (multiKind && (e.shiftKey || e.ctrlKey || e.metaKey)) {
    let ids;
    if (isZoom) {
      ids = toggleId(selectedZoomIds(), item.id);
    } else {
      const sorted = [...scene().subtitles].sort((p, q) => p.sourceStartMs - q.sourceStartMs).map((c) => c.id);
      ids = captionPick(sorted, selectedCaptionIds(), item.id, e.shiftKey);
    }
    Object.assign(S, selectionOf(type, ids));
    renderTimeline();
    hooks.renderPanel();
    hooks.draw();
    return;
  }
  const group = multiKind && isSel(type, item.id) && Array.isArray(S.multi) && S.multi.length > 1
    ? [...S.multi] : null;
  if (!group) {
    S.selected = { type, id: item.id };
    S.multi = null;
  }
  markSelection();
  hooks.renderPanel();
  hooks.draw();
  const mode = modeOf(e.target);
  const { ppm, dur } = geometry();
  const { a, b } = info;
  const minMs = isZoom ? ZOOM_MIN_MS : REGION_MIN_MS;
  const shiftGroup = group && mode === 'move' ? groupBlocks(type, group, el) : null;
  let span = [a, b];
  const narrow = () => {
    S.selected = { type, id: item.id };
    S.multi = null;
  };
  follow(e, DRAG_THRESHOLD_PX, (dx) => {
    span = spanDrag(mode, a, b, dx / ppm, dur, minMs);
    el.classList.add('dragging');
    el.style.left = `${span[0] * ppm}px`;
    el.style.width = `${Math.max(14, (span[1] - span[0]) * ppm - 2)}px`;
    if (shiftGroup) shiftGroup((span[0] - a) * ppm);
  }, (moved) => {
    if (!moved) {
      if (group) {
        narrow();
        renderTimeline();
        hooks.renderPanel();
      }
      return;
    }
    const list = scene()[{ zoom: 'zooms', layout: 'cameraLayouts', annot: 'annotations', caption: 'subtitles' }[type]];
    if (shiftGroup) {
      const delta = outToSrc(span[0]).src - outToSrc(a).src;
      change(isZoom ? `zoom-group-${item.id}` : null, () => {
        for (const g of list) {
          if (!group.includes(g.id)) continue;
          [g.sourceStartMs, g.sourceEndMs] = shiftRange(g, delta, recordingMs());
        }
      }, { timeline: true, track: type !== 'caption' });
      return;
    }
    const [ns, ne] = sourceRange(span[0], span[1]);
    const before = stretches(item);
    narrow();
    if (!isZoom) {
      change(null, () => {
        item.sourceStartMs = ns;
        item.sourceEndMs = Math.max(ns + 100, ne);
      }, { timeline: true, panel: !!group, track: type === 'layout' });
      return;
    }
    change(`zoom-drag-${item.id}`, () => {
      if (item.easeInMs === 1) item.easeInMs = null;
      if (item.easeOutMs === 1) item.easeOutMs = null;
      if (before.length > 1) {
        const dragged = before.find((sp) => Math.abs(sp[0] - a) <= 2 && Math.abs(sp[1] - b) <= 2) || before[0];
        const copies = before.filter((sp) => sp !== dragged)
          .map((sp) => ({ ...structuredClone(item), id: uid(), sourceStartMs: sp[2], sourceEndMs: sp[3] }));
        list.splice(list.indexOf(item) + 1, 0, ...copies);
      }
      item.sourceStartMs = ns;
      item.sourceEndMs = ne;
    }, { timeline: true, panel: !!group });
  });
}

function beginMusicDrag(e, el, info) {
  const clip = findItem('music', info.id);
  if (!clip) return;
  S.selected = { type: 'music', id: clip.id };
  S.multi = null;
  S.tab = 'audio';
  markSelection();
  hooks.renderPanel();
  const mode = modeOf(e.target);
  const { ppm, dur } = geometry();
  const left0 = el.offsetLeft;
  const wave = el.querySelector('canvas.wave');
  if (wave) wave.style.width = `${wave.offsetWidth}px`;
  let next = null;
  follow(e, DRAG_THRESHOLD_PX, (dx) => {
    next = musicDrag(mode, clip, dx / ppm, dur);
    el.classList.add('dragging');
    const left = next.offsetMs * ppm;
    el.style.left = `${left}px`;
    el.style.width = `${Math.max(14, next.durMs * ppm - 2)}px`;
    if (wave && mode === 'l') wave.style.left = `${left0 - left}px`;
  }, (moved) => {
    if (!moved || !next) return;
    const v = next;
    change(null, () => {
      clip.offsetMs = Math.round(v.offsetMs);
      clip.inMs = Math.round(v.inMs);
      clip.durMs = Math.round(v.durMs);
    }, { track: false, timeline: true });
    hooks.syncMusic();
  });
}

function onPress(e) {
  if (e.button !== 0 || !P()) return;
  if (e.target.closest('.tl-add-music')) return;
  // A field of the side panel keeps no focus once the timeline is used, so
  // the keys (Delete, S, Z) act on what was picked here.
  const active = document.activeElement;
  if (active && active !== document.body && typeof active.blur === 'function') active.blur();
  const el = e.target.closest('.block, .tmark');
  const info = el && blockInfo.get(el);
  if (!info) {
    scrub(e);
    return;
  }
  e.preventDefault();
  if (info.kind === 'clip') beginClipDrag(e, el, info);
  else if (info.kind === 'ramp') pressRamp(e, info);
  else if (info.kind === 'marker') pressMarker(info);
  else if (info.kind === 'music') beginMusicDrag(e, el, info);
  else beginSpanDrag(e, el, info);
}

/** Installs the scrubbing and dragging handlers of the strip. */
export function bindScrub() {
  skeleton();
  $('tlInner').addEventListener('pointerdown', onPress);
}

/** Wires the edit buttons and the Speed select of the tool bar. */
export function bindTools() {
  $('btnSplit').addEventListener('click', splitAtPlayhead);
  $('btnDuplicate').addEventListener('click', duplicateSelected);
  $('btnDelete').addEventListener('click', deleteSelected);
  $('btnAutoZoom').addEventListener('click', autoZoom);
  // The select shows the clip the playhead was on when the controls were last
  // synced: bring it up to date before it opens, so choosing the factor it
  // showed still changes the clip now under the playhead.
  for (const ev of ['pointerdown', 'focus']) $('selSpeed').addEventListener(ev, () => hooks.syncControls());
  $('selSpeed').addEventListener('change', (e) => {
    setSpeed(Number(e.target.value));
    hooks.syncControls();
  });
}
