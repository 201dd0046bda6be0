// The page-side global API object (window.__KV__) injected into every page at
// document start, before any page script runs.
#include "shell/app_impl.h"

namespace kv::shell {

// Touching media first initialises GStreamer in the web process; without it
// the first WebCodecs VideoEncoder use aborts the web process.
const char* const kMediaWarmupScript =
    "try{document.createElement('video').canPlayType('video/mp4; codecs=\"avc1.42E01E\"');}catch(e){}";

namespace {

constexpr const char* kApi = R"JS(
(function () {
  'use strict';
  if (window.__KV__) return;
  const LABEL = window.__KV_LABEL__;
  const IPC = 'ipc://localhost/';
  const handlers = new Map();
  let nextId = 1;

  function isBytes(a) { return a instanceof ArrayBuffer || ArrayBuffer.isView(a); }

  async function invoke(cmd, args, options) {
    const headers = Object.assign({}, options && options.headers);
    let body;
    if (isBytes(args)) {
      body = args;
      headers['Content-Type'] = 'application/octet-stream';
    } else {
      body = JSON.stringify(args === undefined || args === null ? {} : args);
      headers['Content-Type'] = 'application/json';
    }
    let r;
    try {
      r = await fetch(IPC + encodeURIComponent(cmd), { method: 'POST', body, headers });
    } catch (e) {
      throw String((e && e.message) || e);
    }
    const text = await r.text();
    let value = null;
    if (text.length) {
      try { value = JSON.parse(text); } catch (e) { value = text; }
    }
    if (r.ok) return value;
    throw value;
  }

  function convertFileSrc(path) { return 'asset://localhost/' + encodeURIComponent(path); }

  // ---- events ----
  function dispatch(event, ids, payload) {
    for (const id of ids) {
      const h = handlers.get(id);
      if (!h) continue;
      try { h({ event, id, payload }); } catch (e) { console.error(e); }
    }
  }
  async function listen(event, handler, options) {
    const id = nextId++;
    handlers.set(id, handler);
    try {
      await invoke('plugin:event|listen', { event, handler: id, target: (options && options.target) || null });
    } catch (e) {
      handlers.delete(id);
      throw e;
    }
    return () => unlisten(event, id);
  }
  function unlisten(event, id) {
    handlers.delete(id);
    return invoke('plugin:event|unlisten', { event, eventId: id }).catch(() => {});
  }
  async function once(event, handler, options) {
    let un = null;
    un = await listen(event, (e) => { if (un) un(); handler(e); }, options);
    return un;
  }
  const emit = (event, payload) => invoke('plugin:event|emit', { event, payload: payload === undefined ? null : payload });
  const emitTo = (target, event, payload) =>
    invoke('plugin:event|emit_to', { target, event, payload: payload === undefined ? null : payload });

  // ---- windows ----
  class LogicalSize { constructor(width, height) { this.type = 'Logical'; this.width = width; this.height = height; } }
  class PhysicalSize {
    constructor(width, height) { this.type = 'Physical'; this.width = width; this.height = height; }
    toLogical(scale) { return new LogicalSize(this.width / scale, this.height / scale); }
  }
  class LogicalPosition { constructor(x, y) { this.type = 'Logical'; this.x = x; this.y = y; } }
  class PhysicalPosition {
    constructor(x, y) { this.type = 'Physical'; this.x = x; this.y = y; }
    toLogical(scale) { return new LogicalPosition(this.x / scale, this.y / scale); }
  }

  class Window {
    constructor(label) { this.label = label; }
    _call(cmd, args) { return invoke('plugin:window|' + cmd, Object.assign({ label: this.label }, args)); }
    setTitle(title) { return this._call('set_title', { value: String(title) }); }
    title() { return this._call('title'); }
    close() { return this._call('close'); }
    destroy() { return this._call('destroy'); }
    show() { return this._call('show'); }
    hide() { return this._call('hide'); }
    setFocus() { return this._call('set_focus'); }
    center() { return this._call('center'); }
    startDragging() { return this._call('start_dragging'); }
    setAlwaysOnTop(value) { return this._call('set_always_on_top', { value: !!value }); }
    setSize(size) { return this._call('set_size', { value: size }); }
    setPosition(position) { return this._call('set_position', { value: position }); }
    async innerSize() { const s = await this._call('inner_size'); return new PhysicalSize(s.width, s.height); }
    async outerSize() { const s = await this._call('outer_size'); return new PhysicalSize(s.width, s.height); }
    async innerPosition() { const p = await this._call('inner_position'); return new PhysicalPosition(p.x, p.y); }
    async outerPosition() { const p = await this._call('outer_position'); return new PhysicalPosition(p.x, p.y); }
    scaleFactor() { return this._call('scale_factor'); }
    isVisible() { return this._call('is_visible'); }
    isFocused() { return this._call('is_focused'); }
    isMaximized() { return this._call('is_maximized'); }
    isMinimized() { return this._call('is_minimized'); }
    isDecorated() { return this._call('is_decorated'); }
    isResizable() { return this._call('is_resizable'); }
    isAlwaysOnTop() { return this._call('is_always_on_top'); }
    toggleMaximize() { return this._call('internal_toggle_maximize'); }
    listen(event, handler) { return listen(event, handler); }
    once(event, handler) { return once(event, handler); }
    emit(event, payload) { return emit(event, payload); }
    onCloseRequested(handler) {
      return listen('kv://close-requested', async (event) => {
        let prevented = false;
        const ev = Object.assign({}, event, {
          preventDefault() { prevented = true; },
          isPreventDefault() { return prevented; },
        });
        await handler(ev);
        if (!prevented) await this.destroy();
      });
    }
    onFocusChanged(handler) { return listen('kv://focus', handler); }
  }
  const current = new Window(LABEL);

  // ---- plug-ins ----
  const dialog = {
    open: (options) => invoke('plugin:dialog|open', { options: options || {} }),
    save: (options) => invoke('plugin:dialog|save', { options: options || {} }),
    message: (message, options) => {
      const o = typeof options === 'string' ? { title: options } : options || {};
      return invoke('plugin:dialog|message', Object.assign({ message: String(message) }, o));
    },
    ask: async (message, options) => {
      const o = typeof options === 'string' ? { title: options } : options || {};
      const r = await invoke('plugin:dialog|message', Object.assign({ message: String(message), buttons: 'YesNo' }, o));
      return r === 'Yes';
    },
    confirm: async (message, options) => {
      const o = typeof options === 'string' ? { title: options } : options || {};
      const r = await invoke('plugin:dialog|message', Object.assign({ message: String(message), buttons: 'OkCancel' }, o));
      return r === 'Ok';
    },
  };
  const opener = {
    openUrl: (url, openWith) => invoke('plugin:opener|open_url', { url: String(url), with: openWith || null }),
    openPath: (path, openWith) => invoke('plugin:opener|open_path', { path: String(path), with: openWith || null }),
    revealItemInDir: (path) => invoke('plugin:opener|reveal_item_in_dir', { paths: Array.isArray(path) ? path : [path] }),
  };
  const globalShortcut = {
    register: (shortcut) => invoke('plugin:global-shortcut|register', { shortcuts: [].concat(shortcut) }),
    unregister: (shortcut) => invoke('plugin:global-shortcut|unregister', { shortcuts: [].concat(shortcut) }),
    unregisterAll: () => invoke('plugin:global-shortcut|unregister_all', {}),
    isRegistered: (shortcut) => invoke('plugin:global-shortcut|is_registered', { shortcut }),
  };
  const path = {
    basename: (p, ext) => invoke('plugin:path|basename', { path: p, ext: ext || null }),
    dirname: (p) => invoke('plugin:path|dirname', { path: p }),
    extname: (p) => invoke('plugin:path|extname', { path: p }),
    isAbsolute: (p) => invoke('plugin:path|is_absolute', { path: p }),
    join: (...paths) => invoke('plugin:path|join', { paths }),
    normalize: (p) => invoke('plugin:path|normalize', { path: p }),
    resolve: (...paths) => invoke('plugin:path|resolve', { paths }),
    appDataDir: () => invoke('plugin:path|resolve_directory', { directory: 'appData' }),
    homeDir: () => invoke('plugin:path|resolve_directory', { directory: 'home' }),
    videoDir: () => invoke('plugin:path|resolve_directory', { directory: 'video' }),
    sep: () => '/',
  };
  const app = {
    getName: () => invoke('plugin:app|name'),
    getVersion: () => invoke('plugin:app|version'),
    getIdentifier: () => invoke('plugin:app|identifier'),
    getShellVersion: () => invoke('plugin:app|shell_version'),
  };

  // Links: a left click without Alt or Meta on a link with target "_blank", or
  // on any link while Ctrl or Shift is held, opens it with the system handler.
  document.addEventListener('click', (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.altKey || e.metaKey) return;
    const a = e.target && e.target.closest ? e.target.closest('a[href]') : null;
    if (!a) return;
    if (!(a.target === '_blank' || e.ctrlKey || e.shiftKey)) return;
    let url;
    try { url = new URL(a.href, location.href); } catch (err) { return; }
    if (!['http:', 'https:', 'mailto:', 'tel:'].includes(url.protocol)) return;
    e.preventDefault();
    opener.openUrl(url.href).catch((err) => console.error(err));
  }, true);

  Object.defineProperty(window, '__KV_INTERNALS__', { value: Object.freeze({ label: LABEL, dispatch }) });
  Object.defineProperty(window, '__KV__', {
    value: Object.freeze({
      core: Object.freeze({ invoke, convertFileSrc }),
      event: Object.freeze({ listen, once, emit, emitTo }),
      window: Object.freeze({
        Window, LogicalSize, PhysicalSize, LogicalPosition, PhysicalPosition,
        getCurrentWindow: () => current,
        getAllWindows: async () => (await invoke('plugin:window|get_all_windows')).map((l) => new Window(l)),
      }),
      dialog: Object.freeze(dialog),
      opener: Object.freeze(opener),
      globalShortcut: Object.freeze(globalShortcut),
      path: Object.freeze(path),
      app: Object.freeze(app),
    }),
  });
})();
)JS";

}  // namespace

std::string global_api_script(const std::string& label) {
    std::string out = "Object.defineProperty(window,'__KV_LABEL__',{value:";
    json::append_string(out, label);
    out += "});";
    out += kApi;
    return out;
}

std::string encode_uri_component(std::string_view s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.' || c == '!' || c == '~' || c == '*' || c == '\'' || c == '(' || c == ')') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

}  // namespace kv::shell
