import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";
import { marketPath } from "../../src/market/InProjectMarket";
import { findProject } from "../../src/projects/store";
import { USERS } from "../../fixtures";
import { MemoryProject } from "../../fixtures/project";
import { deferred, fakeApp, renderApp } from "../helpers";
import { nativeReply } from "../../fixtures/native";

const ROOT = "/home/lan/app";
const ORDERS = "/api/v1/orders?role=buyer&pageSize=30";
const seller = (displayName: string) => ({ displayName, rating: 5, ratingCount: 2, totalUsageCount: 3, totalAiTurns: 9 });
const card = (id: string, name: string, instantAvailable = true) => ({
  id,
  slug: id,
  title: `Gói ${name}`,
  providerName: "Claude Code",
  pricePer1000Cu: 20,
  minBudget: 5000,
  instantAvailable,
  availableSlots: instantAvailable ? 1 : 0,
  maxSlots: 2,
  seller: seller(name),
});

function open() {
  const project = new MemoryProject(ROOT, { "README.md": "# App\n" });
  const bridge = fakeApp(USERS.buyer, project.fixture());
  const orders: unknown[] = [];
  bridge
    .onApi("GET", ORDERS, () => ({ items: orders }))
    .onApi("GET", marketPath(""), { result: { items: [card("off", "Cường", false), card("an", "An"), card("binh", "Bình")] } })
    .onApi("GET", "/api/v1/marketplace/listings/an/reviews?pageSize=10", { result: { items: [], total: 0 } })
    .onApi("GET", "/api/v1/marketplace/listings/binh/reviews?pageSize=10", {
      result: { items: [{ id: "r", reviewer: "Lan", rating: 4, comment: "Tốt\nnhanh", createdAt: "2026-12-01T00:00:00Z" }], total: 1 },
    })
    .on("buyer_current", nativeReply("buyer_current", null));
  renderApp("/project?root=" + encodeURIComponent(ROOT));
  return { bridge, orders };
}

