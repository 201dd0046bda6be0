// The bridge's pure helpers: path names and the Ctrl-style wording rewrite.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { baseName, rewriteWording } from '../js/bridge.js';

test('baseName splits at slashes and backslashes alike', () => {
  const cases = [
    ['C:\\Users\\me\\Videos\\take.mp4', 'take.mp4'],
    ['/home/me/Videos/take.mp4', 'take.mp4'],
    ['mixed/dir\\file.txt', 'file.txt'],
    ['/home/me/dir/', ''],
    ['plain', 'plain'],
  ];
  for (const [path, name] of cases) assert.equal(baseName(path), name, path);
});

test('the wording rewrite turns macOS shortcuts into Ctrl ones', () => {
  const cases = [
    ['Undo (⌘Z)', 'Undo (Ctrl+Z)'],
    ['Redo (⇧⌘Z)', 'Redo (Ctrl+Shift+Z)'],
    ['Redo (⌘⇧Z)', 'Redo (Ctrl+Shift+Z)'],
    ['also ⌘/Ctrl + scroll', 'also Ctrl+/Ctrl + scroll'],
    ['nothing to change', 'nothing to change'],
  ];
  for (const [from, to] of cases) assert.equal(rewriteWording(from), to, from);
  // "Finder" and "macOS" become the platform's file manager and name (node has
  // no user agent: neither Windows nor macOS, so the Linux names).
  assert.equal(rewriteWording('Show in Finder'), 'Show in Files');
  assert.equal(rewriteWording('needs a couple of macOS permissions; macOS only applies'),
    'needs a couple of Linux permissions; Linux only applies');
});
