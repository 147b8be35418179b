import { render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { setBridge } from "../../src/native/bridge";
import { FakeBridge } from "../../src/native/fakeBridge";
import { ReviewForm, SessionReviewDialog } from "../../src/reviews";

describe("review form and session review", () => {
  it("an empty comment is sent as null; a failure shows the message and keeps the text", async () => {
    const user = userEvent.setup();
    const bridge = new FakeBridge().onApi("POST", "/api/v1/orders/o%2F1/review", {
      sequence: [{ reject: "ALREADY|Đơn đã được đánh giá." }, { result: {} }],
    });
    setBridge(bridge);
    const sent = vi.fn();
    render(<ReviewForm orderId="o/1" onSent={sent} />);
    expect(screen.getByText("Đánh giá người cho thuê")).toBeInTheDocument();
    expect(screen.getByText("Rất hài lòng")).toBeInTheDocument();
    await user.hover(screen.getByRole("button", { name: "2 sao" }));
    expect(screen.getByText("Chưa ổn")).toBeInTheDocument();
    await user.unhover(screen.getByRole("button", { name: "2 sao" }));
    await user.type(screen.getByRole("textbox"), "   ");
    await user.click(screen.getByRole("button", { name: "Gửi đánh giá" }));
    expect(await screen.findByText("Đơn đã được đánh giá.")).toBeInTheDocument();
    expect(sent).not.toHaveBeenCalled();
    await user.click(screen.getByRole("button", { name: "Gửi đánh giá" }));
    await waitFor(() => expect(sent).toHaveBeenCalledTimes(1));
    expect(bridge.apiCalls("POST").map((c) => c.args.body)).toEqual([
      { rating: 5, comment: null },
      { rating: 5, comment: null },
    ]);
  });

  it("the end-of-session dialog: its title, skip and close", async () => {
    const user = userEvent.setup();
    setBridge(new FakeBridge());
    const close = vi.fn();
    const { rerender } = render(
      <SessionReviewDialog orderId="o-1" orderNo="PK-1" sellerName="Minh" onSent={() => {}} onClose={close} />,
    );
    expect(screen.getByRole("dialog", { name: "Phiên đã kết thúc · PK-1" })).toBeInTheDocument();
    expect(screen.getByText("Minh", { selector: "strong" })).toBeInTheDocument();
    expect(screen.getByText("Đánh giá Minh")).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "Để sau" }));
    await user.click(screen.getByTitle("Đóng"));
    await user.keyboard("{Escape}");
    expect(close).toHaveBeenCalledTimes(3);
    rerender(<SessionReviewDialog orderId="o-1" sellerName="Minh" onSent={() => {}} onClose={close} />);
    expect(screen.getByRole("dialog", { name: "Phiên đã kết thúc" })).toBeInTheDocument();
  });
});
