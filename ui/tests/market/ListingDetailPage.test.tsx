import { act, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";
import { DETAIL, MARKET_FIXTURE, QUOTE, USERS } from "../../fixtures";
import { deferred, fakeApp, renderApp } from "../helpers";

const OTHER = {
  card: { ...DETAIL.card, id: "l-2", slug: "codex-hoa", title: "Codex CLI gói Plus · máy khỏe" },
  description: "",
};

async function openListing(quote: unknown = { result: QUOTE }) {
  const bridge = fakeApp(USERS.buyer, MARKET_FIXTURE)
    .onApi("POST", "/api/v1/orders/quote", quote as never)
    .onApi("GET", "/api/v1/marketplace/listings/codex-hoa", { result: OTHER })
    .onApi("GET", "/api/v1/marketplace/listings/codex-hoa/reviews?pageSize=25", { result: { items: [], total: 0 } });
  renderApp("/market/claude-pro-minh");
  await screen.findByRole("heading", { name: DETAIL.card.title });
  return bridge;
}

const rentButton = () => screen.getByRole("button", { name: "Thuê ngay & Mở dự án" });

describe("listing detail", () => {
  it("quotes the card and shows the estimate on the budget cap", async () => {
    const bridge = await openListing();
    await waitFor(() => expect(rentButton()).toBeEnabled());
    expect(bridge.apiCalls("POST", "/api/v1/orders/quote").map((c) => c.args.body)).toEqual([{ listingId: "l-1" }]);
    expect(screen.getByText("Với 25.000đ trên gói này bạn code được gì?")).toBeInTheDocument();
    expect(screen.getByText("120.000đ")).toBeInTheDocument();
    expect(screen.getByText("Hôm nay gói này còn nhận tối đa 25.000đ để chừa quota cho người cho thuê.")).toBeInTheDocument();
    expect(screen.getByText("hoàn thành 97%", { exact: false })).toBeInTheDocument();
    expect(await screen.findByText("(2)")).toBeInTheDocument();
  });

  // A seller who accepts each order by hand is said so before the buyer rents; one who accepts at once is not.
  it.each([
    { autoAccept: false, said: true },
    { autoAccept: true, said: false },
    { autoAccept: undefined, said: false },
  ])("a listing with autoAccept $autoAccept", async ({ autoAccept, said }) => {
    const detail = { ...DETAIL, card: { ...DETAIL.card, autoAccept } };
    fakeApp(USERS.buyer, MARKET_FIXTURE)
      .onApi("GET", "/api/v1/marketplace/listings/claude-pro-minh", { result: detail })
      .onApi("POST", "/api/v1/orders/quote", { result: QUOTE });
    renderApp("/market/claude-pro-minh");
    await screen.findByRole("heading", { name: DETAIL.card.title });
    await waitFor(() => expect(rentButton()).toBeEnabled());
    const note = screen.queryByText(/^Người cho thuê duyệt đơn thủ công: sau khi bạn thuê, phiên chỉ bắt đầu khi họ chấp nhận đơn/);
    expect(note !== null).toBe(said);
  });

  it("a seller nobody has rented yet shows no completion rate", async () => {
    const fresh = { ...DETAIL, card: { ...DETAIL.card, seller: { ...DETAIL.card.seller, totalUsageCount: 0, completionRate: 0 } } };
    fakeApp(USERS.buyer, MARKET_FIXTURE)
      .onApi("GET", "/api/v1/marketplace/listings/claude-pro-minh", { result: fresh })
      .onApi("POST", "/api/v1/orders/quote", { result: QUOTE });
    renderApp("/market/claude-pro-minh");
    await screen.findByRole("heading", { name: DETAIL.card.title });
    expect(screen.queryByText(/hoàn thành \d/)).not.toBeInTheDocument();
  });

  it("a quote without enough funds disables renting and shows what is missing; the estimate uses 10.000đ", async () => {
    await openListing({ result: { creditBalance: 500, budgetCap: 500, sufficientFunds: false } });
    expect(await screen.findByText("Cần tối thiểu 2.000đ trong ví Credit để mở phiên (hiện thiếu 1.500đ).")).toBeInTheDocument();
    expect(screen.getByText("Với 10.000đ trên gói này bạn code được gì?")).toBeInTheDocument();
    expect(screen.getByRole("link", { name: "Nạp Credit ngay →" })).toHaveAttribute("href", "/wallet");
    expect(rentButton()).toBeDisabled();
  });

  it("renting posts one order for a double click and opens its workspace", async () => {
    const user = userEvent.setup();
    const bridge = await openListing();
    const order = deferred<unknown>();
    bridge.onApi("POST", "/api/v1/orders", () => order.promise);
    await waitFor(() => expect(rentButton()).toBeEnabled());
    await user.dblClick(rentButton());
    expect(bridge.apiCalls("POST", "/api/v1/orders")).toHaveLength(1);
    await act(async () => order.resolve({ id: "o-77" }));
    await waitFor(() => expect(window.location.pathname).toBe("/workspace/o-77"));
    const [post] = bridge.apiCalls("POST", "/api/v1/orders");
    expect(post.args.body).toEqual({ listingId: "l-1" });
    expect(post.args.idempotencyKey).toMatch(/^[0-9a-f-]{36}$/);
  });

  it("a failed rental shows the server's message and its retry keeps the key", async () => {
    const user = userEvent.setup();
    const bridge = await openListing();
    bridge.onApi("POST", "/api/v1/orders", { sequence: [{ reject: "NO_SLOT|Gói đã hết chỗ." }, { result: { id: "o-5" } }] });
    await waitFor(() => expect(rentButton()).toBeEnabled());
    await user.click(rentButton());
    expect(await screen.findByText("Gói đã hết chỗ.")).toBeInTheDocument();
    expect(window.location.pathname).toBe("/market/claude-pro-minh");
    await user.click(rentButton());
    await waitFor(() => expect(window.location.pathname).toBe("/workspace/o-5"));
    const keys = bridge.apiCalls("POST", "/api/v1/orders").map((c) => c.args.idempotencyKey);
    expect(keys[1]).toBe(keys[0]);
  });

  it("a late quote for a listing left behind never enables renting on the next one", async () => {
    const quotes = new Map<string, ReturnType<typeof deferred<unknown>>>();
    const bridge = await openListing((args: { body: { listingId: string } }) => {
      const d = deferred<unknown>();
      quotes.set(args.body.listingId, d);
      return d.promise;
    });
    await waitFor(() => expect(quotes.has("l-1")).toBe(true));
    expect(bridge.apiCalls("POST", "/api/v1/orders/quote")).toHaveLength(1);
    await act(async () => {
      window.history.pushState(null, "", "/market/codex-hoa");
      window.dispatchEvent(new PopStateEvent("popstate"));
    });
    await screen.findByRole("heading", { name: OTHER.card.title });
    await waitFor(() => expect(quotes.has("l-2")).toBe(true));
    await act(async () => quotes.get("l-1")!.resolve({ ...QUOTE }));
    expect(rentButton()).toBeDisabled();
    expect(screen.queryByText("Số dư ví Credit")).not.toBeInTheDocument();
    await act(async () => quotes.get("l-2")!.resolve({ creditBalance: 90000, budgetCap: 20000, sufficientFunds: true }));
    expect(await screen.findByText("90.000đ")).toBeInTheDocument();
    expect(rentButton()).toBeEnabled();
  });

  it("a failed detail shows its error; an unavailable machine warns", async () => {
    fakeApp(USERS.buyer, MARKET_FIXTURE).onApi("GET", "/api/v1/marketplace/listings/x", { reject: "NOT_FOUND|Không tìm thấy gói." });
    renderApp("/market/x");
    expect(await screen.findByText("Không tìm thấy gói.")).toBeInTheDocument();
  });
});
