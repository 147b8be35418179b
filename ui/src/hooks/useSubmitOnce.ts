import { useCallback, useLayoutEffect, useRef, useState } from "react";
import { randomId } from "../lib/ids";

export type SubmitOutcome<T> =
  | { status: "done"; value: T }
  | { status: "failed"; error: unknown }
  | { status: "skipped" };

export interface SubmitOnce {
  busy: boolean;
  // Runs the action unless one is already running (checked synchronously, so a double click runs it once). The
  // action does the request and puts its result in place (stores the new order, reloads what shows it); the guard
  // is held until it has settled and the page has drawn what it set, so a click in between runs nothing.
  //
  // The action gets the idempotency key of this request: `request` is everything the request carries (its body,
  // what it is for). A retry after a failure with the same request keeps the key, so the server makes the thing at
  // most once; a changed request (another amount, a corrected code) or a success gets a new key.
  run: <T>(action: (idempotencyKey: string) => Promise<T>, request?: unknown) => Promise<SubmitOutcome<T>>;
}

export interface SubmitOptions {
  // After a success nothing more runs for the same scope: for an action that leaves the screen (renting opens the
  // workspace), so a click landing before the screen goes cannot make a second one.
  final?: boolean;
}

export function useSubmitOnce(scope?: unknown, options: SubmitOptions = {}): SubmitOnce {
  const running = useRef(false);
  const key = useRef<{ scope: unknown; request: string; value: string } | null>(null);
  const finished = useRef<{ scope: unknown } | null>(null);
  const final = options.final ?? false;
  const [busy, setBusy] = useState(false);
  // Counts settled runs: the render that shows a run's end releases the guard (a count always changes, where the
  // busy flag may be set and cleared before the page draws).
  const [settled, setSettled] = useState(0);

  useLayoutEffect(() => {
    running.current = false;
  }, [settled]);

  const run = useCallback(
    async <T,>(action: (idempotencyKey: string) => Promise<T>, request?: unknown): Promise<SubmitOutcome<T>> => {
      if (running.current) return { status: "skipped" };
      if (finished.current && Object.is(finished.current.scope, scope)) return { status: "skipped" };
      running.current = true;
      setBusy(true);
      const content = JSON.stringify(request ?? null);
      const same = key.current && Object.is(key.current.scope, scope) && key.current.request === content;
      if (!same) key.current = { scope, request: content, value: randomId() };
      try {
        const value = await action(key.current!.value);
        key.current = null;
        if (final) finished.current = { scope };
        return { status: "done", value };
      } catch (error) {
        return { status: "failed", error };
      } finally {
        setBusy(false);
        setSettled((n) => n + 1);
      }
    },
    [scope, final],
  );

  return { busy, run };
}
