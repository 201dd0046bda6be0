// Driving the recorder bar's option menus from a WebDriver session
// (webdriver.mjs): the menus show in a window of their own, the menu window.
import { waitFor, sleep } from './webdriver.mjs';
import { clickCss } from './editor-window.mjs';

const menuShown = (s) => s.invoke('plugin:window|is_visible', { label: 'menu' });

/** Runs fn on the window that shows `page`, then comes back to the window the session was on. */
export async function onPage(s, page, fn) {
  const back = await s.handle();
  try {
    const h = await waitFor(async () => {
      for (const x of await s.handles()) {
        await s.switchTo(x);
        if ((await s.url()).includes(`/${page}`)) return x;
      }
      return null;
    }, 10000, page);
    await s.switchTo(h);
    return await fn();
  } finally {
    await s.switchTo(back);
  }
}

/** Opens the menu of an option button on the bar; answers its items' labels. */
export async function openMenu(s, button) {
  await sleep(400); // the bar holds its menu buttons back for a moment after a menu closed
  await clickCss(s, button);
  await waitFor(() => menuShown(s), 10000, 'the menu');
  return onPage(s, 'menu.html', () => s.run(() =>
    [...document.querySelectorAll('#card .item .label')].map((el) => el.textContent)));
}

/** Clicks the open menu's item labelled `label`; waits until the menu closed. */
export async function pickItem(s, label) {
  await onPage(s, 'menu.html', async () => {
    const n = await s.run((l) => [...document.getElementById('card').children]
      .findIndex((el) => el.classList.contains('item') && el.querySelector('.label').textContent === l), label);
    if (n < 0) throw new Error(`no menu item ${label}`);
    await clickCss(s, `#card > :nth-child(${n + 1})`);
  });
  await waitFor(async () => !(await menuShown(s)), 10000, 'the menu to close');
}
