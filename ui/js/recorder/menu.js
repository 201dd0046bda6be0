// The bar's menu client: opens its menus in the menu window and runs the
// handler of the item picked there.
import { invoke, listen } from '../bridge.js';
import { createMenuClient } from './menuclient.js';

const client = createMenuClient({
  invoke,
  now: () => performance.now(),
  leftOf: (anchor) => anchor.getBoundingClientRect().left,
});

listen('menu-pick', (e) => client.onPick(e.payload));
listen('menu-closed', () => client.onClosed());

/** Items are {header} or {label, sub, checked, onPick}; anchor is the button it hangs from. */
export function openMenu(items, anchor) {
  const sent = client.openMenu(items, anchor);
  return sent || Promise.resolve();
}

export const closeMenu = () => client.closeMenu();
export const isMenuOpen = () => client.isMenuOpen();
/** True while a click on `anchor` is the one that just closed its menu. */
export const menuHeldBack = (anchor) => client.heldBack(anchor);

/** A click on the button `anchor` whose menu `show(anchor)` builds and opens. */
export function pressMenuButton(anchor, show) {
  return Promise.resolve(client.press(anchor, show));
}
