import { act, renderHook } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { useSubmitOnce } from "../../src/hooks/useSubmitOnce";
import { deferred } from "../helpers";

describe("submit once", () => {
  it("a second run while the first is in flight is skipped, synchronously", async () => {
    const { result } = renderHook(() => useSubmitOnce());
    const d = deferred<string>();
    let calls = 0;
    const action = () => {
      calls += 1;
      return d.promise;
    };
    let first!: Promise<unknown>;
    let second!: Promise<unknown>;
    act(() => {
      first = result.current.run(action);
      second = result.current.run(action);
    });
    expect(calls).toBe(1);
    expect(result.current.busy).toBe(true);
    await expect(second).resolves.toEqual({ status: "skipped" });
    await act(async () => d.resolve("o-1"));
    await expect(first).resolves.toEqual({ status: "done", value: "o-1" });
    expect(result.current.busy).toBe(false);
  });

  it("keeps one key across retries after failures, a new one after success or a new scope", async () => {
    const { result, rerender } = renderHook(({ scope }) => useSubmitOnce(scope), { initialProps: { scope: "a" } });
    const keys: string[] = [];
    const outcomes: string[] = [];
    const attempt = async (fail: boolean) => {
      await act(async () => {
        const out = await result.current.run(async (key) => {
          keys.push(key);
          if (fail) throw new Error("mạng");
          return key;
        });
        outcomes.push(out.status);
      });
    };
    await attempt(true);
    await attempt(true);
    await attempt(false);
    await attempt(false);
    await attempt(true);
    rerender({ scope: "b" });
    await attempt(true);
    expect(outcomes).toEqual(["failed", "failed", "done", "done", "failed", "failed"]);
    expect(keys[0]).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(keys[1]).toBe(keys[0]);
    expect(keys[2]).toBe(keys[0]);
    expect(keys[3]).not.toBe(keys[2]);
    expect(keys[4]).not.toBe(keys[3]);
    expect(keys[5]).not.toBe(keys[4]);
  });

  it("a final action runs no more after its success, until the scope changes", async () => {
    const { result, rerender } = renderHook(({ scope }) => useSubmitOnce(scope, { final: true }), {
      initialProps: { scope: "l-1" },
    });
    const statuses: string[] = [];
    const attempt = async (fail = false) => {
      await act(async () => {
        const out = await result.current.run(async () => {
          if (fail) throw new Error("x");
          return 1;
        });
        statuses.push(out.status);
      });
    };
    await attempt(true);
    await attempt();
    await attempt();
    rerender({ scope: "l-2" });
    await attempt();
    expect(statuses).toEqual(["failed", "done", "skipped", "done"]);
  });

  it.each<[string, unknown, unknown, boolean]>([
    ["the same request after a failure keeps the key", { amount: 60000, totp: null }, { amount: 60000, totp: null }, true],
    ["a code added after a refusal gets a new key", { amount: 60000, totp: null }, { amount: 60000, totp: "123456" }, false],
    ["another amount gets a new key", { amount: 60000 }, { amount: 70000 }, false],
    ["another target gets a new key", { path: "/a", body: {} }, { path: "/b", body: {} }, false],
  ])("%s", async (_name, first, second, same) => {
    const { result } = renderHook(() => useSubmitOnce());
    const keys: string[] = [];
    for (const request of [first, second]) {
      await act(async () => {
        await result.current.run(async (key) => {
          keys.push(key);
          throw new Error("bị từ chối");
        }, request);
      });
    }
    expect(keys[1] === keys[0]).toBe(same);
  });

  it("holds until the page has drawn the action's end: a click before that runs nothing", async () => {
    const { result } = renderHook(() => useSubmitOnce());
    let calls = 0;
    const action = async () => {
      calls += 1;
    };
    await act(async () => {
      await result.current.run(action);
      // Settled, not drawn yet.
      await expect(result.current.run(action)).resolves.toEqual({ status: "skipped" });
    });
    await act(async () => {
      await expect(result.current.run(action)).resolves.toEqual({ status: "done", value: undefined });
    });
    expect(calls).toBe(2);
  });
});
