#pragma once
// The page side of the command bridge, injected by the window layer into the
// top frame of every page (never into frames within it).
//
// PAGE_SCRIPT runs in the page's own world and defines window.__QUILLET__
// with invoke(name, args) -> Promise and listen(name, handler) -> unlisten.
// It has no way to reach the program itself: it hands each call, as JSON
// text, to BRIDGE_SCRIPT, which runs in an isolated world that only the
// program's top-frame script enters and where the message handler lives. So
// a frame inside a page, or a page that is not the program's, has no handler
// to call. Replies and events travel back the same way.
namespace quillet::shell::bridge_scripts {

inline constexpr char kWorld[] = "quillet";
inline constexpr char kHandler[] = "quillet";

inline constexpr char kPageScript[] = R"JS((() => {
  "use strict";
  if (window.__QUILLET__) return;
  const pending = new Map();
  const listeners = new Map();
  let next = 0;
  document.addEventListener("quillet:reply", (e) => {
    if (typeof e.detail !== "string") return;
    const { id, ok, value } = JSON.parse(e.detail);
    const waiting = pending.get(id);
    if (!waiting) return;
    pending.delete(id);
    if (ok) waiting.resolve(value);
    else waiting.reject(value);
  });
  document.addEventListener("quillet:event", (e) => {
    if (typeof e.detail !== "string") return;
    const { name, payload } = JSON.parse(e.detail);
    for (const handler of [...(listeners.get(name) || [])]) {
      try { handler({ event: name, payload }); } catch (err) { console.error(err); }
    }
  });
  const invoke = (cmd, args) => new Promise((resolve, reject) => {
    const id = ++next;
    pending.set(id, { resolve, reject });
    const bytes = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
    const call = JSON.stringify({ id, cmd: String(cmd), bytes, args: bytes || args === undefined ? null : args });
    document.dispatchEvent(new CustomEvent("quillet:call", { detail: call }));
  });
  const listen = (name, handler) => {
    const set = listeners.get(name) || new Set();
    set.add(handler);
    listeners.set(name, set);
    return () => set.delete(handler);
  };
  Object.defineProperty(window, "__QUILLET__", { value: Object.freeze({ invoke, listen }) });
})();)JS";

inline constexpr char kBridgeScript[] = R"JS((() => {
  "use strict";
  const handler = window.webkit.messageHandlers.quillet;
  const reply = (text) => document.dispatchEvent(new CustomEvent("quillet:reply", { detail: text }));
  document.addEventListener("quillet:call", (e) => {
    if (typeof e.detail !== "string") return;
    handler.postMessage(e.detail).then(reply, (err) => {
      let id = null;
      try { id = JSON.parse(e.detail).id; } catch (_) {}
      reply(JSON.stringify({ id, ok: false, value: String(err) }));
    });
  });
  globalThis.__quilletDeliver = (name, payload) => {
    document.dispatchEvent(new CustomEvent("quillet:event",
      { detail: JSON.stringify({ name, payload: JSON.parse(payload) }) }));
  };
})();)JS";

// Called in the isolated world with the arguments `name` and `payload` (JSON text).
inline constexpr char kDeliverEvent[] = "__quilletDeliver(name, payload);";

}  // namespace quillet::shell::bridge_scripts
