import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { USERS } from "../../fixtures";
import { parentFolder } from "../../src/projects/pick";
import { loadProjects, PROJECTS_KEY } from "../../src/projects/store";
import { fakeApp, renderApp } from "../helpers";
import { nativeReply } from "../../fixtures/native";

const ORDERS = "/api/v1/orders?role=buyer&pageSize=20";
const stored = (...records: object[]) => localStorage.setItem(PROJECTS_KEY, JSON.stringify(records));
const location = () => window.location.pathname + window.location.search;

function projectsApp(orders: unknown = { items: [] }) {
  const bridge = fakeApp(USERS.buyer);
  bridge.onApi("GET", ORDERS, { result: orders });
  return bridge;
}

describe("projects page", () => {
  it("without projects offers the first folder; a chosen folder is checked, stored and opened", async () => {
    const bridge = projectsApp();
    bridge.on("plugin:dialog|open", { result: "/home/lan/shop/" });
    bridge.on("project_check", nativeReply("project_check", { root: "/home/lan/shop", name: "shop" }));
    renderApp("/projects");
    const target = await screen.findByRole("button", { name: /Mở dự án đầu tiên/ });
    await act(async () => target.click());
    await waitFor(() => expect(location()).toBe("/project?root=%2Fhome%2Flan%2Fshop"));
    expect(bridge.callsOf("plugin:dialog|open")[0].args).toMatchObject({ directory: true, multiple: false, title: "Chọn thư mục dự án" });
    // No project yet: the native side opens the home folder.
    expect(bridge.callsOf("plugin:dialog|open")[0].args).not.toHaveProperty("defaultPath");
    expect(loadProjects().map((r) => [r.root, r.name])).toEqual([["/home/lan/shop", "shop"]]);
  });

  it("the folder dialog opens beside the project opened last", async () => {
    stored(
      { root: "/home/lan/cu", name: "cu", lastOpened: "2026-12-01T00:00:00.000Z", orderIds: [] },
      { root: "/home/lan/code/shop", name: "shop", lastOpened: "2026-12-09T00:00:00.000Z", orderIds: [] },
    );
    const bridge = projectsApp();
    bridge.on("plugin:dialog|open", { result: null });
    renderApp("/projects");
    const target = await screen.findByRole("button", { name: "Mở thư mục dự án" });
    await act(async () => target.click());
    await waitFor(() => expect(bridge.callsOf("plugin:dialog|open")).toHaveLength(1));
    expect(bridge.callsOf("plugin:dialog|open")[0].args).toMatchObject({ directory: true, defaultPath: "/home/lan/code" });
  });

  it.each([
    ["/home/lan/shop", "/home/lan"],
    ["/home/lan/shop/", "/home/lan"],
    ["/srv", "/"],
    ["/", null],
    ["shop", null],
  ])("the folder holding %s is %s", (path, parent) => {
    expect(parentFolder(path)).toBe(parent);
  });

  it("a refused folder shows why and stores nothing; a cancelled dialog does nothing", async () => {
    const bridge = projectsApp();
    bridge.on("plugin:dialog|open", { sequence: [{ result: "/" }, { result: null }] });
    bridge.on("project_check", { reject: "Không thể chọn cả ổ đĩa làm workspace." });
    renderApp("/projects");
    const target = await screen.findByRole("button", { name: "Mở thư mục dự án" });
    await act(async () => target.click());
    expect(await screen.findByText("Không thể chọn cả ổ đĩa làm workspace.")).toBeInTheDocument();
    expect(loadProjects()).toEqual([]);
    await act(async () => screen.getByRole("button", { name: "Mở thư mục dự án" }).click());
    await waitFor(() => expect(screen.queryByText("Không thể chọn cả ổ đĩa làm workspace.")).toBeNull());
    expect(bridge.callsOf("project_check")).toHaveLength(1);
    expect(location()).toBe("/projects");
  });

  it("lists projects newest first with their badges; a bad stored entry is skipped; removal keeps files", async () => {
    vi.useFakeTimers({ now: new Date("2026-12-14T10:00:00.000Z"), shouldAdvanceTime: true });
    try {
      localStorage.setItem(
        PROJECTS_KEY,
        JSON.stringify([
          { root: "/w/old", name: "old", lastOpened: "2026-11-01T08:00:00.000Z", orderIds: [], handoff: "# việc dở" },
          "garbage",
          { name: "no root" },
          { root: "/w/new", name: "new", lastOpened: "2026-12-10T08:00:00.000Z", orderIds: ["o7"] },
        ]),
      );
      const bridge = projectsApp({
        items: [{ id: "o7", status: "InProgress", createdAt: "2026-12-14T09:00:00Z", sellerName: "Minh", scheduledEnd: "2026-12-14T10:30:05Z" }],
      });
      renderApp("/projects");
      expect(await screen.findByText(/Bạn đang thuê AI của Minh · Đang chạy · còn 30:0\d/)).toBeInTheDocument();
      const rows = screen.getAllByRole("listitem");
      expect(rows.map((r) => r.querySelector(".font-semibold.text-fg")?.textContent)).toEqual(["new", "old"]);
      expect(rows[0]).toHaveTextContent("AI vừa dùng ở đây");
      expect(rows[0]).toHaveTextContent(/^N.*\/w\/new/);
      expect(rows[1]).toHaveTextContent("Có việc dang dở");
      expect(rows[1]).toHaveTextContent("1/11/2026");

      fireEvent.click(screen.getAllByTitle("Xóa khỏi danh sách (không xóa file)")[1]);
      expect(screen.getAllByRole("listitem")).toHaveLength(1);
      expect(loadProjects().map((r) => r.root)).toEqual(["/w/new"]);
      expect(bridge.calls.some((c) => c.name.startsWith("project_delete"))).toBe(false);

      await act(async () => screen.getByRole("button", { name: /new/ }).click());
      expect(location()).toBe("/project?root=%2Fw%2Fnew");
    } finally {
      vi.useRealTimers();
    }
  });

  it("an unparsable store counts as no projects", async () => {
    localStorage.setItem(PROJECTS_KEY, "{not json");
    projectsApp();
    renderApp("/projects");
    expect(await screen.findByText("Mở dự án đầu tiên")).toBeInTheDocument();
  });
});

