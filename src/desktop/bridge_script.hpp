#pragma once
// The script injected at document start into the page's top frame only. It gives the page
//   window.__PELKO__.invoke(name, args, options) → Promise of the JSON result, rejected with one text; with
//   options.onPart, a list answer too large to come in one piece is also handed over part by part as it arrives
//   (each part the next elements, in order), before the promise resolves with the whole list;
//   window.__PELKO__.listen(event, handler) → Promise of the function that removes the handler, which receives
//   each delivery as {event, payload};
// and replaces alert (a message box, returns at once) and confirm (a Promise of whether the answer was OK).
// Each command is posted to the app's own scheme (pelko://app/.bridge) under an id; the response only says it was
// taken (or refused), and the answer comes as window.__PELKO_ANSWER__(id, ok, text), in order with the events,
// window.__PELKO_EMIT__(name, text): the value as JSON text, which the engine parses many times faster than the
// same value written out as script. A text too large for one script comes as a note {key, parts, list} instead,
// and the page takes its parts one request at a time ({token, id: key, part}), parsing each part of a list as it
// comes: no single task holds the page for long, and input is answered between the parts. Answers and events that
// come after such a one wait for it, so the page still sees them in the order they were sent.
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
  const settle = (id, ok, value) => {
    const call = calls.get(id);
    if (!call) return;
    calls.delete(id);
    if (ok) call.resolve(value);
    else call.reject(value);
  };
  const dispatch = (event, payload) => {
    const m = listeners.get(event);
    if (!m) return;
    for (const handler of Array.from(m.values())) {
      try { handler({ event, payload }); } catch (e) { console.error(e); }
    }
  };
  const failure = (e) => String(e && e.message ? e.message : e);
  // Takes a held text's parts, one request at a time. A list's parts are parsed (and handed to `onPart`) as each
  // arrives; any other text is parsed once whole. Before each request after the first, the page's own timers get
  // their turn: the engine serves responses and frames ahead of timers, so back-to-back requests would keep a
  // timer waiting until the last part.
  const takeHeld = async (held, onPart) => {
    const pieces = [];
    const items = [];
    for (let part = 0; part < held.parts; part++) {
      if (part > 0) await new Promise((resume) => setTimeout(resume, 0));
      const response = await request(endpoint, {
        method: "POST",
        body: stringify({ token, id: held.key, part }),
        cache: "no-store",
        credentials: "omit",
      });
      const text = await response.text();
      if (text[0] !== "+") throw new Error("Không nhận được trọn kết quả từ ứng dụng.");
      if (!held.list) {
        pieces.push(text.slice(1));
        continue;
      }
      const list = parse(text.slice(1));
      for (let i = 0; i < list.length; i++) items.push(list[i]);
      if (onPart) {
        try { onPart(list); } catch (e) { console.error(e); }
      }
    }
    return held.list ? items : parse(pieces.join(""));
  };
  // Deliveries in the order the native side sent them: one whose parts are still being taken holds back the
  // ones after it.
  const waiting = [];
  let taking = false;
  const pump = () => {
    while (!taking && waiting.length > 0) {
      const next = waiting.shift();
      if (next.run) {
        try { next.run(); } catch (e) { console.error(e); }
        continue;
      }
      taking = true;
      next.take().then(
        (value) => next.done(true, value),
        (e) => next.done(false, failure(e)),
      ).finally(() => {
        taking = false;
        pump();
      });
    }
  };
  const api = {
    invoke(name, args, options) {
      const id = page + ":" + nextCall++;
      let text;
      try {
        text = stringify({ token, id, cmd: String(name), args: args === undefined || args === null ? {} : args });
      } catch (e) {
        return Promise.reject(String(e));
      }
      return new Promise((resolve, reject) => {
        const onPart = options && typeof options.onPart === "function" ? options.onPart : null;
        calls.set(id, { resolve, reject, onPart });
        request(endpoint, { method: "POST", body: text, cache: "no-store", credentials: "omit" })
          .then((response) => response.text())
          .then((reply) => {
            const answer = parse(reply);
            if (answer.accepted) return;
            settle(id, answer.ok, answer.ok ? answer.result : answer.error);
          })
          .catch((e) => settle(id, false, failure(e)));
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
    value: (event, text, held) => {
      if (held) {
        waiting.push({
          take: () => takeHeld(held, null),
          done: (ok, payload) => (ok ? dispatch(event, payload) : console.error(payload)),
        });
      } else {
        waiting.push({ run: () => dispatch(event, parse(text)) });
      }
      pump();
    },
    writable: false,
    configurable: false,
  });
  Object.defineProperty(window, "__PELKO_ANSWER__", {
    value: (id, ok, text, held) => {
      if (held) {
        waiting.push({
          take: () => {
            const call = calls.get(id);
            return takeHeld(held, ok && call ? call.onPart : null);
          },
          done: (fine, value) => settle(id, fine && ok, value),
        });
      } else {
        waiting.push({ run: () => settle(id, ok, ok ? parse(text) : text) });
      }
      pump();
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
