// The bar's menu client and the area picker's geometry.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createMenuClient, REOPEN_GUARD_MS } from '../js/recorder/menuclient.js';
import { dragRect, pickOutcome, sizeLabelTop, frameBands, outlineBox, queryNumber } from '../js/areageom.js';

function client({ fail = false } = {}) {
  const calls = [];
  let t = 1000;
  const c = createMenuClient({
    invoke: (cmd, args) => {
      calls.push([cmd, args]);
      return fail && cmd === 'open_menu_window' ? Promise.reject('no recorder window') : Promise.resolve(null);
    },
    now: () => t,
    leftOf: (a) => a.left,
  });
  return { c, calls, advance: (ms) => { t += ms; } };
}

test('opening sends the numbered items and the clamped anchor', async () => {
  const { c, calls } = client();
  const items = [{ header: 'Camera' }, { label: 'No camera', checked: true }];
  for (const [anchor, left] of [[{ left: 300 }, 300], [{ left: 2 }, 8], [{ left: 1000 }, 780], [null, 12]]) {
    await c.openMenu(items, anchor);
    c.onClosed();
    assert.deepEqual(calls.pop(), ['open_menu_window', {
      items: [{ header: 'Camera' }, { id: 1, label: 'No camera', sub: '', checked: true }], left,
    }]);
  }
});

test('a pick runs its handler once and closes; the close that follows is ignored', async () => {
  const { c, calls } = client();
  const ran = [];
  await c.openMenu([{ label: 'a', onPick: () => ran.push('a') }, { label: 'b', onPick: () => ran.push('b') }], { left: 50 });
  assert.equal(c.isMenuOpen(), true);
  c.onPick({ id: 1 });
  c.onClosed();
  c.onPick({ id: 7 }); // an id it does not hold
  assert.deepEqual(ran, ['b']);
  assert.equal(c.isMenuOpen(), false);
  c.closeMenu(); // nothing open: no command
  assert.deepEqual(calls.map((x) => x[0]), ['open_menu_window']);
});

test('the click that dismissed a menu does not reopen it on its own button', async () => {
  const { c, calls, advance } = client();
  const cam = { left: 300 };
  const mic = { left: 460 };
  await c.openMenu([{ label: 'x' }], cam);
  c.onClosed(); // focus went to the bar: the menu window reports the close first
  advance(REOPEN_GUARD_MS - 1);
  assert.equal(c.openMenu([{ label: 'x' }], cam), null);
  await c.openMenu([{ label: 'y' }], mic); // another button opens at once
  c.closeMenu();
  assert.deepEqual(calls.map((x) => x[0]), ['open_menu_window', 'open_menu_window', 'close_menu_window']);
  // Closed by the bar itself (Escape, a mode button): the same button reopens at once.
  await c.openMenu([{ label: 'y' }], mic);
  assert.equal(calls.length, 4);
  // The guard lasts 350 ms.
  c.onClosed();
  advance(REOPEN_GUARD_MS);
  await c.openMenu([{ label: 'y' }], mic);
  assert.equal(calls.length, 5);
});

test("the guard is read when the button's click arrives, not after the menu's slow lookups", async () => {
  const { c, calls, advance } = client();
  const mic = { left: 460 };
  // The menu's device lookups take a second before it opens.
  let lookups = 0;
  const show = async (a) => {
    lookups += 1;
    await new Promise((r) => setImmediate(r));
    advance(1000);
    return c.openMenu([{ label: 'Mic' }], a);
  };
  await c.press(mic, show);
  assert.deepEqual([lookups, c.isMenuOpen()], [1, true]);
  // Its button is clicked: the menu window reports the close before the click comes.
  c.onClosed();
  advance(20);
  await c.press(mic, show);
  assert.deepEqual([lookups, c.isMenuOpen()], [1, false]);
  // The click comes first: it only closes the menu.
  advance(REOPEN_GUARD_MS);
  await c.press(mic, show);
  await c.press(mic, show);
  c.onClosed();
  assert.deepEqual([lookups, c.isMenuOpen()], [2, false]);
  assert.deepEqual(calls.map((x) => x[0]), ['open_menu_window', 'open_menu_window', 'close_menu_window']);
  // Another button, or this one once the guard is over, opens after its lookups.
  await c.press({ left: 300 }, show);
  c.closeMenu();
  advance(REOPEN_GUARD_MS);
  await c.press(mic, show);
  assert.deepEqual([lookups, c.isMenuOpen()], [4, true]);
});

