// Loads editor modules with the page's shared state, undo history and bridge
// replaced by the test doubles in fakes/, so their logic runs under node.
import { register } from 'node:module';

const here = new URL('.', import.meta.url);
const map = {
  [new URL('../js/editor/state.js', here).href]: new URL('fakes/editor-state.js', here).href,
  [new URL('../js/editor/history.js', here).href]: new URL('fakes/editor-history.js', here).href,
  [new URL('../js/bridge.js', here).href]: new URL('fakes/bridge.js', here).href,
};
const hook = `const map = ${JSON.stringify(map)};
export async function resolve(spec, ctx, next) {
  if (ctx.parentURL && (spec.startsWith('.') || spec.startsWith('/'))) {
    const url = new URL(spec, ctx.parentURL).href;
    if (map[url]) return { url: map[url], shortCircuit: true };
  }
  return next(spec, ctx);
}`;
register(`data:text/javascript,${encodeURIComponent(hook)}`);

export const state = await import('./fakes/editor-state.js');
export const history = await import('./fakes/editor-history.js');
export const bridge = await import('./fakes/bridge.js');
