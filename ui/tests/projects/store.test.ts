import { afterEach, describe, expect, it, vi } from "vitest";
import {
  addProjectOrder,
  findProject,
  findProjectByOrder,
  folderName,
  linkOrderChain,
  loadProjects,
  orderChain,
  projectRoute,
  PROJECTS_KEY,
  removeProject,
  setProjectHandoff,
  touchProject,
} from "../../src/projects/store";
import { readOrders } from "../../src/orders/order";
import { activeOrderOf } from "../../src/projects/orders";

const store = (value: unknown) => localStorage.setItem(PROJECTS_KEY, typeof value === "string" ? value : JSON.stringify(value));
const rec = (root: string, lastOpened = "2026-12-01T00:00:00.000Z", more: object = {}) => ({ root, name: folderName(root), lastOpened, orderIds: [], ...more });

afterEach(() => vi.useRealTimers());

describe("loading the stored projects", () => {
  it.each([
    ["missing key", undefined, []],
    ["unparsable text", "{oops", []],
    ["not a list", { root: "/a" }, []],
    ["elements that are not records, or have no root, are dropped", [null, 3, "x", [], { name: "n" }, { root: "" }, rec("/a")], ["/a"]],
  ])("%s", (_name, value, roots) => {
    if (value !== undefined) store(value);
    expect(loadProjects().map((r) => r.root)).toEqual(roots);
  });

  it("repairs missing or mistyped fields", () => {
    store([{ root: "/w/app", orderIds: ["o1", 7, "o1", "o2"], chains: { b: "a", c: 5 }, handoff: 3 }]);
    expect(loadProjects()).toEqual([
      { root: "/w/app", name: "app", lastOpened: "", orderIds: ["o1", "o2"], chains: { b: "a" } },
    ]);
  });

  it("sorts newest first and keeps one record per root", () => {
    store([rec("/a", "2026-01-01T00:00:00.000Z"), rec("/b", "2026-03-01T00:00:00.000Z"), { ...rec("/a", "2026-02-01T00:00:00.000Z"), name: "newer" }]);
    expect(loadProjects().map((r) => `${r.root}:${r.name}`)).toEqual(["/b:b", "/a:newer"]);
  });
});

describe("store operations", () => {
  it("roots differing only in letter case are two projects", () => {
    touchProject("/home/lan/App", "App");
    touchProject("/home/lan/app", "app");
    expect(loadProjects().map((r) => r.root).sort()).toEqual(["/home/lan/App", "/home/lan/app"]);
    expect(findProject("/home/lan/APP")).toBeNull();
    addProjectOrder("/home/lan/App", "o1");
    expect(findProject("/home/lan/app")?.orderIds).toEqual([]);
    expect(findProjectByOrder("o1")?.root).toBe("/home/lan/App");
  });

  it("touch updates the time and name of a known root and adds an unknown one", () => {
    vi.useFakeTimers({ now: new Date("2026-12-14T10:00:00.000Z") });
    store([rec("/w/a", "2026-01-01T00:00:00.000Z", { orderIds: ["o1"] })]);
    expect(touchProject("/w/a", "Tên mới")).toMatchObject({ root: "/w/a", name: "Tên mới", lastOpened: "2026-12-14T10:00:00.000Z", orderIds: ["o1"] });
    expect(touchProject("/w/b", "b")).toEqual({ root: "/w/b", name: "b", lastOpened: "2026-12-14T10:00:00.000Z", orderIds: [] });
    expect(loadProjects()).toHaveLength(2);
  });

  it("orders are added once; removal touches only the list", () => {
    touchProject("/w/a", "a");
    addProjectOrder("/w/a", "o1");
    addProjectOrder("/w/a", "o1");
    addProjectOrder("/w/none", "o2");
    expect(findProject("/w/a")?.orderIds).toEqual(["o1"]);
    expect(findProjectByOrder("o2")).toBeNull();
    removeProject("/w/a");
    expect(loadProjects()).toEqual([]);
  });

  it.each([
    ["markdown with an order", "# Bàn giao", "o2", { handoff: "# Bàn giao", handoffOrderId: "o2" }],
    ["markdown keeps the previous order", "# B", undefined, { handoff: "# B", handoffOrderId: "o1" }],
    ["empty markdown clears the order", "", "o2", { handoff: "", handoffOrderId: null }],
    ["null clears both", null, undefined, { handoff: null, handoffOrderId: null }],
  ])("handoff: %s", (_name, markdown, orderId, expected) => {
    store([rec("/w/a", undefined, { handoff: "old", handoffOrderId: "o1" })]);
    setProjectHandoff("/w/a", markdown, orderId);
    expect(findProject("/w/a")).toMatchObject(expected);
  });

  it("project route encodes the root", () => {
    expect(projectRoute("/home/lan/dự án & co")).toBe("/project?root=%2Fhome%2Flan%2Fd%E1%BB%B1%20%C3%A1n%20%26%20co");
  });
});

describe("orderChain", () => {
  const chainsOf = (pairs: Array<[string, string]>) => {
    store([rec("/w/a")]);
    for (const [next, prev] of pairs) linkOrderChain("/w/a", next, prev);
  };

  it.each([
    ["C continues B continues A", [["B", "A"], ["C", "B"]], "C", ["A", "B", "C"]],
    ["from the middle", [["B", "A"], ["C", "B"]], "B", ["A", "B"]],
    ["a loop stops at the first repeat", [["B", "A"], ["A", "B"]], "B", ["A", "B"]],
    ["no chain", [], "X", ["X"]],
    ["empty id", [["B", "A"]], "", []],
    ["self and empty links are ignored", [["A", "A"], ["B", ""], ["", "A"]], "B", ["B"]],
  ] as Array<[string, Array<[string, string]>, string, string[]]>)("%s", (_name, pairs, from, expected) => {
    chainsOf(pairs);
    expect(orderChain("/w/a", from)).toEqual(expected);
  });

  it("a chain of 12 orders yields the 10 newest, oldest first", () => {
    const ids = Array.from({ length: 12 }, (_, i) => `o${i + 1}`);
    chainsOf(ids.slice(1).map((id, i) => [id, ids[i]] as [string, string]));
    expect(orderChain("/w/a", "o12")).toEqual(ids.slice(2));
  });

  it("an unknown project has no chain beyond the order", () => {
    expect(orderChain("/nowhere", "o1")).toEqual(["o1"]);
  });
});

it.each([
  ["/home/lan/app", "app"],
  ["/home/lan/app/", "app"],
  ["/home/lan/app//", "app"],
  ["C:\\work\\app\\", "app"],
  ["/", "/"],
  ["", ""],
  ["app", "app"],
])("folderName(%j) = %j", (path, name) => {
  expect(folderName(path)).toBe(name);
});

describe("orders", () => {
  it("the active order is the newest in an active status; unreadable items are left out", () => {
    const orders = readOrders({
      items: [
        null,
        { status: "InProgress" },
        { id: "1", status: "InProgress", createdAt: "2026-12-01T00:00:00Z", sellerName: "An" },
        { id: "2", status: "Completed", createdAt: "2026-12-10T00:00:00Z" },
        { id: "3", status: "AwaitingPayment", createdAt: "2026-12-05T00:00:00Z", orderNo: 17 },
      ],
    });
    expect(orders.map((o) => o.id)).toEqual(["1", "2", "3"]);
    expect(activeOrderOf(orders)).toMatchObject({ id: "3", orderNo: "17" });
    expect(activeOrderOf(readOrders({ items: [{ id: "2", status: "Cancelled" }] }))).toBeNull();
    expect(readOrders("nope")).toEqual([]);
  });
});
