import { render } from "@testing-library/react";
import { App } from "../src/App";
import { setBridge } from "../src/native/bridge";
import { FakeBridge, type Fixture } from "../src/native/fakeBridge";
import type { UserSummary } from "../src/session/types";
import { APP_FIXTURE, signedIn } from "../fixtures";
import { nativeReply } from "../fixtures/native";

// A fake native side with the app's usual answers, signed in as the given user (or nobody).
export function fakeApp(user: UserSummary | null, ...more: Fixture[]): FakeBridge {
  const bridge = new FakeBridge(APP_FIXTURE, ...more);
  if (user) bridge.on("auth_state", nativeReply("auth_state", signedIn(user)));
  setBridge(bridge);
  return bridge;
}

// Renders the whole page at a path.
export function renderApp(path = "/") {
  window.history.replaceState(null, "", path);
  return render(<App />);
}

// A promise settled by the test: to hold an answer while the screen is looked at.
export function deferred<T = unknown>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((a, b) => {
    resolve = a;
    reject = b;
  });
  return { promise, resolve, reject };
}
