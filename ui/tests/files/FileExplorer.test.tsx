import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { USERS } from "../../fixtures";
import { MemoryProject } from "../../fixtures/project";
import { BLOCK_ROWS, FileExplorer, NOT_OPERABLE_TEXT, readEntries } from "../../src/files/FileExplorer";
import { setBridge, type NativeBridge } from "../../src/native/bridge";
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

describe("a large folder handed over in parts", () => {
  afterEach(() => vi.unstubAllGlobals());

  // A bridge whose listing of the root the test hands over part by part, as the window hands over a large answer;
  // any other folder is listed at once.
  function partedBridge() {
    const asked: string[] = [];
    // Each listing of the root asked, in turn: where its parts and its whole answer go.
    const calls: { onPart?: (items: unknown[]) => void; finish: (whole: unknown[]) => void }[] = [];
    const bridge: NativeBridge = {
      invoke: (name, args, options) => {
        asked.push(`${name} ${String(args.path)}`);
        if (name !== "project_list_dir") return Promise.reject(`Chưa giả lập lệnh ${name}`);
        if (args.path !== "") return Promise.resolve([{ name: "inner.txt", path: "big/inner.txt", dir: false }]);
        return new Promise((resolve) => calls.push({ onPart: options?.onPart, finish: resolve }));
      },
      listen: () => Promise.resolve(() => {}),
    };
    setBridge(bridge);
    return {
      asked,
      part: async (items: unknown[], call = calls.length - 1) => act(async () => calls[call].onPart?.(items)),
      finish: async (whole: unknown[], call = calls.length - 1) => act(async () => calls[call].finish(whole)),
    };
  }
  const entry = (i: number) => ({ name: `f${String(i).padStart(6, "0")}.txt`, path: `f${String(i).padStart(6, "0")}.txt`, dir: false });
  const range = (from: number, to: number) => Array.from({ length: to - from }, (_, i) => entry(from + i));
  const boxes = () => [...screen.getByRole("tree").querySelectorAll(":scope > li[role=none]")] as HTMLElement[];

  it("shows the first rows at once, answers clicks while the rest comes, and ends with every entry", async () => {
    // Only the first block is near the view.
    vi.stubGlobal(
      "IntersectionObserver",
      class {
        observe() {}
        unobserve() {}
        disconnect() {}
      },
    );
    const native = partedBridge();
    render(<FileExplorer root={ROOT} version={0} onOpen={vi.fn()} onDeleted={vi.fn()} onRenamed={vi.fn()} onRefresh={vi.fn()} />);
    const first = [{ name: "big", path: "big", dir: true }, ...range(0, 249)];
    await native.part(first);
    const big = await screen.findByRole("button", { name: "big" });
    expect(boxes()).toHaveLength(3);
    const firstBox = boxes()[0];

    // A click while the folder is still coming is answered.
    await act(async () => big.click());
    expect(await screen.findByRole("button", { name: "inner.txt" })).toBeInTheDocument();

    const second = range(249, 560);
    await native.part(second);
    await vi.waitFor(() => expect(boxes()).toHaveLength(Math.ceil(561 / BLOCK_ROWS)));
    // The rows already drawn stay as they were.
    expect(boxes()[0]).toBe(firstBox);
    expect(screen.getByRole("button", { name: "inner.txt" })).toBeInTheDocument();

    await native.finish([...first, ...second]);
    expect(boxes()).toHaveLength(Math.ceil(561 / BLOCK_ROWS));
    expect(boxes().at(-1)!.style.height).toBe(`${(561 % BLOCK_ROWS) * 24}px`);
    expect(native.asked).toEqual(["project_list_dir ", "project_list_dir big"]);
  }, 300_000);

  it("a folder that comes whole is drawn from the whole answer, as before", async () => {
    const native = partedBridge();
    render(<FileExplorer root={ROOT} version={0} onOpen={vi.fn()} onDeleted={vi.fn()} onRenamed={vi.fn()} onRefresh={vi.fn()} />);
    await native.finish(range(0, 3));
    expect(await screen.findByRole("button", { name: "f000002.txt" })).toBeInTheDocument();
    expect(screen.getAllByRole("button", { name: /^f0000/ })).toHaveLength(3);
  });

  it("parts of a listing the tree no longer waits for are not shown", async () => {
    const native = partedBridge();
    const view = render(
      <FileExplorer root={ROOT} version={0} onOpen={vi.fn()} onDeleted={vi.fn()} onRenamed={vi.fn()} onRefresh={vi.fn()} />,
    );
    view.rerender(
      <FileExplorer root={ROOT} version={1} onOpen={vi.fn()} onDeleted={vi.fn()} onRenamed={vi.fn()} onRefresh={vi.fn()} />,
    );
    // The first listing's parts and answer come after the second listing was asked: only the second's count.
    await native.part([entry(0)], 0);
    await native.finish([entry(0)], 0);
    await native.part([entry(1)], 1);
    expect(await screen.findByRole("button", { name: "f000001.txt" })).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "f000000.txt" })).toBeNull();
    await native.finish([entry(1)], 1);
    expect(screen.queryByRole("button", { name: "f000000.txt" })).toBeNull();
    expect(native.asked).toEqual(["project_list_dir ", "project_list_dir "]);
  });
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