test('a menu that could not be opened does not count as open', async () => {
  const { c } = client({ fail: true });
  await assert.rejects(c.openMenu([{ label: 'x' }], { left: 10 }), /no recorder window/);
  assert.equal(c.isMenuOpen(), false);
});

test('a drag selects only when both sides exceed 40 px; the display origin offsets it', () => {
  const at1920 = { x: 1920, y: 0 };
  const cases = [
    [{ x: 100, y: 50 }, { x: 141, y: 91 }, at1920, { event: 'area-selected', payload: { x: 2020, y: 50, width: 41, height: 41 } }],
    [{ x: 100, y: 50 }, { x: 140, y: 250 }, at1920, { event: 'area-cancelled', payload: {} }],
    [{ x: 500, y: 350 }, { x: 100, y: 50 }, at1920, { event: 'area-selected', payload: { x: 2020, y: 50, width: 400, height: 300 } }],
    [{ x: 10, y: 10 }, { x: 10, y: 10 }, { x: 0, y: 0 }, { event: 'area-cancelled', payload: {} }],
  ];
  for (const [a, b, origin, want] of cases) assert.deepEqual(pickOutcome(dragRect(a, b), origin), want);
  assert.deepEqual(pickOutcome(null, at1920), { event: 'area-cancelled', payload: {} });
  assert.equal(sizeLabelTop({ top: 100 }), 72);
  assert.equal(sizeLabelTop({ top: 10 }), 0);
});

test('the area border dims four bands around the area, none past the page', () => {
  // Touching the right edge: no right band.
  assert.deepEqual(frameBands(1520, 100, 400, 300, 1920, 1080), {
    top: { x: 0, y: 0, width: 1920, height: 100 },
    bottom: { x: 0, y: 400, width: 1920, height: 680 },
    left: { x: 0, y: 100, width: 1520, height: 300 },
    right: { x: 1920, y: 100, width: 0, height: 300 },
  });
  // An area reaching past the page gives zero, never negative, bands.
  const over = frameBands(-10, 900, 2000, 400, 1920, 1080);
  assert.deepEqual([over.left.width, over.right.width, over.bottom.height], [0, 0, 0]);
  // The outline sits just outside the area, where a recording of the area does not reach.
  assert.deepEqual(outlineBox(100, 50, 400, 300), { x: 97, y: 47, width: 406, height: 306 });
  const q = new URLSearchParams('x=12.5&y=&w=abc&h=-3');
  assert.deepEqual(['x', 'y', 'w', 'h', 'z'].map((k) => queryNumber(q, k)), [12.5, 0, 0, -3, 0]);
});

test("the area border's inline script is the one its page policy allows", async () => {
  const { readFileSync } = await import('node:fs');
  const { createHash } = await import('node:crypto');
  const page = readFileSync(new URL('../frame.html', import.meta.url), 'utf8');
  const scripts = [...page.matchAll(/<script\b[^>]*>([\s\S]*?)<\/script>/g)].map((m) => m[1]);
  assert.equal(scripts.length, 1);
  const hash = createHash('sha256').update(scripts[0], 'utf8').digest('base64');
  const policy = /http-equiv="Content-Security-Policy" content="([^"]*)"/.exec(page)[1];
  assert.ok(policy.includes(`'sha256-${hash}'`), `script-src must name 'sha256-${hash}'`);
});
