// The Captions tab of the side panel: captions generated from the recording's
// speech with whisper.cpp, typed, imported from SRT or WebVTT files and
// exported as SRT; the caption list and the selected caption; the caption look.
import { invoke, listen, dialog, IS_WINDOWS } from '../../bridge.js';
import { S, P, dir, uid, fmt, hooks, findItem } from '../state.js';
import { change } from '../history.js';
import { el, h3, slider, toggle, segmented, colorField } from '../widgets.js';
import { outToSrc, srcToOut, nearPlayhead } from '../timemap.js';
import { parseSubtitles, writeSrt } from '../srt.js';
import {
  PRESET_NAMES, WHISPER_MODELS, LANGUAGES, BOX_COLOR, HIGHLIGHT_COLOR, englishOnly, applyPreset, repairPreset,
  progressText, sortedCaptions, captionCount, captionRowText, durationHint, generatedCaptions, importedCaptions,
  exportItems, srtFileName,
} from './captions-model.js';

export { SUBTITLE_PRESETS } from './captions-model.js';

/** Generation state of this page, outside the project and its undo history. */
export const whisper = { model: 'small.en', language: 'auto', busy: false, msg: '' };

const MAX_ROWS = 60;
const CREDIT = 'Speech recognition by whisper.cpp (MIT licence) with the Whisper models by OpenAI (MIT licence).';

const MULTI_HINT = IS_WINDOWS
  ? 'Drag any selected caption to move them all together. Ctrl-click adds or removes one, Shift-click selects a range, ' +
    'Ctrl+A selects all.'
  : 'Drag any selected caption to move them all together. ⌘ / Ctrl-click adds or removes one, Shift-click selects a ' +
    'range, ⌘ / Ctrl + A selects all.';

const errorText = (e) => (e && e.message ? e.message : String(e));
const rebuild = () => hooks.renderPanel();
// Keys typed into a field of this panel are the field's, not the editor's shortcuts.
const keepKeys = (node) => node.addEventListener('keydown', (e) => e.stopPropagation());

/** What the panel's actions reach outside the page; tests pass fakes. */
const shell = {
  invoke,
  listen,
  dialog,
  alert: (text) => alert(text),
  status: (text) => {
    const line = document.getElementById('whisper-status');
    if (line) line.textContent = text;
  },
};

function subtitles() {
  const scene = P().scene;
  if (!Array.isArray(scene.subtitles)) scene.subtitles = [];
  return scene.subtitles;
}

function button(text, className, onClick) {
  const b = document.createElement('button');
  b.type = 'button';
  b.className = className;
  b.textContent = text;
  b.addEventListener('click', onClick);
  return b;
}

function muted(text, className = 'muted') {
  const p = document.createElement('p');
  p.className = className;
  p.textContent = text;
  return p;
}

// The language choice: a row of buttons like the segmented control, but no
// edit of the project (the choice is this page's, like the model).
function languageField() {
  const field = el('<div class="field"><div class="lbl"><span class="name"></span></div><div class="seg"></div></div>');
  field.querySelector('.name').textContent = 'Language';
  const group = field.querySelector('.seg');
  for (const [code, label] of LANGUAGES) {
    const b = button(label, code === whisper.language ? 'on' : '', () => {
      whisper.language = code;
      rebuild();
    });
    group.append(b);
  }
  return field;
}

function modelField() {
  const field = el('<div class="field"><div class="lbl"><span class="name"></span></div><select></select></div>');
  field.querySelector('.name').textContent = 'Model';
  const select = field.querySelector('select');
  select.setAttribute('aria-label', 'Model');
  for (const [id, label] of WHISPER_MODELS) {
    const o = document.createElement('option');
    o.value = id;
    o.textContent = label;
    select.append(o);
  }
  select.value = whisper.model;
  select.addEventListener('change', () => {
    whisper.model = select.value;
    rebuild();
  });
  keepKeys(select);
  return field;
}

// ---- generating, importing, exporting ------------------------------------------------

/**
 * Transcribes the recording and appends the captions in one edit. The first
 * captions of a project switch the look to the TikTok preset.
 */
