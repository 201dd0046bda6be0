// Clips and regions read against the recording's real length: what is shown,
// what the person is told, and what a later save writes back.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fitToRecording, fitNotice, savedForm } from '../js/editor/recording-fit.js';

const clip = (id, start, end, extra = {}) => ({ id, sourceStartMs: start, sourceEndMs: end, timeScale: 1, ...extra });
const region = (id, start, end) => ({ id, sourceStartMs: start, sourceEndMs: end });

function project(durationMs, scene) {
  return {
    name: 'P',
    media: { screen: 'screen.mp4', durationMs },
    scene: { slices: [], zooms: [], cameraLayouts: [], annotations: [], subtitles: [], musicClips: [], ...scene },
    config: {},
  };
}

const ends = (p, list) => p.scene[list].map((x) => [x.sourceStartMs, x.sourceEndMs]);

test('what is shown and what the person is told, by how the recording and the project differ', () => {
  const cases = [
    {
      name: 'a recording cut to half its length',
      stored: 10000, real: 5000, slices: [clip('a', 0, 4000), clip('b', 4000, 10000)],
      shown: [[0, 4000], [4000, 5000]], duration: 5000, notice: /shorter than this project says: 0:05\.0 of 0:10\.0/,
    },
    {
      name: 'one clip far past the end of a 3 s take',
      stored: 3000, real: 3000, slices: [clip('a', 0, 324000000)],
      shown: [[0, 3000]], duration: 3000, notice: /clips reach past the end of the recording \(0:03\.0\)/,
    },
    {
      name: 'a clip that starts past the end and one before the start',
      stored: 3000, real: 3000, slices: [clip('a', -500, 1000), clip('b', 36000000, 36001000)],
      shown: [[0, 1000], [3000, 3000]], duration: 3000, notice: /reach past the end/,
    },
    {
      name: 'a proxy a little longer than the stored length',
      stored: 60500, real: 60800, slices: [clip('a', 0, 60500)],
      shown: [[0, 60500]], duration: 60500, notice: null, untouched: true,
    },
    {
      name: 'a proxy a little shorter than the stored length',
      stored: 60500, real: 60100, slices: [clip('a', 0, 60500)],
      shown: [[0, 60500]], duration: 60500, notice: null, untouched: true,
    },
    {
      name: 'a recording longer than the stored length',
      stored: 60000, real: 61000, slices: [clip('a', 0, 60000)],
      shown: [[0, 60000]], duration: 61000, notice: null,
    },
    {
      name: 'a clip end of 0 (to the end)',
      stored: 3000, real: 3000, slices: [clip('a', 0, 0)],
      shown: [[0, 3000]], duration: 3000, notice: null,
    },
  ];
  for (const c of cases) {
    const p = project(c.stored, { slices: c.slices });
    const fit = fitToRecording(p, c.real);
    assert.deepEqual(ends(p, 'slices'), c.shown, c.name);
    assert.equal(p.media.durationMs, c.duration, c.name);
    if (c.untouched) assert.equal(fit, null, c.name);
    const note = fitNotice(fit);
    if (c.notice) assert.match(note, c.notice, c.name);
    else assert.equal(note, null, c.name);
  }
  // Without a real length (no proxy answer) nothing changes.
  const p = project(3000, { slices: [clip('a', 0, 324000000)] });
  for (const real of [0, NaN, Infinity, undefined]) assert.equal(fitToRecording(p, real), null);
  assert.deepEqual(ends(p, 'slices'), [[0, 324000000]]);
});

