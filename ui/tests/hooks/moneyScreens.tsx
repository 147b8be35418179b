import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { expect } from "vitest";
import { PICKER_LISTINGS, PICKER_WALLET } from "../../src/ai/SwitchMachinePicker";
import { marketPath } from "../../src/market/InProjectMarket";
import type { FakeBridge } from "../../src/native/fakeBridge";
import { LISTINGS, MARKET_FIXTURE, USERS } from "../../fixtures";
import { MemoryProject } from "../../fixtures/project";
import { SELLER_FIXTURE, SELLER_WALLET } from "../../fixtures/seller";
import { WALLET_FIXTURE } from "../../fixtures/wallet";
import { fakeApp, renderApp } from "../helpers";
import { emitNative, nativeExample, nativeReply } from "../../fixtures/native";

// The screens where money moves and orders are made, opened with the action ready: shared by the tables that hold
// every such action to one rule.

export const ROOT = "/home/lan/app";
export const BUYER_ORDERS = "/api/v1/orders?role=buyer&pageSize=30";

export const listing = (id: string, name: string) => ({
  id,
  slug: id,
  title: `Gói ${name}`,
  providerCode: "claude-code",
  providerName: "Claude Code",
  pricePer1000Cu: 20,
  minBudget: 5000,
  instantAvailable: true,
  availableSlots: 1,
  maxSlots: 2,
  seller: { displayName: name, rating: 5, ratingCount: 2, totalUsageCount: 3, totalAiTurns: 9 },
});

export async function openWallet(): Promise<FakeBridge> {
  const bridge = fakeApp(USERS.buyer, WALLET_FIXTURE);
  renderApp("/wallet");
  await screen.findByText("Thưởng giới thiệu");
  return bridge;
}

// The withdrawal form, its amount filled with everything available.
export async function openEarnings(): Promise<FakeBridge> {
  const bridge = fakeApp(USERS.seller, SELLER_FIXTURE);
  renderApp("/seller/fees");
  await screen.findByText("Doanh thu phiên");
  const amount = String(SELLER_WALLET.balances.earningsAvailable);
  await waitFor(() => expect(screen.getByRole("textbox", { name: /Số tiền muốn rút/ })).toHaveValue(amount));
  return bridge;
}

export async function openNewListing(): Promise<FakeBridge> {
  const bridge = fakeApp(USERS.seller, SELLER_FIXTURE);
  renderApp("/seller/listings");
  fireEvent.click(await screen.findByRole("button", { name: "Tạo gói" }));
  return bridge;
}

export async function openMarket(): Promise<FakeBridge> {
  const bridge = fakeApp(USERS.buyer, MARKET_FIXTURE).onApi("GET", "/api/v1/wallet?take=1", { result: { balances: { credit: 120000 } } });
  renderApp("/market");
  await screen.findByText(LISTINGS[0].title);
  return bridge;
}

// A project's workspace with no session, whose market lists An's listing.
export function openWorkspace(): FakeBridge {
  const project = new MemoryProject(ROOT, { "README.md": "# App\n" });
  const bridge = fakeApp(USERS.buyer, project.fixture());
  bridge
    .onApi("GET", BUYER_ORDERS, { result: { items: [] } })
    .onApi("GET", marketPath(""), { result: { items: [listing("an", "An")] } })
    .onApi("GET", "/api/v1/marketplace/listings/an/reviews?pageSize=10", { result: { items: [], total: 0 } })
    .onApi("POST", "/api/v1/orders/quote", { result: { creditBalance: 80000, budgetCap: 80000, sufficientFunds: true } })
    .on("buyer_current", nativeReply("buyer_current", null));
  renderApp("/project?root=" + encodeURIComponent(ROOT));
  return bridge;
}

// The native side of a rented session that starts and is ready, for the workspace.
export function answerReadySession(bridge: FakeBridge): FakeBridge {
  return bridge
    .on("buyer_current", nativeReply("buyer_current", null))
    .on("default_policy", nativeReply("default_policy", { approvalMode: "Ask", denyGlobs: [], maxReadBytes: 262144 }))
    .on("buyer_start", ({ orderId, root }) =>
      nativeExample("reply/buyer_start", { orderId, sessionId: `s-${orderId}`, provider: "claude-code", endsAt: "", root }),
    )
    .on("buyer_status", nativeReply("buyer_status", { state: "ready", mode: "Ask" }))
    .on("buyer_handoff", nativeReply("buyer_handoff", { markdown: "# Bàn giao", package: {} }))
    .on("buyer_end", nativeReply("buyer_end", null))
    .on("buyer_leave", nativeReply("buyer_leave", null))
    .on("buyer_send", nativeReply("buyer_send", null))
    .on("history_get", nativeReply("history_get", []))
    .on("project_list_skills", nativeReply("project_list_skills", { skills: [], claudeMdPath: null }));
}

// The workspace with An's session running out of quota: the machine picker offers these listings.
export async function openSwitchPicker(candidates: unknown[]): Promise<FakeBridge> {
  const bridge = answerReadySession(openWorkspace())
    .onApi("GET", BUYER_ORDERS, {
      result: { items: [{ id: "o1", status: "InProgress", createdAt: "2026-12-14T09:00:00Z", orderNo: "PK-1", sellerName: "An" }] },
    })
    .onApi("GET", PICKER_LISTINGS, { result: { items: candidates } })
    .onApi("GET", PICKER_WALLET, { result: { balances: { credit: 90000 } } });
  await screen.findByText("AI đã sẵn sàng");
  act(() => emitNative(bridge, "buyer-session/event/turn_failed", { error_kind: "quota_exhausted" }));
  await within(await screen.findByRole("dialog")).findAllByTestId("switch-candidate");
  return bridge;
}

export const chooseMachine = (index: number) =>
  fireEvent.click(within(screen.getAllByTestId("switch-candidate")[index]).getByRole("button", { name: "Chọn & tiếp tục" }));