describe("workspace entry", () => {
  it("an order already used in a project goes straight to it", async () => {
    stored({ root: "/w/a", name: "a", lastOpened: "2026-12-01T00:00:00.000Z", orderIds: ["o1"] });
    const bridge = fakeApp(USERS.buyer);
    renderApp("/workspace/o1");
    await waitFor(() => expect(location()).toBe("/project?root=%2Fw%2Fa"));
    expect(bridge.apiCalls("GET", "/api/v1/orders/o1")).toEqual([]);
  });

  it("offers a folder or a recent project and attaches the order to the choice", async () => {
    stored(
      ...Array.from({ length: 7 }, (_, i) => ({ root: `/w/p${i}`, name: `p${i}`, lastOpened: `2026-12-0${i + 1}T00:00:00.000Z`, orderIds: [] })),
    );
    const bridge = fakeApp(USERS.buyer);
    bridge.onApi("GET", "/api/v1/orders/o9", { result: { id: "o9", orderNo: "PK-9", sellerName: "" } });
    renderApp("/workspace/o9");
    expect(await screen.findByRole("heading", { name: "Chọn dự án cho đơn PK-9" })).toBeInTheDocument();
    expect(screen.getByText("AI của người cho thuê sẽ làm việc trong thư mục dự án bạn chọn.")).toBeInTheDocument();
    expect(screen.getByText("Dự án gần đây")).toBeInTheDocument();
    const recent = screen.getAllByRole("listitem");
    expect(recent).toHaveLength(6);
    await act(async () => screen.getByRole("button", { name: /p3/ }).click());
    expect(location()).toBe("/project?root=%2Fw%2Fp3");
    expect(loadProjects().find((r) => r.root === "/w/p3")?.orderIds).toEqual(["o9"]);
  });

  it("a refused folder shows in the callout", async () => {
    const bridge = fakeApp(USERS.buyer);
    bridge.onApi("GET", "/api/v1/orders/o9", { result: { id: "o9", orderNo: "PK-9", sellerName: "Minh" } });
    bridge.on("plugin:dialog|open", { result: "/etc" });
    bridge.on("project_check", { reject: "Không thể chọn thư mục hệ thống làm workspace." });
    renderApp("/workspace/o9");
    const target = await screen.findByRole("button", { name: "Mở thư mục dự án…" });
    await act(async () => target.click());
    expect(await screen.findByText("Không thể chọn thư mục hệ thống làm workspace.")).toBeInTheDocument();
    expect(screen.getByText("AI của Minh sẽ làm việc trong thư mục dự án bạn chọn.")).toBeInTheDocument();
  });

  it.each([
    ["AwaitingSellerConfirm", true],
    ["Confirmed", false],
  ])("an order in status %s says the seller must accept: %s", async (status, says) => {
    const bridge = fakeApp(USERS.buyer);
    bridge.onApi("GET", "/api/v1/orders/o9", { result: { id: "o9", orderNo: "PK-9", sellerName: "Minh", status } });
    renderApp("/workspace/o9");
    await screen.findByRole("heading", { name: "Chọn dự án cho đơn PK-9" });
    const told = screen.queryByText(/Minh cần chấp nhận đơn này trước khi AI bắt đầu/);
    expect(told !== null).toBe(says);
  });
});
