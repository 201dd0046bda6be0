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

  return {
    /** Shows the items above the bar at the anchor; answers the command's promise, or null when held back. */
    openMenu(items, a) {
      if (a && a === closedAnchor && now() - closedAt < REOPEN_GUARD_MS) return null;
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
    closeMenu() {
      if (!open) return;
      open = false;
      invoke('close_menu_window').catch(() => {});
    },
    isMenuOpen: () => open,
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
