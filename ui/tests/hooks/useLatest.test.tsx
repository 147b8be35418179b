import { renderHook } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { latestCalls, useLatest } from "../../src/hooks/useLatest";
import { deferred } from "../helpers";

describe("latest answer wins", () => {
  it("an answer or failure of a superseded call is dropped; the latest one counts", async () => {
    const latest = latestCalls();
    const a = deferred<string>();
    const b = deferred<string>();
    const first = latest.run(() => a.promise);
    const second = latest.run(() => b.promise);
    b.resolve("B");
    a.reject(new Error("A failed late"));
    await expect(first).resolves.toEqual({ current: false });
    await expect(second).resolves.toEqual({ current: true, value: "B" });
    const c = latest.run(() => Promise.reject(new Error("C")));
    await expect(c).rejects.toThrow("C");
  });

  it("nothing counts after the screen went", async () => {
    const { result, unmount } = renderHook(() => useLatest());
    const d = deferred<number>();
    const pending = result.current.run(() => d.promise);
    unmount();
    d.resolve(1);
    await expect(pending).resolves.toEqual({ current: false });
  });
});
