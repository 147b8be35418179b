import { act, render } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { useNativeEvent } from "../../src/hooks/useNativeEvent";
import { setBridge } from "../../src/native/bridge";
import { FakeBridge } from "../../src/native/fakeBridge";

function Listener({ onPayload, onReady }: { onPayload: (p: unknown) => void; onReady?: () => void }) {
  useNativeEvent("buyer-session", onPayload, onReady);
  return null;
}

describe("useNativeEvent", () => {
  it("delivers payloads to the latest handler and calls on-ready once subscribed", async () => {
    const bridge = new FakeBridge();
    setBridge(bridge);
    const first = vi.fn();
    const second = vi.fn();
    const ready = vi.fn();
    const { rerender } = render(<Listener onPayload={first} onReady={ready} />);
    await act(async () => {});
    expect(ready).toHaveBeenCalledTimes(1);
    rerender(<Listener onPayload={second} onReady={ready} />);
    await act(async () => {});
    act(() => bridge.emit("buyer-session", { kind: "status" }));
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledWith({ kind: "status" });
    expect(bridge.listenerCount("buyer-session")).toBe(1);
  });

  it("unsubscribes when the screen goes", async () => {
    const bridge = new FakeBridge();
    setBridge(bridge);
    const { unmount } = render(<Listener onPayload={() => {}} />);
    await act(async () => {});
    expect(bridge.listenerCount("buyer-session")).toBe(1);
    unmount();
    expect(bridge.listenerCount("buyer-session")).toBe(0);
  });

  it("unsubscribes at once when the screen went before listen resolved", async () => {
    const bridge = new FakeBridge();
    setBridge(bridge);
    const release = bridge.holdListens();
    const handler = vi.fn();
    const ready = vi.fn();
    const { unmount } = render(<Listener onPayload={handler} onReady={ready} />);
    unmount();
    await act(async () => release());
    expect(bridge.listenerCount("buyer-session")).toBe(0);
    bridge.emit("buyer-session", { kind: "event" });
    expect(handler).not.toHaveBeenCalled();
    expect(ready).not.toHaveBeenCalled();
  });
});
