import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { USERS } from "../../fixtures";
import { MemoryProject } from "../../fixtures/project";
import { FileExplorer, NOT_OPERABLE_TEXT, readEntries } from "../../src/files/FileExplorer";
import { BLOCK_ROWS } from "../../src/files/blocks";
import { setBridge, type NativeBridge } from "../../src/native/bridge";
import { FakeBridge } from "../../src/native/fakeBridge";
import { fakeApp, renderApp } from "../helpers";
import { nativeExample } from "../../fixtures/native";

const ROOT = "/home/lan/app";

afterEach(() => {
  delete (document as { elementFromPoint?: unknown }).elementFromPoint;
});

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

// The engine's layout as the explorer sees it, for a test: every row 24 px high, a box as high as its style says,
// the scroller VIEW_PX high and scrolled by `scrollTo`. With a ResizeObserver present the explorer draws only the
// blocks near the view.
const VIEW_PX = 600;
function fakeLayout() {
  vi.stubGlobal(
    "ResizeObserver",
    class {
      observe() {}
      unobserve() {}
      disconnect() {}
    },
  );
  let scrolled = 0;
  const scroller = () => screen.getByRole("tree").parentElement!;
  const height = (el: Element): number => {
    const set = (el as HTMLElement).style?.height;
    if (set) return parseFloat(set);
    if (el.classList.contains("h-6")) return 24;
    let sum = 0;
    for (const child of el.children) sum += height(child);
    return sum;
  };
  const top = (el: Element, within: Element): number => {
    const parent = el.parentElement;
    if (!parent || parent === within) return 0;
    let at = top(parent, within);
    for (const sibling of parent.children) {
      if (sibling === el) break;
      at += height(sibling);
    }
    return at;
  };
  const rect = (y: number, h: number) => ({ x: 0, y, top: y, bottom: y + h, left: 0, right: 300, width: 300, height: h, toJSON: () => ({}) });
  vi.spyOn(Element.prototype, "getBoundingClientRect").mockImplementation(function (this: Element) {
    const within = scroller();
    if (this === within) return rect(0, VIEW_PX) as DOMRect;
    return rect(top(this, within) - scrolled, height(this)) as DOMRect;
  });
  // The scroller scrolls as far as the tree reaches; what the page sets moves it (a scroll event follows).
  vi.spyOn(HTMLElement.prototype, "scrollTop", "get").mockImplementation(function (this: HTMLElement) {
    return this === scroller() ? scrolled : 0;
  });
  const scrollHeight = () => [...scroller().children].reduce((sum, child) => sum + height(child), 0);
  vi.spyOn(HTMLElement.prototype, "scrollTop", "set").mockImplementation(function (this: HTMLElement, y: number) {
    if (this !== scroller()) return;
    scrolled = Math.max(0, Math.min(y, scrollHeight() - VIEW_PX));
    queueMicrotask(() => fireEvent.scroll(this));
  });
  vi.spyOn(HTMLElement.prototype, "scrollHeight", "get").mockImplementation(function (this: HTMLElement) {
    return this === scroller() ? scrollHeight() : 0;
  });
  vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockImplementation(function (this: HTMLElement) {
    return this === scroller() ? VIEW_PX : 0;
  });
  // The deepest item of the tree at a point of the view.
  const itemAt = (y: number): Element | null => {
    let found: Element | null = null;
    for (const item of screen.getByRole("tree").querySelectorAll("li")) {
      const box = item.getBoundingClientRect();
      if (box.top <= y && y < box.bottom && (!found || box.height <= found.getBoundingClientRect().height)) found = item;
    }
    return found;
  };
  Object.defineProperty(document, "elementFromPoint", {
    configurable: true,
    value: (_x: number, y: number) => {
      const item = itemAt(y);
      return item?.querySelector(":scope > div > button") ?? item;
    },
  });
  return {
    // Scrolls so that the tree's pixel `y` is at the top of the view.
    async scrollTo(y: number) {
      scrolled = y;
      await act(async () => fireEvent.scroll(scroller()));
    },
    treeHeight: () => height(screen.getByRole("tree")),
    scroller,
    // The button of the row at a point of the view, where a press there lands.
    buttonAt: (y: number) => itemAt(y)?.querySelector(":scope > div > button") as HTMLButtonElement | null,
  };
}