export async function generateCaptions(io = shell) {
  if (whisper.busy) return;
  whisper.busy = true;
  whisper.msg = 'Starting…';
  rebuild();
  let unlisten = null;
  try {
    unlisten = await io.listen('whisper-progress', (e) => {
      whisper.msg = progressText(e && e.payload);
      io.status(whisper.msg);
    });
    const segments = await io.invoke('whisper_transcribe', {
      dir, project: P(), model: whisper.model, language: whisper.language,
    });
    if (!Array.isArray(segments) || !segments.length) {
      io.alert('No speech was found in this recording.');
    } else {
      change(null, () => {
        const list = subtitles();
        if (!list.length) {
          if (!P().config.subtitles) P().config.subtitles = {};
          applyPreset(P().config.subtitles, 'tiktok');
        }
        list.push(...generatedCaptions(segments, uid));
        S.selected = null;
        S.multi = null;
      }, { panel: true, timeline: true, track: false });
    }
  } catch (e) {
    io.alert(`Caption generation failed: ${errorText(e)}`);
  } finally {
    if (unlisten) unlisten();
    whisper.busy = false;
    whisper.msg = '';
    rebuild();
  }
}

/** Adds the cues of a chosen SRT or WebVTT file as captions, in one edit. */
export async function importSubtitles(io = shell) {
  let text;
  try {
    let path = await io.dialog.open({ multiple: false, filters: [{ name: 'Subtitles', extensions: ['srt', 'vtt'] }] });
    if (Array.isArray(path)) path = path[0];
    if (!path) return;
    text = await io.invoke('read_text_file', { path });
  } catch (e) {
    io.alert(`Could not read that file: ${errorText(e)}`);
    return;
  }
  const items = parseSubtitles(text);
  if (!items.length) {
    io.alert('No captions found in that file.');
    return;
  }
  change(null, () => {
    subtitles().push(...importedCaptions(items, outToSrc, uid));
    S.selected = null;
    S.multi = null;
  }, { panel: true, timeline: true, track: false });
}

/** Writes the captions that show in the output to a chosen SRT file. */
export async function exportSubtitles(io = shell) {
  const items = exportItems(P().scene.subtitles, srcToOut);
  if (!items.length) {
    io.alert('There are no captions to export.');
    return;
  }
  let begun = false;
  try {
    const path = await io.dialog.save({ defaultPath: srtFileName(P().name), filters: [{ name: 'SRT', extensions: ['srt'] }] });
    if (!path) return;
    const bytes = new TextEncoder().encode(writeSrt(items));
    await io.invoke('export_begin', { path });
    begun = true;
    await io.invoke('export_write', bytes, { headers: { 'x-position': '0' } });
    await io.invoke('export_end');
  } catch (e) {
    // A failed export is dropped with its temporary file; the target stays as it was.
    if (begun) io.invoke('export_abort').catch(() => {});
    io.alert(`Could not save the file: ${errorText(e)}`);
  }
}

// ---- selection block ------------------------------------------------------------------

function selectionBlock(p, captions) {
  const sel = S.selected && S.selected.type === 'caption' ? findItem('caption', S.selected.id) : null;
  if (sel && Array.isArray(S.multi) && S.multi.length > 1) {
    const n = S.multi.length;
    p.append(
      h3(`${n} captions selected`),
      muted(MULTI_HINT, 'hint'),
      button(`Delete ${n} captions`, 'btn-line danger', () => hooks.deleteSelection()),
      button('Deselect', 'btn-line', () => {
        S.selected = null;
        S.multi = null;
        hooks.renderTimeline();
        rebuild();
      }),
    );
    return;
  }
  if (sel) {
    const field = el('<div class="field"><div class="lbl"><span class="name"></span></div><textarea rows="3"></textarea></div>');
    field.querySelector('.name').textContent = 'Text';
    const area = field.querySelector('textarea');
    area.spellcheck = false;
    area.setAttribute('aria-label', 'Caption text');
    area.value = sel.text ?? '';
    area.addEventListener('input', () => {
      const text = area.value;
      change(`cap-${sel.id}`, () => { sel.text = text; }, { track: false, redraw: nearPlayhead(sel), relabel: ['caption', sel.id] });
    });
    keepKeys(area);
    p.append(h3('Selected caption'), field, muted(durationHint(sel), 'hint'),
      button('Delete caption', 'btn-line danger', () => hooks.deleteSelection()));
    return;
  }
  if (!captions.length) return;
  p.append(h3(captionCount(captions.length)));
  for (const c of captions.slice(0, MAX_ROWS)) {
    const out = srcToOut(c.sourceStartMs);
    p.append(button(captionRowText(c, out, fmt), 'note-row', () => {
      S.selected = { type: 'caption', id: c.id };
      S.multi = null;
      hooks.seek(out ?? 0);
      hooks.renderTimeline();
      rebuild();
    }));
  }
}

