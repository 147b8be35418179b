import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { USERS } from "../../fixtures";
import { MemoryProject } from "../../fixtures/project";
import { BLOCK_ROWS, FileExplorer, NOT_OPERABLE_TEXT, readEntries } from "../../src/files/FileExplorer";
import { setBridge } from "../../src/native/bridge";
import { FakeBridge } from "../../src/native/fakeBridge";
import { fakeApp, renderApp } from "../helpers";
import { nativeExample } from "../../fixtures/native";

const ROOT = "/home/lan/app";

describe("reading a listing", () => {
  it.each([
    ["an entry as listed", [{ name: "a.ts", path: "src/a.ts", dir: false }], [{ name: "a.ts", path: "src/a.ts", dir: false, operable: true }]],
    [
      "a name that is not UTF-8",
      [{ name: "bad\uFFFD.txt", path: "bad\uFFFDFF.txt", dir: false, operable: false }],
      [{ name: "bad\uFFFD.txt", path: "bad\uFFFDFF.txt", dir: false, operable: false }],
    ],
    ["operable only when not marked false", [{ name: "x", path: "x", dir: true, operable: "no" }], [{ name: "x", path: "x", dir: true, operable: true }]],
    ["no path, no entry", [{ name: "x", dir: false }], []],
  ])("%s", (_name, answer, expected) => {
    expect(readEntries(answer)).toEqual(expected);
  });
});

describe("entries no command can act on", () => {
  it("are listed, each on its own row, but neither opened, expanded, renamed nor deleted", async () => {
    const project = new MemoryProject(ROOT, { "good.ts": "x\n" });
    const bridge = fakeApp(USERS.buyer, project.fixture());
    // As the native side lists two names that differ only in bytes that are not UTF-8.
    bridge.on("project_list_dir", ({ path }) =>
      path === ""
        ? [
            ...nativeExample<unknown[]>("reply/project_list_dir/undecodable", [
              { name: "dir\uFFFD", path: "dir\uFFFDFE", dir: true, operable: false },
              { name: "bad\uFFFD.txt", path: "bad\uFFFDFF.txt", dir: false, operable: false },
              { name: "bad\uFFFD.txt", path: "bad\uFFFDFE.txt", dir: false, operable: false },
            ]),
            ...nativeExample<unknown[]>("reply/project_list_dir", [{ name: "good.ts", path: "good.ts", dir: false }]),
          ]
        : nativeExample("reply/project_list_dir", []),
    );
    renderApp("/project?root=" + encodeURIComponent(ROOT));
    await screen.findByRole("tree");
    const marked = screen.getAllByTitle(NOT_OPERABLE_TEXT);
    expect(marked.map((row) => row.textContent)).toEqual(["dir\uFFFD", "bad\uFFFD.txt", "bad\uFFFD.txt"]);
    for (const row of marked) {
      fireEvent.mouseEnter(row);
      await act(async () => row.click());
      expect(row.querySelectorAll("button")).toHaveLength(0);
    }
    expect(screen.queryByRole("button", { name: /Đổi tên bad/ })).toBeNull();
    expect(screen.queryByRole("button", { name: /Xóa bad/ })).toBeNull();
    expect(bridge.callsOf("project_read_file")).toEqual([]);
    expect(bridge.callsOf("project_list_dir").map((c) => c.args.path)).toEqual([""]);
    // The others work as before.
    await act(async () => screen.getByRole("button", { name: "good.ts" }).click());
    expect(await screen.findByRole("textbox", { name: "good.ts" })).toHaveValue("x\n");
  });
});

