#pragma once
// The script injected into the page's top frame: window.__PELKO__.invoke(name, args) → Promise and
// window.__PELKO__.listen(event, handler) → Promise of an unlisten function.
namespace pelko::desktop {

inline constexpr const char* kBridgeScript = R"JS(
(() => {
  if (window.top !== window || window.__PELKO__) return;
  const listeners = new Map();
  let nextId = 1;
  const post = (message) => window.webkit.messageHandlers.pelko.postMessage(message);
  const api = {
    invoke(name, args) {
      return post({ cmd: String(name), args: JSON.stringify(args === undefined ? {} : args) }).then((reply) => {
        const answer = JSON.parse(reply);
        if (answer.ok) return answer.result;
        throw answer.error;
      });
    },
    listen(event, handler) {
      const id = nextId++;
      if (!listeners.has(event)) listeners.set(event, new Map());
      listeners.get(event).set(id, handler);
      return Promise.resolve(() => { const m = listeners.get(event); if (m) m.delete(id); });
    },
  };
  Object.defineProperty(window, "__PELKO_EMIT__", {
    value: (event, payload) => {
      const m = listeners.get(event);
      if (!m) return;
      for (const handler of Array.from(m.values())) {
        try { handler({ event, payload }); } catch (e) { console.error(e); }
      }
    },
    writable: false,
    configurable: false,
  });
  Object.defineProperty(window, "__PELKO__", { value: Object.freeze(api), writable: false, configurable: false });
})();
)JS";

}  // namespace pelko::desktop