describe("the in-project market", () => {
  it("lists instantly available listings first and searches once typing pauses", async () => {
    const { bridge } = open();
    await userEvent.click(await screen.findByRole("button", { name: "Chợ AI – chọn người cho thuê" }));
    const cards = await screen.findAllByTestId("market-card");
    expect(cards.map((c) => within(c).getByText(/^Gói/).textContent)).toEqual(["Gói An", "Gói Bình", "Gói Cường"]);
    expect(within(cards[2]).getByText("Đủ 2/2 chỗ")).toBeInTheDocument();
    // The list answer carries no presence: the dot says what "Thuê ngay được" says, or nothing.
    expect(within(cards[0]).getByText("Sẵn sàng")).toBeInTheDocument();
    expect(within(cards[0]).getByText("● Thuê ngay được")).toBeInTheDocument();
    expect(within(cards[2]).queryByText("Ngoại tuyến")).toBeNull();
    expect(within(cards[2]).getByText("Đang bận / offline")).toBeInTheDocument();

    bridge.onApi("GET", marketPath("claude 5$"), { result: { items: [card("binh", "Bình")] } });
    const box = screen.getByRole("searchbox", { name: "Tìm người cho thuê, model…" });
    for (const text of ["c", "cl", "claude", "claude 5$"]) fireEvent.change(box, { target: { value: text } });
    await waitFor(() => expect(screen.getAllByTestId("market-card")).toHaveLength(1));
    const searched = bridge.apiCalls("GET").map((c) => String(c.args.path)).filter((p) => p.includes("q=") && !p.includes("q=&"));
    expect(searched).toEqual([marketPath("claude 5$")]);
  });

  it("a late quote never lands on another listing; renting adds the order to the project", async () => {
    const { bridge, orders } = open();
    const quotes: Record<string, ReturnType<typeof deferred<unknown>>> = { an: deferred(), binh: deferred() };
    bridge.onApi("POST", "/api/v1/orders/quote", (args) => quotes[String((args.body as { listingId: string }).listingId)].promise);
    bridge.onApi("POST", "/api/v1/orders", { result: { id: "o7" } });
    await userEvent.click(await screen.findByRole("button", { name: "Chợ AI – chọn người cho thuê" }));
    await userEvent.click(await screen.findByRole("link", { name: "Gói An" }));
    await userEvent.click(screen.getByRole("button", { name: "← Chợ AI" }));
    await userEvent.click(await screen.findByRole("link", { name: "Gói Bình" }));
    const detail = screen.getByTestId("market-detail");
    quotes.an.resolve({ creditBalance: 1, budgetCap: 1, sufficientFunds: false });
    quotes.binh.resolve({ creditBalance: 80000, budgetCap: 80000, sufficientFunds: true });
    expect(await within(detail).findByText("80.000đ")).toBeInTheDocument();
    expect(within(detail).queryByText(/Cần tối thiểu/)).not.toBeInTheDocument();
    expect(within(detail).getByText("Tốt\nnhanh", { normalizer: (s) => s })).toBeInTheDocument();

    orders.push({ id: "o7", status: "AwaitingSellerConfirm", createdAt: "2026-12-14T10:00:00Z", orderNo: "PK-7", sellerName: "Bình" });
    await userEvent.click(within(detail).getByRole("button", { name: "Thuê ngay cho dự án này" }));
    await waitFor(() => expect(findProject(ROOT)?.orderIds).toContain("o7"));
    expect(bridge.apiCalls("POST", "/api/v1/orders")).toHaveLength(1);
    // Back at the list, the busy order holds the quick match.
    expect(await screen.findByText(/Bạn đang thuê AI của Bình \(PK-7\)/)).toBeInTheDocument();
    expect(screen.getByRole("button", { name: /Ghép máy rẻ nhất ngay/ })).toBeDisabled();
  });

  it("the top-up link out of the workspace asks first while a tab holds unsaved text", async () => {
    const { bridge } = open();
    const asked: string[] = [];
    const answers = ["Cancel", "Ok"];
    bridge.on("plugin:dialog|message", (args) => (args.buttons ? (asked.push(String(args.message)), answers.shift()) : null));
    bridge.onApi("POST", "/api/v1/orders/quote", { result: { creditBalance: 1, budgetCap: 1, sufficientFunds: false } });
    await userEvent.click(await screen.findByRole("button", { name: "README.md" }));
    fireEvent.change(await screen.findByRole("textbox", { name: "README.md" }), { target: { value: "# Chưa lưu\n" } });
    await userEvent.click(screen.getByRole("button", { name: "Chợ AI – chọn người cho thuê" }));
    await userEvent.click(await screen.findByRole("link", { name: "Gói An" }));
    await userEvent.click(await screen.findByRole("link", { name: "Nạp ngay →" }));
    await waitFor(() => expect(asked).toEqual(["Có file chưa lưu. Rời dự án và bỏ các thay đổi chưa lưu?"]));
    expect(window.location.pathname).toBe("/project");
    expect(screen.getByRole("textbox", { name: "README.md", hidden: true })).toHaveValue("# Chưa lưu\n");
    await userEvent.click(screen.getByRole("link", { name: "Nạp ngay →" }));
    await waitFor(() => expect(window.location.pathname).toBe("/wallet"));
    expect(asked).toHaveLength(2);
  });

  it.each([
    { name: "the quote's", quote: { minBudget: 7000 }, detail: null, shown: "Cần tối thiểu 7.000đ –" },
    { name: "the listing's own record", quote: {}, detail: { result: { card: { ...card("an", "An"), minBudget: 6000 } } }, shown: "Cần tối thiểu 6.000đ –" },
    { name: "none when the record cannot be read", quote: {}, detail: { reject: "NETWORK|mất mạng" }, shown: "Credit chưa đủ cho gói này –" },
  ])("a list without minimums shows $name minimum, and no figure before it is known", async ({ quote, detail, shown }) => {
    const { bridge } = open();
    const { minBudget: _drop, ...bare } = card("an", "An");
    bridge.onApi("GET", marketPath(""), { result: { items: [bare] } });
    bridge.onApi("POST", "/api/v1/orders/quote", { result: { creditBalance: 1, budgetCap: 1, sufficientFunds: false, ...quote } });
    const record = deferred<unknown>();
    bridge.onApi("GET", "/api/v1/marketplace/listings/an", () => record.promise);
    await userEvent.click(await screen.findByRole("button", { name: "Chợ AI – chọn người cho thuê" }));
    await userEvent.click(await screen.findByRole("link", { name: "Gói An" }));
    const box = screen.getByTestId("market-detail");
    if (detail) {
      expect(await within(box).findByText(/Đang đọc mức tối thiểu/)).toBeInTheDocument();
      expect(within(box).queryByText(/Cần tối thiểu 0/)).not.toBeInTheDocument();
      if ("reject" in detail) record.reject(new Error(detail.reject));
      else record.resolve(detail.result);
    }
    expect(await within(box).findByText((_, el) => el?.tagName === "P" && el.textContent?.startsWith(shown) === true)).toBeInTheDocument();
    expect(bridge.apiCalls("GET", "/api/v1/marketplace/listings/an")).toHaveLength(detail ? 1 : 0);
  });
});