describe("a folder of 30,000 entries", () => {
  afterEach(() => vi.unstubAllGlobals());

  // An IntersectionObserver the test drives: which watched boxes are near the view.
  function stubObserver() {
    const watched = new Map<Element, (entries: { target: Element; isIntersecting: boolean }[]) => void>();
    vi.stubGlobal(
      "IntersectionObserver",
      class {
        constructor(private readonly told: (entries: { target: Element; isIntersecting: boolean }[]) => void) {}
        observe(el: Element) {
          watched.set(el, this.told);
        }
        unobserve(el: Element) {
          watched.delete(el);
        }
        disconnect() {}
      },
    );
    return {
      watched,
      async near(el: Element, isIntersecting: boolean) {
        await act(async () => watched.get(el)?.([{ target: el, isIntersecting }]));
      },
    };
  }

  const names = Array.from({ length: 30_000 }, (_, i) => `f${String(i).padStart(5, "0")}.txt`);
  function explorer(onOpen = vi.fn()) {
    const bridge = new FakeBridge();
    bridge.on("project_list_dir", ({ path }) =>
      path === ""
        ? nativeExample("reply/project_list_dir", [
            { name: "big", path: "big", dir: true },
            ...names.map((n) => ({ name: n, path: n, dir: false })),
          ])
        : nativeExample("reply/project_list_dir", [{ name: "inner.txt", path: "big/inner.txt", dir: false }]),
    );
    setBridge(bridge);
    render(<FileExplorer root={ROOT} version={0} onOpen={onOpen} onDeleted={vi.fn()} onRenamed={vi.fn()} onRefresh={vi.fn()} />);
    return bridge;
  }
  const rows = () => screen.getByRole("tree").querySelectorAll("li.pelko-tree-row");
  const boxes = () => [...screen.getByRole("tree").querySelectorAll(":scope > li[role=none]")] as HTMLElement[];

  it("arrives whole and is drawn only near the view, every entry reachable", async () => {
    const io = stubObserver();
    const onOpen = vi.fn();
    explorer(onOpen);
    await screen.findByRole("button", { name: "big" });
    // Every entry has its place: drawn blocks of rows, the others boxes of the rows' height.
    const all = boxes();
    expect(all).toHaveLength(Math.ceil(30_001 / BLOCK_ROWS));
    expect(rows()).toHaveLength(BLOCK_ROWS);
    expect(all[1].style.height).toBe(`${BLOCK_ROWS * 24}px`);
    expect(all.at(-1)!.style.height).toBe(`${(30_001 % BLOCK_ROWS) * 24}px`);

    // Scrolled to the end: the last block is drawn, the first let go.
    await io.near(all.at(-1)!, true);
    await io.near(all[0], false);
    expect(rows()).toHaveLength(30_001 % BLOCK_ROWS);
    await act(async () => screen.getByRole("button", { name: "f29999.txt" }).click());
    expect(onOpen).toHaveBeenCalledWith("f29999.txt");
    expect(screen.queryByRole("button", { name: "big" })).toBeNull();
  }, 300_000);

  it("keeps a block with an open folder drawn, the folder's own listing with it", async () => {
    const io = stubObserver();
    const bridge = explorer();
    const big = await screen.findByRole("button", { name: "big" });
    await act(async () => big.click());
    await screen.findByRole("button", { name: "inner.txt" });
    await io.near(boxes()[0], false);
    expect(screen.getByRole("button", { name: "inner.txt" })).toBeInTheDocument();
    expect(bridge.callsOf("project_list_dir").map((c) => c.args.path)).toEqual(["", "big"]);
    // Closed, it goes with its block.
    await act(async () => screen.getByRole("button", { name: "big" }).click());
    expect(screen.queryByRole("button", { name: "big" })).toBeNull();
  }, 300_000);

  it("a folder of one block is drawn as before, whatever the observer says", async () => {
    stubObserver();
    const bridge = new FakeBridge();
    bridge.on("project_list_dir", () =>
      nativeExample("reply/project_list_dir", names.slice(0, BLOCK_ROWS).map((n) => ({ name: n, path: n, dir: false }))),
    );
    setBridge(bridge);
    render(<FileExplorer root={ROOT} version={0} onOpen={vi.fn()} onDeleted={vi.fn()} onRenamed={vi.fn()} onRefresh={vi.fn()} />);
    await screen.findByRole("button", { name: names[BLOCK_ROWS - 1] });
    expect(rows()).toHaveLength(BLOCK_ROWS);
    expect(boxes()).toHaveLength(0);
  }, 300_000);
});

describe("a folder that cannot be listed", () => {
  // The native side's refusal of a path past its bound, and any other.
  const TOO_LONG = "Đường dẫn của mục này dài hơn 1.024 byte – ứng dụng không mở được mục ở sâu như vậy.";
  it.each([
    { name: "a folder below", path: "deep", depth: 1 },
    { name: "the project's own folder", path: "", depth: 0 },
  ])("$name says why in its place, never as an empty folder", async ({ path }) => {
    const bridge = new FakeBridge();
    bridge.on("project_list_dir", (args) =>
      args.path === path
        ? Promise.reject(TOO_LONG)
        : nativeExample("reply/project_list_dir", [{ name: "deep", path: "deep", dir: true }]),
    );
    setBridge(bridge);
    const view = render(<FileExplorer root={ROOT} version={0} onOpen={vi.fn()} onDeleted={vi.fn()} onRenamed={vi.fn()} onRefresh={vi.fn()} />);
    if (path !== "") {
      const deep = await screen.findByRole("button", { name: "deep" });
      await act(async () => deep.click());
    }
    expect(await screen.findByRole("alert")).toHaveTextContent(`Không đọc được thư mục: ${TOO_LONG}`);
    expect(screen.queryByText("Thư mục trống.")).toBeNull();
    // Listed again with success (a refresh), the words go.
    bridge.on("project_list_dir", (args) =>
      nativeExample("reply/project_list_dir", args.path === "" ? [{ name: "deep", path: "deep", dir: true }] : [{ name: "x.txt", path: "deep/x.txt", dir: false }]),
    );
    view.rerender(<FileExplorer root={ROOT} version={1} onOpen={vi.fn()} onDeleted={vi.fn()} onRenamed={vi.fn()} onRefresh={vi.fn()} />);
    await screen.findByRole("button", { name: path === "" ? "deep" : "x.txt" });
    expect(screen.queryByRole("alert")).toBeNull();
  });
});
