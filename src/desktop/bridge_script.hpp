#pragma once
// The script injected at document start into the page's top frame only. It gives the page
//   window.__PELKO__.invoke(name, args) → Promise of the JSON result, rejected with one text;
//   window.__PELKO__.listen(event, handler) → Promise of the function that removes the handler, which receives
//   each delivery as {event, payload};
// and replaces alert (a message box, returns at once) and confirm (a Promise of whether the answer was OK).
// "@TOKEN@" is replaced with a secret made at each start: the native side answers only messages carrying it, so
// nothing but this script (and thus nothing in a subframe) can reach the commands.
namespace pelko::desktop {

inline constexpr const char* kBridgeScriptTemplate = R"JS(
(() => {
  if (window.top !== window || window.__PELKO__) return;
  const token = "@TOKEN@";
  const port = window.webkit.messageHandlers.pelko;
  const post = port.postMessage.bind(port);
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const listeners = new Map();
  let nextId = 1;
  const api = {
    invoke(name, args) {
      let text;
      try {
        text = stringify({ token, cmd: String(name), args: args === undefined || args === null ? {} : args });
      } catch (e) {
        return Promise.reject(String(e));
      }
      return post(text).then((reply) => {
        const answer = parse(reply);
        if (answer.ok) return answer.result;
        throw answer.error;
      }, (e) => { throw String(e && e.message ? e.message : e); });
    },
    listen(event, handler) {
      const id = nextId++;
      const name = String(event);
      if (!listeners.has(name)) listeners.set(name, new Map());
      listeners.get(name).set(id, handler);
      return Promise.resolve(() => { const m = listeners.get(name); if (m) m.delete(id); });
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
  window.alert = (message) => {
    api.invoke("plugin:dialog|message", { message: String(message === undefined ? "" : message) }).catch(() => {});
  };
  window.confirm = (message) =>
    api.invoke("plugin:dialog|message", { message: String(message === undefined ? "" : message), buttons: "OkCancel" })
      .then((answer) => answer === "Ok", () => false);
})();
)JS";

}  // namespace pelko::desktop
