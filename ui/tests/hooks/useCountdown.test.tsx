import { act, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { useCountdown } from "../../src/hooks/useCountdown";

function Probe({ at }: { at: string | null }) {
  return <p data-testid="left">{useCountdown(at)}</p>;
}

describe("useCountdown", () => {
  afterEach(() => vi.useRealTimers());

  it("counts down every second, past zero, and is 0 without a time", () => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date("2026-12-14T06:00:00Z"));
    const { rerender } = render(<Probe at="2026-12-14T06:00:02.500Z" />);
    expect(screen.getByTestId("left").textContent).toBe("2.5");
    act(() => vi.advanceTimersByTime(4000));
    expect(screen.getByTestId("left").textContent).toBe("-1.5");
    rerender(<Probe at={null} />);
    expect(screen.getByTestId("left").textContent).toBe("0");
  });
});
