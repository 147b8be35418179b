import { act, fireEvent, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { USERS } from "../../fixtures";
import { MemoryProject } from "../../fixtures/project";
import { NOT_OPERABLE_TEXT, readEntries } from "../../src/files/FileExplorer";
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
