// Driving editor windows from a WebDriver session (webdriver.mjs): open one
// from the recorder window, wait until its preview is ready, press its
// controls, close it.
import { waitFor } from './webdriver.mjs';

/** Opens the editor of `dir` from the recorder window (handle `recorder`); switches to it and answers its handle. */
export async function openEditor(s, recorder, dir) {
  await s.switchTo(recorder);
  const known = await s.handles();
  await s.invoke('open_editor', { dir });
  const h = await s.waitForNewHandle(known);
  await s.switchTo(h);
  await waitFor(async () => (await s.url()).includes('editor.html'), 10000, 'the editor page');
  return h;
}

/**
 * Waits until the current editor has its render track and its preview is
 * prepared; answers the track's {ms, count}. Page calls that fail meanwhile
 * (the page still loading) count as not ready.
 */
export function editorReady(s, timeoutMs = 30000) {
  return waitFor(async () => {
    try {
      return await s.run(async () => {
        const { S } = await import('/js/editor/state.js');
        return S.track && document.getElementById('prep').hidden && { ms: S.track.durationMs, count: S.track.count };
      });
    } catch (e) {
      return null;
    }
  }, timeoutMs, 'the editor to be ready');
}

/** Closes the current editor window from the recorder window, as its close button does; waits until it is gone. */
export async function closeEditor(s, recorder, h) {
  const label = await s.run(() => window.__KV_INTERNALS__.label);
  await s.switchTo(recorder);
  await s.invoke('plugin:window|close', { label });
  await waitFor(async () => !(await s.handles()).includes(h), 10000, 'the editor window to close');
}

/** Clicks the first element matching `css`. */
export async function clickCss(s, css) {
  const el = await s.call('POST', '/element', { using: 'css selector', value: css });
  await s.call('POST', `/element/${Object.values(el)[0]}/click`, {});
}

/** Clicks the popover menu's button labelled `label`, once it is shown. */
export async function menuItem(s, label) {
  const el = await waitFor(async () => {
    try {
      return await s.call('POST', '/element', { using: 'xpath', value: `//div[@id='menu']/button[normalize-space()='${label}']` });
    } catch (e) {
      return null;
    }
  }, 5000, `menu item ${label}`);
  await s.call('POST', `/element/${Object.values(el)[0]}/click`, {});
}
