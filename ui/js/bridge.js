// The page bridge: the one module through which page scripts reach the native
// side (commands, events, windows, dialogs, local files) and learn the platform.

const KV = typeof window !== 'undefined' ? window.__KV__ : undefined;

const UA = typeof navigator !== 'undefined' ? navigator.userAgent : '';
const IS_MAC = /Mac OS X|Macintosh/.test(UA) && !/Linux/.test(UA);
const IS_LINUX = /Linux|X11/.test(UA) && !/Android/.test(UA);

/** True where Ctrl-style shortcuts and the Windows-side page branches apply
 * (Windows and Linux); false on macOS. */
export const IS_WINDOWS = /Windows/.test(UA) || (!IS_MAC && IS_LINUX);

/** Base URL of the frame scheme `kv`. WebKitGTK serves custom schemes directly. */
export const KV_BASE = /Windows/.test(UA) ? 'http://kv.localhost' : 'kv://localhost';

/** Name of the system file manager used in page texts. */
export const FILE_MANAGER = /Windows/.test(UA) ? 'Explorer' : IS_MAC ? 'Finder' : 'Files';

/** Name of the operating system the program runs on, for page texts. */
const SYSTEM_NAME = /Windows/.test(UA) ? 'Windows' : IS_MAC ? 'macOS' : 'Linux';

/** Calls a program command by name; resolves with its answer, rejects with its error text. */
export function invoke(command, args, options) {
  return KV.core.invoke(command, args, options);
}

/** Subscribes to a native or page event; resolves with a function that ends it. */
export function listen(event, handler) {
  return KV.event.listen(event, handler);
}

/** The shell's events for files dragged onto the page from another program:
 * entering ({paths}), dropped ({paths}) and leaving (null). */
export const DRAG_ENTER = 'kv://drag-enter';
export const DRAG_DROP = 'kv://drag-drop';
export const DRAG_LEAVE = 'kv://drag-leave';

/** Sends an event to all pages. */
export function emit(event, payload) {
  return KV.event.emit(event, payload);
}

/** URL of the asset protocol for a local file (files inside a project folder). */
export function convertFileSrc(path) {
  return KV.core.convertFileSrc(path);
}

/** The page's own window. */
export function currentWindow() {
  return KV.window.getCurrentWindow();
}

export const LogicalSize = KV ? KV.window.LogicalSize : class {};
export const LogicalPosition = KV ? KV.window.LogicalPosition : class {};

/** File dialogs: open({multiple, filters, directory, defaultPath}), save({defaultPath, filters}). */
export const dialog = KV ? KV.dialog : {};

/** The last component of a path, splitting at "/" and "\\" alike. */
export function baseName(path) {
  const s = String(path);
  const i = Math.max(s.lastIndexOf('/'), s.lastIndexOf('\\'));
  return i < 0 ? s : s.slice(i + 1);
}

/** Rewrites macOS wording for Ctrl-style platforms: the file manager, the
 * system's name and the shortcut signs. */
export function rewriteWording(text) {
  return String(text)
    .split('Finder').join(FILE_MANAGER)
    .split('macOS').join(SYSTEM_NAME)
    .split('⇧⌘').join('Ctrl+Shift+')
    .split('⌘⇧').join('Ctrl+Shift+')
    .split('⌘').join('Ctrl+');
}

function rewriteDocument(doc) {
  for (const el of doc.querySelectorAll('[title]')) el.title = rewriteWording(el.title);
  const root = doc.body || doc.documentElement;
  if (!root) return;
  const walker = doc.createTreeWalker(root, 4 /* NodeFilter.SHOW_TEXT */);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const t = n.nodeValue;
    if (t.includes('Finder') || t.includes('macOS') || t.includes('⌘')) n.nodeValue = rewriteWording(t);
  }
}

if (IS_WINDOWS && typeof document !== 'undefined') rewriteDocument(document);
