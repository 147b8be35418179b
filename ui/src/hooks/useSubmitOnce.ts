import { useCallback, useRef, useState } from "react";
import { randomId } from "../lib/ids";

export type SubmitOutcome<T> =
  | { status: "done"; value: T }
  | { status: "failed"; error: unknown }
  | { status: "skipped" };

export interface SubmitOnce {
  busy: boolean;
  // Runs the action unless one is already running (checked synchronously, so a double click runs it once). The
  // action gets the idempotency key of this user action: the same key on every retry after a failure, a new one
  // after a success or once `scope` has changed.
  run: <T>(action: (idempotencyKey: string) => Promise<T>) => Promise<SubmitOutcome<T>>;
}

export interface SubmitOptions {
  // After a success nothing more runs for the same scope: for an action that leaves the screen (renting opens the
  // workspace), so a click landing before the screen goes cannot make a second one.
  final?: boolean;
}

export function useSubmitOnce(scope?: unknown, options: SubmitOptions = {}): SubmitOnce {
  const running = useRef(false);
  const key = useRef<{ scope: unknown; value: string } | null>(null);
  const finished = useRef<{ scope: unknown } | null>(null);
  const final = options.final ?? false;
  const [busy, setBusy] = useState(false);

  const run = useCallback(
    async <T,>(action: (idempotencyKey: string) => Promise<T>): Promise<SubmitOutcome<T>> => {
      if (running.current) return { status: "skipped" };
      if (finished.current && Object.is(finished.current.scope, scope)) return { status: "skipped" };
      running.current = true;
      setBusy(true);
      if (!key.current || !Object.is(key.current.scope, scope)) key.current = { scope, value: randomId() };
      try {
        const value = await action(key.current.value);
        key.current = null;
        if (final) finished.current = { scope };
        return { status: "done", value };
      } catch (error) {
        return { status: "failed", error };
      } finally {
        running.current = false;
        setBusy(false);
      }
    },
    [scope, final],
  );

  return { busy, run };
}