test('regions are read against the recording too', () => {
  const p = project(10000, {
    slices: [clip('a', 0, 10000)],
    zooms: [region('z', 2000, 9000)],
    cameraLayouts: [region('l', 0, 12000)],
    annotations: [region('n', 6000, 8000)],
    subtitles: [{ ...region('c', 4000, 5600), text: 'hi', wordStarts: [4000, 5200] }],
    musicClips: [{ id: 'm', offsetMs: 9000, durMs: 4000 }],
  });
  fitToRecording(p, 5000);
  assert.deepEqual(ends(p, 'zooms'), [[2000, 5000]]);
  assert.deepEqual(ends(p, 'cameraLayouts'), [[0, 5000]]);
  assert.deepEqual(ends(p, 'annotations'), [[5000, 5000]]);
  assert.deepEqual(ends(p, 'subtitles'), [[4000, 5000]]);
  assert.deepEqual(p.scene.subtitles[0].wordStarts, [4000, 5200]);
  // Music lies in output time, not in the recording.
  assert.deepEqual(p.scene.musicClips[0], { id: 'm', offsetMs: 9000, durMs: 4000 });
});

test('a save writes back what was only narrowed for showing, and what the person edited as edited', () => {
  const open = () => {
    const p = project(10000, {
      slices: [clip('a', 0, 4000), clip('b', 4000, 10000), clip('c', 2000, 0)],
      zooms: [region('z', 2000, 9000)],
      subtitles: [region('s', 7000, 8000)],
    });
    return { p, fit: fitToRecording(p, 5000) };
  };

  // An unrelated edit: everything goes back as it was stored; the open project keeps what it shows.
  {
    const { p, fit } = open();
    p.config.styles = { cornerRadius: 18 };
    const saved = savedForm(p, fit);
    assert.deepEqual(ends(saved, 'slices'), [[0, 4000], [4000, 10000], [2000, 0]]);
    assert.deepEqual(ends(saved, 'zooms'), [[2000, 9000]]);
    assert.deepEqual(ends(saved, 'subtitles'), [[7000, 8000]]);
    assert.equal(saved.media.durationMs, 10000);
    assert.deepEqual(saved.config.styles, { cornerRadius: 18 });
    assert.deepEqual(ends(p, 'slices'), [[0, 4000], [4000, 5000], [2000, 5000]]);
    assert.equal(p.media.durationMs, 5000);
    // Records that were not narrowed are the open project's own.
    assert.equal(saved.scene.slices[0], p.scene.slices[0]);
  }

  // Undo and redo rebuild the records from copies: the values still go back.
  {
    const { p, fit } = open();
    p.scene = JSON.parse(JSON.stringify(p.scene));
    assert.deepEqual(ends(savedForm(p, fit), 'slices'), [[0, 4000], [4000, 10000], [2000, 0]]);
  }

  // A narrowed clip edited (trimmed, split or deleted): the clips and the length are saved as the person left them.
  for (const edit of [
    (p) => { p.scene.slices[1].sourceEndMs = 4800; },
    (p) => { p.scene.slices.splice(1, 1); },
    (p) => { p.scene.slices[1].sourceEndMs = 4500; p.scene.slices.splice(2, 0, clip('new', 4500, 5000)); },
  ]) {
    const { p, fit } = open();
    edit(p);
    const saved = savedForm(p, fit);
    assert.deepEqual(ends(saved, 'slices'), ends(p, 'slices').map(([s, e], i) => (p.scene.slices[i].id === 'c' ? [s, 0] : [s, e])));
    assert.equal(saved.media.durationMs, 5000);
  }

  // An edited region is saved as edited; the others go back.
  {
    const { p, fit } = open();
    p.scene.zooms[0].sourceEndMs = 4200;
    const saved = savedForm(p, fit);
    assert.deepEqual(ends(saved, 'zooms'), [[2000, 4200]]);
    assert.deepEqual(ends(saved, 'subtitles'), [[7000, 8000]]);
    assert.equal(saved.media.durationMs, 10000);
  }

  // Nothing narrowed: the project is saved as it is.
  const p = project(3000, { slices: [clip('a', 0, 3000)] });
  assert.equal(savedForm(p, fitToRecording(p, 3000)), p);
});
