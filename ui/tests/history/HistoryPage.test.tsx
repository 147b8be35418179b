import { act, fireEvent, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { USERS } from "../../fixtures";
import { HISTORY_LIST, JOURNAL, WALLET_FIXTURE } from "../../fixtures/wallet";
import { deferred, fakeApp, renderApp } from "../helpers";
import { nativeExample, nativeReply } from "../../fixtures/native";

async function openHistory() {
  const bridge = fakeApp(USERS.buyer, WALLET_FIXTURE);
  renderApp("/history");
  await screen.findByText("Sửa lỗi đăng nhập");
  return bridge;
}

describe("history", () => {
  it("lists the conversations and shows a chosen one's records", async () => {
    const bridge = await openHistory();
    expect(bridge.callsOf("history_list")[0].args).toEqual({});
    expect(screen.getByText("(chưa có yêu cầu)")).toBeInTheDocument();
    expect(screen.getByText("Chọn một phiên để xem.")).toBeInTheDocument();
    fireEvent.click(screen.getByText("Sửa lỗi đăng nhập"));
    expect(await screen.findByText("Sửa lỗi đăng nhập giúp tôi")).toBeInTheDocument();
    expect(bridge.callsOf("history_get")[0].args).toEqual({ orderId: "ord-1" });
    expect(screen.getByText("$ npm test → exit 0")).toBeInTheDocument();
    // The assistant's Markdown is rendered, its link a button that opens the browser.
    expect(screen.getByText("auth.ts").tagName).toBe("STRONG");
    expect(screen.getByRole("button", { name: "tài liệu" })).toBeInTheDocument();
    expect(document.querySelector(".pelko-markdown a")).toBeNull();
    expect(screen.getByText("Sửa src/auth.ts, src/login.ts")).toBeInTheDocument();
    expect(screen.getByText("Sửa lỗi đăng nhập").closest("button")).toHaveAttribute("aria-current", "true");
  });

  it("an empty list says so", async () => {
    fakeApp(USERS.buyer, WALLET_FIXTURE).on("history_list", nativeReply("history_list", []));
    renderApp("/history");
    expect(await screen.findByText("Chưa có phiên nào")).toBeInTheDocument();
  });

  it("choosing B before A's records arrive never shows A's under B", async () => {
    const bridge = await openHistory();
    let answerA: (v: unknown) => void = () => {};
    bridge.on("history_get", (args) =>
      args.orderId === "ord-1"
        ? new Promise((resolve) => (answerA = resolve))
        : nativeExample("reply/history_get", [{ ts: "9", kind: "prompt", data: { text: "Câu hỏi của B" } }]),
    );
    fireEvent.click(screen.getByText("Sửa lỗi đăng nhập"));
    fireEvent.click(screen.getByText("(chưa có yêu cầu)"));
    expect(await screen.findByText("Câu hỏi của B")).toBeInTheDocument();
    await act(async () => answerA(JOURNAL));
    expect(screen.queryByText("Sửa lỗi đăng nhập giúp tôi")).toBeNull();
    expect(screen.getByText("Câu hỏi của B")).toBeInTheDocument();
  });

  // A long journal is read and drawn for seconds: the pane says it is opening from the click on, while the fake
  // holds the answer, and says so no longer once it is drawn; an empty one says it is empty.
  it.each([
    ["its records", JOURNAL, "Sửa lỗi đăng nhập giúp tôi"],
    ["that it holds nothing", [], "Phiên này chưa ghi lại nội dung nào."],
  ])("opening an entry shows it is opening until the journal is in, then %s", async (_, journal, shown) => {
    const bridge = await openHistory();
    const answer = deferred();
    bridge.on("history_get", () => answer.promise);
    fireEvent.click(screen.getByText("Sửa lỗi đăng nhập"));
    expect(screen.getByRole("status")).toHaveTextContent("Đang mở phiên…");
    expect(screen.getByRole("button", { name: "Xuất Markdown" })).toBeDisabled();
    await act(async () => answer.resolve(journal));
    expect(await screen.findByText(shown)).toBeInTheDocument();
    expect(screen.queryByText("Đang mở phiên…")).toBeNull();
  });

  it("exports the chosen conversation as a Markdown file", async () => {
    await openHistory();
    const made: Blob[] = [];
    const createObjectURL = vi.fn((blob: Blob) => {
      made.push(blob);
      return "blob:pelko://app/1";
    });
    Object.assign(URL, { createObjectURL, revokeObjectURL: vi.fn() });
    const clicked: HTMLAnchorElement[] = [];
    vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(function (this: HTMLAnchorElement) {
      clicked.push(this);
    });
    fireEvent.click(screen.getByText("Sửa lỗi đăng nhập"));
    await screen.findByText("Sửa lỗi đăng nhập giúp tôi");
    fireEvent.click(screen.getByRole("button", { name: "Xuất Markdown" }));
    expect(clicked).toHaveLength(1);
    // Named by the order's number, as the user knows the order.
    expect(clicked[0].download).toBe("pelko-PK-1042.md");
    expect(clicked[0].getAttribute("href")).toBe("blob:pelko://app/1");
    const text = await new Promise<string>((resolve) => {
      const reader = new FileReader();
      reader.onload = () => resolve(String(reader.result));
      reader.readAsText(made[0]);
    });
    expect(text).toContain("### Bạn\nSửa lỗi đăng nhập giúp tôi\n");
    expect(made[0].type).toBe("text/markdown;charset=utf-8");
  });
});

// The native side's texts for a journal it cannot read (journal::failure_text).
const UNREADABLE = "Không đọc được lịch sử: không có quyền truy cập (/home/lan/.local/share/pelko/history).";

describe("history: a journal that cannot be read says so", () => {
  it("a journal folder that cannot be listed shows why, not an endless placeholder", async () => {
    fakeApp(USERS.buyer, WALLET_FIXTURE).on("history_list", { reject: UNREADABLE });
    renderApp("/history");
    expect(await screen.findByRole("alert")).toHaveTextContent(UNREADABLE);
    expect(screen.queryByText("Chưa có phiên nào")).toBeNull();
  });

  it("an unreadable journal is marked in the list, and opening it shows the refusal", async () => {
    const listed = nativeExample<Record<string, unknown>[]>("reply/history_list/unreadable");
    const bridge = fakeApp(USERS.buyer, WALLET_FIXTURE);
    bridge.on("history_list", { result: [...HISTORY_LIST, ...listed] });
    bridge.on("history_get", ({ orderId }) => (orderId === listed[0]!.orderId ? Promise.reject(UNREADABLE) : []));
    renderApp("/history");
    const entry = await screen.findByRole("button", { name: new RegExp(String(listed[0]!.error).slice(0, 20)) });
    expect(within(entry).getByText(String(listed[0]!.error))).toBeInTheDocument();
    await userEvent.click(entry);
    expect(await screen.findByRole("alert")).toHaveTextContent(UNREADABLE);
    // Another journal chosen after it shows no stale refusal.
    await userEvent.click(screen.getByRole("button", { name: /Sửa lỗi đăng nhập/ }));
    expect(screen.queryByRole("alert")).toBeNull();
  });
});
