#pragma once
// The script injected at document start into the page's top frame only. It gives the page
//   window.__PELKO__.invoke(name, args) → Promise of the JSON result, rejected with one text;
//   window.__PELKO__.listen(event, handler) → Promise of the function that removes the handler, which receives
//   each delivery as {event, payload};
// and replaces alert (a message box, returns at once) and confirm (a Promise of whether the answer was OK).
// Each command is posted to the app's own scheme (pelko://app/.bridge) under an id; the response only says it was
// taken (or refused), and the answer comes as window.__PELKO_ANSWER__(id, answer), in order with the events.
// "@TOKEN@" is replaced with a secret made at each start: the native side answers only messages carrying it, so
// nothing but this script (and thus nothing in a subframe) can reach the commands. Fetch is taken before the
// page's own scripts run.
namespace pelko::desktop {

inline constexpr const char* kBridgeScriptTemplate = R"JS(
(() => {
  if (window.top !== window || window.__PELKO__) return;
  const token = "@TOKEN@";
  const request = window.fetch.bind(window);
  const endpoint = "pelko://app/.bridge";
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const listeners = new Map();
  let nextId = 1;
  // Calls waiting for their answers, by an id unique to this page: answers meant for a page that came before it
  // find no call here.
  const calls = new Map();
  const page = typeof crypto.randomUUID === "function" ? crypto.randomUUID() : String(Math.random()).slice(2) + Date.now();
  let nextCall = 1;
  const settle = (id, answer) => {
    const call = calls.get(id);
    if (!call) return;
    calls.delete(id);
    if (answer.ok) call.resolve(answer.result);
    else call.reject(answer.error);
  };
  const api = {
    invoke(name, args) {
      const id = page + ":" + nextCall++;
      let text;
      try {
        text = stringify({ token, id, cmd: String(name), args: args === undefined || args === null ? {} : args });
      } catch (e) {
        return Promise.reject(String(e));
      }
      return new Promise((resolve, reject) => {
        calls.set(id, { resolve, reject });
        request(endpoint, { method: "POST", body: text, cache: "no-store", credentials: "omit" })
          .then((response) => response.text())
          .then((reply) => {
            const answer = parse(reply);
            if (answer.accepted) return;
            settle(id, answer);
          })
          .catch((e) => {
            const call = calls.get(id);
            if (!call) return;
            calls.delete(id);
            call.reject(String(e && e.message ? e.message : e));
          });
      });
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
  Object.defineProperty(window, "__PELKO_ANSWER__", {
    value: (id, answer) => settle(id, answer),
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
