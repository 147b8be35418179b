import { act, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { usePolling } from "../../src/hooks/usePolling";
import { setBridge } from "../../src/native/bridge";
import { FakeBridge } from "../../src/native/fakeBridge";

function setHidden(hidden: boolean) {
  Object.defineProperty(document, "hidden", { configurable: true, get: () => hidden });
  document.dispatchEvent(new Event("visibilitychange"));
}

function Probe({ path, every }: { path: string | null; every?: number }) {
  const { data, error, loading } = usePolling<{ n: number }>(path, every);
  return (
    <p data-testid="probe">
      {loading ? "loading" : "idle"} {data ? `n=${data.n}` : "no-data"} {error ?? "no-error"}
    </p>
  );
}

const text = () => screen.getByTestId("probe").textContent;

describe("usePolling", () => {
  let bridge: FakeBridge;
  let n: number;

  beforeEach(() => {
    vi.useFakeTimers();
    n = 0;
    bridge = new FakeBridge().onApi("GET", "/api/v1/wallet", () => ({ n: ++n }));
    setBridge(bridge);
  });

  afterEach(() => {
    setHidden(false);
    vi.useRealTimers();
  });

  it("loads at once, then every interval", async () => {
    render(<Probe path="/api/v1/wallet" every={15000} />);
    expect(text()).toBe("loading no-data no-error");
    await act(async () => {});
    expect(text()).toBe("idle n=1 no-error");
    await act(async () => vi.advanceTimersByTimeAsync(15000));
    expect(text()).toBe("idle n=2 no-error");
    expect(bridge.apiCalls("GET", "/api/v1/wallet")).toHaveLength(2);
  });

  it("skips ticks while hidden and loads at once on showing", async () => {
    render(<Probe path="/api/v1/wallet" every={15000} />);
    await act(async () => {});
    setHidden(true);
    await act(async () => vi.advanceTimersByTimeAsync(60000));
    expect(bridge.apiCalls()).toHaveLength(1);
    await act(async () => setHidden(false));
    expect(bridge.apiCalls()).toHaveLength(2);
    expect(text()).toBe("idle n=2 no-error");
  });

  it("keeps the last data and shows the error when a load fails", async () => {
    render(<Probe path="/api/v1/wallet" every={1000} />);
    await act(async () => {});
    bridge.onApi("GET", "/api/v1/wallet", { reject: "NETWORK|Không kết nối được máy chủ." });
    await act(async () => vi.advanceTimersByTimeAsync(1000));
    expect(text()).toBe("idle n=1 Không kết nối được máy chủ.");
    bridge.onApi("GET", "/api/v1/wallet", { result: { n: 9 } });
    await act(async () => vi.advanceTimersByTimeAsync(1000));
    expect(text()).toBe("idle n=9 no-error");
  });

  it("without a path requests nothing; without an interval loads once", async () => {
    const { rerender } = render(<Probe path={null} every={1000} />);
    await act(async () => vi.advanceTimersByTimeAsync(5000));
    expect(text()).toBe("idle no-data no-error");
    rerender(<Probe path="/api/v1/wallet" />);
    await act(async () => vi.advanceTimersByTimeAsync(60000));
    setHidden(true);
    await act(async () => setHidden(false));
    expect(bridge.apiCalls()).toHaveLength(1);
  });

  it("reloads at once when the path changes and drops the old path's late answer", async () => {
    let answerOld: (v: unknown) => void = () => {};
    bridge.onApi("GET", "/api/v1/old", () => new Promise((resolve) => (answerOld = resolve)));
    bridge.onApi("GET", "/api/v1/new", { result: { n: 7 } });
    const { rerender } = render(<Probe path="/api/v1/old" />);
    rerender(<Probe path="/api/v1/new" />);
    await act(async () => {});
    expect(text()).toBe("idle n=7 no-error");
    await act(async () => answerOld({ n: 1 }));
    expect(text()).toBe("idle n=7 no-error");
  });

  it("stops when the screen goes", async () => {
    const { unmount } = render(<Probe path="/api/v1/wallet" every={1000} />);
    await act(async () => {});
    unmount();
    await act(async () => vi.advanceTimersByTimeAsync(10000));
    setHidden(false);
    expect(bridge.apiCalls()).toHaveLength(1);
  });
});