// ---- style ------------------------------------------------------------------------------

function styleControls(p) {
  const st = () => P().config.subtitles;
  const pct = (v) => `${Math.round(v * 100)}%`;
  const px = (v) => `${v} px`;
  p.append(
    h3('Style'),
    segmented('Preset', PRESET_NAMES, () => st().style, (v) => applyPreset(st(), v)),
    slider('Size', 24, 120, 1, () => st().size, (v) => { st().size = v; }, { fmt: px, key: 'sub-size' }),
    slider('Height', 0.15, 0.95, 0.01, () => st().y, (v) => { st().y = v; }, { fmt: pct, key: 'sub-y' }),
    slider('Width', 0.2, 0.95, 0.01, () => st().width, (v) => { st().width = v; }, { fmt: pct, key: 'sub-w' }),
    colorField('Text color', () => st().color, (v) => { st().color = v; }),
    toggle('Highlight spoken word', 'Colours each word as it is said.', () => !!st().highlight,
      (on) => { st().highlight = on ? HIGHLIGHT_COLOR : ''; }),
  );
  if (st().highlight) p.append(colorField('Highlight color', () => st().highlight, (v) => { st().highlight = v; }));
  p.append(slider('Stroke width', 0, 30, 1, () => st().outlineWidth, (v) => { st().outlineWidth = v; },
    { fmt: px, key: 'sub-ow' }));
  if (st().outlineWidth > 0) p.append(colorField('Stroke color', () => st().outlineColor, (v) => { st().outlineColor = v; }));
  p.append(
    toggle('Capital letters', null, () => !!st().uppercase, (v) => { st().uppercase = v; }),
    toggle('Pop in', 'A quick bounce when each caption appears.', () => !!st().pop, (v) => { st().pop = v; }),
    toggle('Box behind text', null, () => !!st().background, (on) => { st().background = on ? BOX_COLOR : ''; }),
  );
}

// ---- the panel ------------------------------------------------------------------------------

/** Builds the Captions tab into the panel element `p` (anew on every rebuild). */
export function panelCaptions(p) {
  repairPreset(P().config);
  p.append(
    h3('Captions'),
    muted('Type captions or import an SRT file. They sit in the middle of the bottom third of the video, like TikTok.'),
    h3('Auto captions'),
    muted('Transcribes the microphone on this computer with whisper.cpp. The first run downloads the model you pick ' +
      '(once); the audio never leaves your machine.'),
    modelField(),
  );
  if (!englishOnly(whisper.model)) p.append(languageField());
  const generate = button(whisper.busy ? 'Working…' : 'Generate captions', 'btn-line', () => generateCaptions());
  generate.disabled = whisper.busy;
  p.append(generate);
  if (whisper.busy) {
    const status = muted(whisper.msg, 'hint muted');
    status.id = 'whisper-status';
    p.append(status);
  }
  p.append(muted(CREDIT, 'hint muted'));
  const row = el('<div class="btn-row"></div>');
  row.append(
    button('Add caption', 'btn-line', () => hooks.addCaptionAtPlayhead()),
    button('Import SRT…', 'btn-line', () => importSubtitles()),
    button('Export SRT…', 'btn-line', () => exportSubtitles()),
  );
  p.append(row);
  selectionBlock(p, sortedCaptions(P().scene.subtitles));
  styleControls(p);
}
