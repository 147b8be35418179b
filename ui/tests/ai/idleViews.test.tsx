import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { PastConversationView } from "../../src/ai/PastConversationView";
import { ProjectAiIdle, type ProjectAiIdleProps } from "../../src/ai/ProjectAiIdle";
import type { SessionOrder } from "../../src/ai/types";

const order = (status: string, more: Partial<SessionOrder> = {}): SessionOrder => ({
  id: "o1",
  status,
  sellerName: "Bình",
  listingTitle: "Claude Max",
  orderNo: "#12",
  price: 200_000,
  ...more,
});

function idle(props: Partial<ProjectAiIdleProps>) {
  const all: ProjectAiIdleProps = {
    activeOrder: null,
    canEnter: false,
    starting: false,
    startError: null,
    notice: null,
    hasHandoff: false,
    cancelling: false,
    cancelError: null,
    onOpenMarket: vi.fn(),
    onRetry: vi.fn(),
    onCancel: vi.fn(),
    onDropHandoff: vi.fn(),
    ...props,
  };
  render(<ProjectAiIdle {...all} />);
  return all;
}

describe("ProjectAiIdle", () => {
  it.each([
    { name: "no order", props: {}, shows: "Chưa có AI cho dự án này", cancel: false },
    { name: "waiting for the seller", props: { activeOrder: order("AwaitingSellerConfirm") }, shows: "Đang chờ Bình nhận đơn…", cancel: true },
    { name: "connecting", props: { activeOrder: order("Confirmed"), canEnter: true }, shows: "Đang kết nối AI vào dự án…", cancel: true },
    { name: "start failed", props: { activeOrder: order("InProgress"), canEnter: true, startError: "Phiên không thuộc thiết bị này." }, shows: "Phiên không thuộc thiết bị này.", cancel: false },
    {
      name: "not yet time",
      props: { activeOrder: order("Confirmed", { scheduledStart: "2026-12-14T15:30:00" }) },
      shows: "Đơn đã sẵn sàng. AI sẽ tự kết nối khi đến giờ (15:30).",
      cancel: true,
    },
  ])("$name", ({ props, shows, cancel }) => {
    idle(props);
    expect(screen.getByText(shows)).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "Hủy đơn" }) !== null).toBe(cancel);
  });

  it("offers the handoff to drop, the market and a retry", async () => {
    const user = userEvent.setup();
    const calls = idle({ hasHandoff: true });
    await user.click(screen.getByRole("button", { name: "Bỏ, bắt đầu mới" }));
    await user.click(screen.getByRole("button", { name: "Chọn người cho thuê" }));
    expect(calls.onDropHandoff).toHaveBeenCalled();
    expect(calls.onOpenMarket).toHaveBeenCalled();
  });
});

describe("PastConversationView", () => {
  const past = { orderId: "o0", orderNo: "#9", title: "#9 · Sửa đăng nhập", items: [] };

  it("continues in the running AI with Enter, not while composing", async () => {
    const onContinueInLive = vi.fn();
    const user = userEvent.setup();
    render(
      <PastConversationView
        past={past}
        text="làm tiếp"
        busy={false}
        live
        liveSellerName="Bình"
        hasActiveOrder
        onText={vi.fn()}
        onClose={vi.fn()}
        onContinueInLive={onContinueInLive}
        onChooseMachine={vi.fn()}
        onQuickRent={vi.fn()}
        onOpenFile={vi.fn()}
      />,
    );
    expect(screen.getByText("Hội thoại trống.")).toBeInTheDocument();
    expect(screen.getByText("Nạp vào AI đang chạy · Bình")).toBeInTheDocument();
    await user.click(screen.getByLabelText("Lời nhắn tiếp tục hội thoại"));
    await user.keyboard("{Enter}");
    expect(onContinueInLive).toHaveBeenCalledTimes(1);
    expect(screen.getByRole("button", { name: "Gửi & code tiếp" })).toBeInTheDocument();
  });

  it("without a running AI offers a quick rent only when no order is active", () => {
    const { rerender } = render(
      <PastConversationView
        past={past}
        text=""
        busy={false}
        live={false}
        liveSellerName=""
        hasActiveOrder={false}
        onText={vi.fn()}
        onClose={vi.fn()}
        onContinueInLive={vi.fn()}
        onChooseMachine={vi.fn()}
        onQuickRent={vi.fn()}
        onOpenFile={vi.fn()}
      />,
    );
    expect(screen.getByRole("button", { name: "Thuê nhanh & code tiếp" })).toBeInTheDocument();
    rerender(
      <PastConversationView
        past={past}
        text=""
        busy={false}
        live={false}
        liveSellerName=""
        hasActiveOrder
        onText={vi.fn()}
        onClose={vi.fn()}
        onContinueInLive={vi.fn()}
        onChooseMachine={vi.fn()}
        onQuickRent={vi.fn()}
        onOpenFile={vi.fn()}
      />,
    );
    expect(screen.queryByRole("button", { name: "Thuê nhanh & code tiếp" })).toBeNull();
    expect(screen.getByRole("button", { name: "Nạp ngữ cảnh & chọn máy" })).toBeInTheDocument();
  });
});
