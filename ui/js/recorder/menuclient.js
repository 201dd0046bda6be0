// The bar's side of the menu protocol: the menu window shows the items, the
// bar keeps their pick handlers. DOM-free; `menu` binds it to the page.
import { BAR_W } from './prefs.js';
import { numberItems } from './menuitems.js';

/** A click that dismissed a menu also lands on its button: ignore that button
 * for this long after the close. */
export const REOPEN_GUARD_MS = 350;

/**
 * deps: invoke(command, args), now() in ms, leftOf(anchor) = the anchor's left
 * edge in the page.
 */
export function createMenuClient({ invoke, now, leftOf }) {
  let open = false;
  let handlers = new Map();
  let anchor = null;
  let closedAt = -Infinity;
  let closedAnchor = null;

  function noteClosed() {
    closedAt = now();
    closedAnchor = anchor;
    open = false;
  }

  /** The click that closed the menu of `a` lands on `a` too: hold it back. */
  const heldBack = (a) => !!a && a === closedAnchor && now() - closedAt < REOPEN_GUARD_MS;

  function closeMenu() {
    if (!open) return;
    open = false;
    invoke('close_menu_window').catch(() => {});
  }

  return {
    /** Shows the items above the bar at the anchor; answers the command's promise, or null when held back. */
    openMenu(items, a) {
      if (heldBack(a)) return null;
      const numbered = numberItems(items);
      handlers = numbered.handlers;
      anchor = a || null;
      const left = a ? Math.min(Math.max(leftOf(a), 8), BAR_W - 320) : 12;
      open = true;
      return invoke('open_menu_window', { items: numbered.wire, left }).catch((e) => {
        open = false;
        throw e;
      });
    },
    closeMenu,
    isMenuOpen: () => open,
    heldBack,
    /**
     * A click on a menu's button: with a menu open it only closes it; otherwise
     * it runs `show(a)`, which looks up what the menu lists (possibly slowly)
     * and opens it. The guard is read when the click arrives: lookups that
     * outlast it must not reopen the menu this click closed.
     */
    press(a, show) {
      if (open) {
        closeMenu();
        return undefined;
      }
      if (heldBack(a)) return undefined;
      return show(a);
    },
    /** The menu window reported a pick. */
    onPick(payload) {
      noteClosed();
      const h = handlers.get(payload && payload.id);
      if (h) h();
    },
    /** The menu window went away without a pick (or after one). */
    onClosed() {
      if (open) noteClosed();
      open = false;
    },
  };
}
