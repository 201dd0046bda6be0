// The raw-files menu: save copies of the untouched recordings, show them in
// the file manager, or open the screen recording in the compressor.
import { invoke, dialog, FILE_MANAGER } from '../bridge.js';
import { P, dir } from './state.js';
import { showMenu } from './menus.js';

/** The proposed file name of a raw copy: "<project name> <label>.<extension>". */
export function rawCopyName(projectName, rel, label) {
  const ext = rel.slice(rel.lastIndexOf('.') + 1);
  const base = (projectName || 'recording').replace(/[\\/:]/g, '-');
  return `${base} ${label}.${ext}`;
}

/** A path with repeated separators, "." and ".." folded, for comparing two paths. */
export function normalPath(p) {
  const out = [];
  for (const part of String(p).split('/')) {
    if (part === '' || part === '.') continue;
    if (part === '..') out.pop();
    else out.push(part);
  }
  return `/${out.join('/')}`;
}

/**
 * Copies a project file to a chosen path and shows the copy in the file
 * manager. Refuses to copy a file onto itself; a failure is shown, and only a
 * finished copy is revealed. `io` holds invoke and alert (tests pass fakes).
 */
export async function copyRaw(src, dst, io = { invoke, alert: (m) => alert(m) }) {
  // Copying a recording onto itself would destroy it.
  if (normalPath(dst) === normalPath(src)) {
    io.alert(`Could not save the copy: That would replace a file of the project's recording: ${dst}`);
    return false;
  }
  try {
    await io.invoke('copy_file', { src, dst });
  } catch (e) {
    io.alert(`Could not save the copy: ${e && e.message ? e.message : e}`);
    return false;
  }
  io.invoke('reveal_in_finder', { path: dst }).catch(() => {});
  return true;
}

async function saveCopy(rel, label) {
  const ext = rel.slice(rel.lastIndexOf('.') + 1);
  let path;
  try {
    path = await dialog.save({
      defaultPath: rawCopyName(P().name, rel, label),
      filters: [{ name: ext.toUpperCase(), extensions: [ext] }],
    });
  } catch (e) {
    return;
  }
  if (path) await copyRaw(`${dir}/${rel}`, path);
}

/** Opens the raw-files menu under `anchor`. */
export function rawMenu(anchor) {
  const m = P().media;
  const items = [
    { header: 'Raw recording files' },
    { label: 'Save raw screen video as…', run: () => saveCopy(m.screen, '(raw screen)') },
  ];
  if (m.camera) items.push({ label: 'Save raw camera video as…', run: () => saveCopy(m.camera, '(raw camera)') });
  items.push(
    '-',
    {
      label: `Show raw files in ${FILE_MANAGER}`,
      run: () => invoke('reveal_in_finder', { path: `${dir}/${m.screen}` }).catch(() => {}),
    },
    {
      label: 'Open raw video in compressor…',
      run: () => invoke('show_compressor', { input: `${dir}/${m.screen}` }).catch(() => {}),
    },
  );
  showMenu(anchor, items);
}