describe("a folder of 30,000 entries", () => {
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });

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
  const children = () => [...screen.getByRole("tree").children] as HTMLElement[];
  const blocks = Math.ceil(30_001 / BLOCK_ROWS);

  it("arrives whole and is drawn only near the view, every entry reachable", async () => {
    const layout = fakeLayout();
    const onOpen = vi.fn();
    explorer(onOpen);
    await screen.findByRole("button", { name: "big" });
    // The blocks in view and within 600 px of it as rows, the rest one box of their rows' height: the tree is as
    // high as every entry's row.
    await vi.waitFor(() => expect(rows()).toHaveLength(((VIEW_PX + 600) / 24 / BLOCK_ROWS) * BLOCK_ROWS));
    const box = children().at(-1)!;
    expect(box.dataset.to).toBe(String(blocks - 1));
    expect(box.querySelector("li")).toBeNull();
    expect(layout.treeHeight()).toBe(30_001 * 24);

    // Scrolled to the end: the last blocks are drawn, the first let go.
    await layout.scrollTo(30_001 * 24 - VIEW_PX);
    await vi.waitFor(() => expect(screen.getByRole("button", { name: "f29999.txt" })).toBeInTheDocument());
    await vi.waitFor(() => expect(screen.queryByRole("button", { name: "big" })).toBeNull());
    expect(rows().length).toBeLessThanOrEqual(((VIEW_PX + 600) / 24 / BLOCK_ROWS + 1) * BLOCK_ROWS);
    expect(layout.treeHeight()).toBe(30_001 * 24);
    await act(async () => screen.getByRole("button", { name: "f29999.txt" }).click());
    expect(onOpen).toHaveBeenCalledWith("f29999.txt");

    // And in the middle: the rows there, with boxes before and after them.
    await layout.scrollTo(15_000 * 24);
    await vi.waitFor(() => expect(screen.getByRole("button", { name: "f14999.txt" })).toBeInTheDocument());
    await vi.waitFor(() => expect(screen.queryByRole("button", { name: "f29999.txt" })).toBeNull());
    expect(children()[0].dataset.from).toBe("0");
    expect(children()[0].querySelector("li")).toBeNull();
    expect(layout.treeHeight()).toBe(30_001 * 24);
  }, 300_000);

  it("keeps a block with an open folder drawn, the folder's own listing with it", async () => {
    const layout = fakeLayout();
    const bridge = explorer();
    const big = await screen.findByRole("button", { name: "big" });
    await act(async () => big.click());
    await screen.findByRole("button", { name: "inner.txt" });
    await layout.scrollTo(30_001 * 24 - VIEW_PX);
    await vi.waitFor(() => expect(screen.getByRole("button", { name: "f29999.txt" })).toBeInTheDocument());
    expect(screen.getByRole("button", { name: "inner.txt" })).toBeInTheDocument();
    expect(bridge.callsOf("project_list_dir").map((c) => c.args.path)).toEqual(["", "big"]);
    // Closed, it goes with its block.
    await act(async () => screen.getByRole("button", { name: "big" }).click());
    await vi.waitFor(() => expect(screen.queryByRole("button", { name: "big" })).toBeNull());
  }, 300_000);

  it("a folder of one block is drawn as before", async () => {
    fakeLayout();
    const bridge = new FakeBridge();
    bridge.on("project_list_dir", () =>
      nativeExample("reply/project_list_dir", names.slice(0, BLOCK_ROWS).map((n) => ({ name: n, path: n, dir: false }))),
    );
    setBridge(bridge);
    render(<FileExplorer root={ROOT} version={0} onOpen={vi.fn()} onDeleted={vi.fn()} onRenamed={vi.fn()} onRefresh={vi.fn()} />);
    await screen.findByRole("button", { name: names[BLOCK_ROWS - 1] });
    expect(rows()).toHaveLength(BLOCK_ROWS);
    expect(children().every((c) => c.classList.contains("pelko-tree-row"))).toBe(true);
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

  it("shows the first rows at once, answers clicks while the rest comes, and ends with every entry", async () => {
    const layout = fakeLayout();
    const native = partedBridge();
    render(<FileExplorer root={ROOT} version={0} onOpen={vi.fn()} onDeleted={vi.fn()} onRenamed={vi.fn()} onRefresh={vi.fn()} />);
    const first = [{ name: "big", path: "big", dir: true }, ...range(0, 249)];
    await native.part(first);
    const big = await screen.findByRole("button", { name: "big" });
    const last = () => screen.getByRole("tree").lastElementChild as HTMLElement;
    await vi.waitFor(() => expect(last().dataset.to).toBe(String(Math.ceil(250 / BLOCK_ROWS) - 1)));
    const firstBlock = screen.getByRole("tree").firstElementChild;

    // A click while the folder is still coming is answered.
    await act(async () => big.click());
    expect(await screen.findByRole("button", { name: "inner.txt" })).toBeInTheDocument();

    const second = range(249, 560);
    await native.part(second);
    await vi.waitFor(() => expect(last().dataset.to).toBe(String(Math.ceil(561 / BLOCK_ROWS) - 1)));
    // The rows already drawn stay as they were.
    expect(screen.getByRole("tree").firstElementChild).toBe(firstBlock);
    expect(screen.getByRole("button", { name: "inner.txt" })).toBeInTheDocument();

    await native.finish([...first, ...second]);
    expect(last().dataset.to).toBe(String(Math.ceil(561 / BLOCK_ROWS) - 1));
    expect(layout.treeHeight()).toBe((561 + 1) * 24);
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

describe("the row under the pointer while a folder above it fills", () => {
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });

  // The root lists a folder "huge" and README.md at once; "huge" comes in parts the test hands over.
  function hugeBridge() {
    const parts: { onPart?: (items: unknown[]) => void; finish: (whole: unknown[]) => void }[] = [];
    const bridge: NativeBridge = {
      invoke: (name, args, options) => {
        if (name !== "project_list_dir") return Promise.reject(`Chưa giả lập lệnh ${name}`);
        if (args.path === "")
          return Promise.resolve([
            { name: "huge", path: "huge", dir: true },
            { name: "README.md", path: "README.md", dir: false },
          ]);
        return new Promise((resolve) => parts.push({ onPart: options?.onPart, finish: resolve }));
      },
      listen: () => Promise.resolve(() => {}),
    };
    setBridge(bridge);
    const file = (i: number) => ({ name: `f${String(i).padStart(6, "0")}.txt`, path: `huge/f${String(i).padStart(6, "0")}.txt`, dir: false });
    return {
      part: async (from: number, to: number) =>
        act(async () => parts[0].onPart?.(Array.from({ length: to - from }, (_, i) => file(from + i)))),
    };
  }
  const frame = () => act(async () => new Promise((resolve) => setTimeout(resolve, 20)));

  it("stays where it was, and a press there opens it", async () => {
    const layout = fakeLayout();
    const native = hugeBridge();
    const onOpen = vi.fn();
    render(<FileExplorer root={ROOT} version={0} onOpen={onOpen} onDeleted={vi.fn()} onRenamed={vi.fn()} onRefresh={vi.fn()} />);
    const huge = await screen.findByRole("button", { name: "huge" });
    await act(async () => huge.click());
    await native.part(0, 10);
    await screen.findByRole("button", { name: "f000009.txt" });
    const readme = screen.getByRole("button", { name: "README.md" });
    const aimed = readme.getBoundingClientRect().top + 12;
    expect(aimed).toBe(11 * 24 + 12);
    fireEvent.mouseMove(layout.scroller(), { clientX: 40, clientY: aimed });

    // The folder above fills, part after part, up to many blocks.
    for (let from = 10; from < 2000; from += 330) {
      await native.part(from, Math.min(from + 330, 2000));
      await frame();
      expect(readme.getBoundingClientRect().top + 12).toBe(aimed);
      expect(layout.buttonAt(aimed)).toBe(readme);
    }
    await vi.waitFor(() => expect(layout.treeHeight()).toBe((2 + 2000) * 24));
    await frame();
    await act(async () => layout.buttonAt(aimed)!.click());
    expect(onOpen).toHaveBeenCalledWith("README.md");
    expect(onOpen).toHaveBeenCalledTimes(1);
  }, 300_000);

  it("a folder filling below the pointer moves nothing, and the pointer gone, nothing is held", async () => {
    const layout = fakeLayout();
    const native = hugeBridge();
    render(<FileExplorer root={ROOT} version={0} onOpen={vi.fn()} onDeleted={vi.fn()} onRenamed={vi.fn()} onRefresh={vi.fn()} />);
    const huge = await screen.findByRole("button", { name: "huge" });
    await act(async () => huge.click());
    await native.part(0, 10);
    await screen.findByRole("button", { name: "f000009.txt" });
    // On the folder's own row, above what fills: nothing moves and nothing scrolls.
    fireEvent.mouseMove(layout.scroller(), { clientX: 40, clientY: 12 });
    await native.part(10, 400);
    await frame();
    expect(huge.getBoundingClientRect().top).toBe(0);
    expect(layout.scroller().scrollTop).toBe(0);
    // The pointer gone: the rows below are pushed down as the folder fills, as they always were.
    const readme = screen.getByRole("button", { name: "README.md" });
    fireEvent.mouseMove(layout.scroller(), { clientX: 40, clientY: readme.getBoundingClientRect().top + 12 });
    fireEvent.mouseLeave(layout.scroller());
    await native.part(400, 800);
    await frame();
    expect(layout.scroller().scrollTop).toBe(0);
    expect(readme.getBoundingClientRect().top).toBe(801 * 24);
  }, 300_000);
});

describe("a deep folder", () => {
  const TOO_LONG = "Đường dẫn của mục này dài hơn 1.024 byte – ứng dụng không mở được mục ở sâu như vậy.";
  it("indents its rows at most a part of the tree's width, and says why its deepest level cannot be listed", async () => {
    const depth = 40;
    const level = (n: number) => Array.from({ length: n }, (_, i) => `muc-${String(i + 1).padStart(2, "0")}`).join("/");
    const bridge = new FakeBridge();
    bridge.on("project_list_dir", ({ path }) => {
      const n = path === "" ? 0 : String(path).split("/").length;
      if (n === depth) return Promise.reject(TOO_LONG);
      const child = level(n + 1);
      return nativeExample("reply/project_list_dir", [{ name: child.split("/").at(-1), path: child, dir: true }]);
    });
    setBridge(bridge);
    render(<FileExplorer root={ROOT} version={0} onOpen={vi.fn()} onDeleted={vi.fn()} onRenamed={vi.fn()} onRefresh={vi.fn()} />);
    for (let n = 1; n <= depth; n++) {
      const name = `muc-${String(n).padStart(2, "0")}`;
      const folder = await screen.findByRole("button", { name });
      await act(async () => folder.click());
    }
    const refusal = await screen.findByRole("alert");
    expect(refusal).toHaveTextContent(TOO_LONG);
    // Each row (and the refusal) is indented by 12 px a level up to 40 % of the tree's width, never past it.
    const rows = [...screen.getByRole("tree").querySelectorAll("li.pelko-tree-row > div")] as HTMLElement[];
    expect(rows).toHaveLength(depth);
    rows.forEach((row, n) => expect(row.style.paddingLeft, `level ${n}`).toBe(`min(${8 + 12 * n}px, 40%)`));
    expect(refusal.style.paddingLeft).toBe(`min(${8 + 12 * depth}px, 40%)`);
  }, 300_000);
});
