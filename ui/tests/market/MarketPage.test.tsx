import { act, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";
import { DETAIL, LISTING_PATH, LISTINGS, MARKET_FIXTURE, USERS } from "../../fixtures";
import { deferred, fakeApp, renderApp } from "../helpers";

async function openMarket(credit = 120000) {
  const bridge = fakeApp(USERS.buyer, MARKET_FIXTURE).onApi("GET", "/api/v1/wallet?take=1", {
    result: { balances: { credit } },
  });
  renderApp("/market");
  await screen.findByText(LISTINGS[0].title);
  return bridge;
}

describe("market", () => {
  it("shows the tiles, the cards and their seats", async () => {
    await openMarket();
    expect(screen.getByText("1 / 2 gói")).toBeInTheDocument();
    expect(screen.getByText("2 chỗ (tối đa 3 khách/gói)")).toBeInTheDocument();
    expect(await screen.findByText("Credit: 120.000đ · Nạp thêm →")).toBeInTheDocument();
    const first = screen.getByRole("link", { name: LISTINGS[0].title });
    expect(within(first).getByText("Còn 2/3 chỗ")).toBeInTheDocument();
    expect(within(first).getByText("★4,8 (12)")).toBeInTheDocument();
    expect(within(first).getByText("Còn 25.000đ")).toBeInTheDocument();
    const second = screen.getByRole("link", { name: LISTINGS[1].title });
    expect(within(second).getByText("Còn 0/3 chỗ")).toBeInTheDocument();
    expect(within(second).getByText("Mới")).toBeInTheDocument();
    expect(within(second).getByRole("button", { name: "Chi tiết" })).toBeInTheDocument();
  });

  it("with 0 credit offers a top-up and still allows quick match", async () => {
    await openMarket(0);
    expect(await screen.findByText(/Số dư Credit đang là 0đ/)).toBeInTheDocument();
    expect(screen.getByRole("link", { name: "nạp Credit" })).toHaveAttribute("href", "/wallet");
    expect(screen.getAllByRole("button", { name: "Thuê ngay" })[0]).toBeEnabled();
  });

  it("a double click on quick match makes one order, with a key kept across its retry, and opens it", async () => {
    const user = userEvent.setup();
    const bridge = await openMarket();
    const answers = [deferred<unknown>(), deferred<unknown>()];
    let n = 0;
    bridge.onApi("POST", "/api/v1/orders/quick", () => answers[n++].promise);
    await user.click(screen.getByRole("button", { name: "Codex CLI" }));
    const quick = screen.getAllByRole("button", { name: "Thuê ngay" })[0];
    await user.dblClick(quick);
    expect(bridge.apiCalls("POST", "/api/v1/orders/quick")).toHaveLength(1);
    await act(async () => answers[0].reject("NETWORK|Không kết nối được máy chủ Pelko: hết giờ"));
    expect(await screen.findByText("Không kết nối được máy chủ Pelko: hết giờ")).toBeInTheDocument();
    await user.click(screen.getAllByRole("button", { name: "Thuê ngay" })[0]);
    await act(async () => answers[1].resolve({ id: "o-9" }));
    await waitFor(() => expect(window.location.pathname).toBe("/workspace/o-9"));
    const posts = bridge.apiCalls("POST", "/api/v1/orders/quick");
    expect(posts.map((c) => c.args.body)).toEqual([{ providerCode: "codex-cli" }, { providerCode: "codex-cli" }]);
    expect(posts[0].args.idempotencyKey).toEqual(expect.any(String));
    expect(posts[1].args.idempotencyKey).toBe(posts[0].args.idempotencyKey);
  });

  it("filters change the polled path; Enter submits the search", async () => {
    const user = userEvent.setup();
    const bridge = await openMarket();
    bridge.onApi("GET", "/api/v1/marketplace/listings?q=&provider=claude-code&online=false&sort=recommended&pageSize=60", { result: { items: [] } });
    await user.click(screen.getByRole("button", { name: "Claude Code" }));
    expect(await screen.findByText("Chưa có gói phù hợp")).toBeInTheDocument();
    const path = "/api/v1/marketplace/listings?q=gi%C3%A1%20r%E1%BA%BB&provider=claude-code&online=true&sort=price&pageSize=60";
    bridge.onApi("GET", path, { result: { items: LISTINGS } });
    await user.click(screen.getByRole("button", { name: "● Sẵn sàng ngay" }));
    await user.selectOptions(screen.getByRole("combobox", { name: "Sắp xếp" }), "price");
    await user.type(screen.getByRole("textbox", { name: "Tìm kiếm" }), "giá rẻ{Enter}");
    expect(await screen.findByText(LISTINGS[0].title)).toBeInTheDocument();
    expect(bridge.apiCalls("GET", path).length).toBeGreaterThan(0);
    expect(bridge.apiCalls("GET", LISTING_PATH).length).toBeGreaterThan(0);
  });

  it("the rating opens the reviews without opening the listing; its link opens the listing", async () => {
    const user = userEvent.setup();
    await openMarket();
    await user.click(screen.getByRole("button", { name: "★4,8 (12)" }));
    const dialog = await screen.findByRole("dialog");
    expect(window.location.pathname).toBe("/market");
    expect(await within(dialog).findByText("Phản hồi nhanh,", { exact: false })).toBeInTheDocument();
    expect(within(dialog).getByText("Người thuê chỉ để lại đánh giá sao.")).toBeInTheDocument();
    await user.click(within(dialog).getByRole("button", { name: "Xem chi tiết gói →" }));
    await waitFor(() => expect(window.location.pathname).toBe("/market/claude-pro-minh"));
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
    expect(await screen.findByRole("heading", { name: DETAIL.card.title })).toBeInTheDocument();
  });

  it("a card opens with Enter", async () => {
    const user = userEvent.setup();
    await openMarket();
    screen.getByRole("link", { name: LISTINGS[1].title }).focus();
    await user.keyboard("{Enter}");
    await waitFor(() => expect(window.location.pathname).toBe("/market/codex-hoa"));
  });
});
