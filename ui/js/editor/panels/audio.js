// The Audio tab of the side panel: levels, click and typing sounds, and music.
import { S, P, hooks } from '../state.js';
import { el, h3, slider, toggle, segmented } from '../widgets.js';
import { refreshSliceAudio } from '../playback.js';
import { previewSound } from '../audio.js';
import { clips, addMusic, removeMusicClip } from '../music.js';
import { CLICK_STYLES, KEY_STYLES } from '../../sound/sounds.js';

const pct = (v) => `${Math.round(v * 100)}%`;
const secs = (v) => `${v.toFixed(1)} s`;
const or = (v, d) => (Number.isFinite(v) ? v : d);

function note(cls, text) {
  const p = document.createElement('p');
  p.className = cls;
  p.textContent = text;
  return p;
}

function button(text, cls, run) {
  const b = el(`<button type="button" class="${cls}"></button>`);
  b.textContent = text;
  b.addEventListener('click', run);
  return b;
}

/** Fills the panel element with the Audio tab. */
export function panelAudio(panel) {
  const a = () => P().config.audio;
  const m = P().media;
  // A control that applies the levels changes the bus gains; one that
  // resyncs restarts the sound, since it changes what is scheduled.
  const level = (key) => (v) => {
    a()[key] = v;
    refreshSliceAudio();
  };
  const resync = () => hooks.syncMusic();

  panel.append(h3('Audio'));
  if (!m.mic && !m.hasMicrophone && !m.hasSystemAudio) {
    panel.append(note('muted', 'No audio was recorded. Enable the microphone or system audio in the recorder toolbar.'));
  }
  panel.append(slider('Master volume', 0, 1, 0.01, () => or(a().volume, 0.5), level('volume'), { fmt: pct }));
  panel.append(slider('Microphone', 0, 1, 0.01, () => or(a().micVolume, 1), level('micVolume'), { fmt: pct }));
  if (!m.mic) {
    panel.append(note('hint', 'This recording has no separate microphone track (it was recorded before microphones ' +
      'were split out), so the Device slider controls everything.'));
  }
  panel.append(slider('Device audio', 0, 1, 0.01, () => or(a().deviceVolume, 1), level('deviceVolume'), { fmt: pct }));

  panel.append(h3('Sound effects'));
  panel.append(toggle('Mouse click sounds', 'Plays a click at every click in the recording.', () => !!a().clickSounds,
    (v) => {
      a().clickSounds = v;
      resync();
    }));
  if (a().clickSounds) {
    panel.append(segmented('Click style', CLICK_STYLES, () => a().clickStyle || 'soft', (v) => {
      a().clickStyle = v;
      resync();
      previewSound('click', v);
    }));
    panel.append(slider('Click volume', 0, 1, 0.01, () => or(a().clickVolume, 0.6), level('clickVolume'), { fmt: pct }));
  }
  panel.append(toggle('Keyboard typing sounds', 'Plays a key sound for every key you pressed.', () => !!a().keySounds,
    (v) => {
      a().keySounds = v;
      resync();
    }));
  if (a().keySounds) {
    panel.append(segmented('Keyboard style', KEY_STYLES, () => a().keyStyle || 'mechanical', (v) => {
      a().keyStyle = v;
      resync();
      previewSound('key', v);
    }));
    panel.append(slider('Typing volume', 0, 1, 0.01, () => or(a().keyVolume, 0.5), level('keyVolume'), { fmt: pct }));
  }

  panel.append(h3('Music'));
  const list = clips();
  const sel = S.selected && S.selected.type === 'music' ? list.find((c) => c.id === S.selected.id) : null;
  if (list.length && (m.mic || m.hasMicrophone)) {
    panel.append(toggle('Lower music when I speak', 'Ducks the music under your microphone.', () => !!a().duckMusic,
      (v) => {
        a().duckMusic = v;
        resync();
      }));
    if (a().duckMusic) {
      panel.append(slider('Music while speaking', 0.05, 0.8, 0.05, () => or(a().duckLevel, 0.3), (v) => {
        a().duckLevel = v;
        resync();
      }, { fmt: pct, key: 'duck-level' }));
    }
  }
  if (sel) {
    const id = sel.id;
    const fade = (field) => (v) => {
      const c = clips().find((x) => x.id === id);
      if (c) c[field] = Math.round(v * 1000);
      resync();
    };
    const get = (field) => () => {
      const c = clips().find((x) => x.id === id);
      return Math.max(0, (c && c[field]) || 0) / 1000;
    };
    panel.append(slider('Fade in', 0, 5, 0.1, get('fadeInMs'), fade('fadeInMs'), { fmt: secs, key: `fade-in-${id}` }));
    panel.append(slider('Fade out', 0, 5, 0.1, get('fadeOutMs'), fade('fadeOutMs'), { fmt: secs, key: `fade-out-${id}` }));
  }
  if (list.length) {
    panel.append(slider('Music volume', 0, 1, 0.01, () => or(a().musicVolume, 0.5), level('musicVolume'), { fmt: pct }));
    panel.append(note('hint', 'Drag a green block to place it, drag its ends to trim, and press S to split at the playhead.'));
  }
  panel.append(button('Add music…', 'btn-line', () => addMusic()));
  if (sel) panel.append(button('Delete selected music clip', 'btn-line danger', () => removeMusicClip(sel.id)));
}
