import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import { USERS } from "../../fixtures";
import { MemoryProject } from "../../fixtures/project";
import { BLOCK_ROWS } from "../../src/files/blocks";
import { setPrompter } from "../../src/native/dialog";
import { loadProjects, PROJECTS_KEY } from "../../src/projects/store";
import { deferred, fakeApp, renderApp } from "../helpers";
import { emitNative, nativeExample, nativeReply } from "../../fixtures/native";
import { dialogs, editorOf, openFile } from "./workspaceHelpers";

const ROOT = "/home/lan/app";

async function openWorkspace(files: Record<string, string> = { "src/a.ts": "const a = 1;\n", "src/b.ts": "b\n", "README.md": "# App\n" }) {
  const project = new MemoryProject(ROOT, files);
  const bridge = fakeApp(USERS.buyer, project.fixture());
  const box = dialogs(bridge);
  renderApp("/project?root=" + encodeURIComponent(ROOT));
  await screen.findByRole("tree");
  return { project, bridge, box };
}

const user = () => userEvent.setup();
const row = (name: string) => screen.getByRole("button", { name });
// A tree row's own action ("Đổi tên", "Xóa"), shown while the pointer is on the row.
function rowAction(action: string, path: string) {
  const name = path.slice(path.lastIndexOf("/") + 1);
  fireEvent.mouseEnter(screen.getByRole("button", { name }).parentElement!);
  return screen.getByRole("button", { name: `${action} ${path}` });
}
async function clickAction(action: string, path: string) {
  const button = rowAction(action, path);
  await act(async () => button.click());
}
afterEach(() => {
  vi.restoreAllMocks();
  delete (HTMLElement.prototype as { scrollTo?: unknown }).scrollTo;
});

describe("opening a project", () => {
  it("uses the root the native check answers and stores the project under it", async () => {
    const project = new MemoryProject("/home/lan/App", { "x.ts": "" });
    const bridge = fakeApp(USERS.buyer, project.fixture());
    localStorage.setItem(PROJECTS_KEY, JSON.stringify([{ root: "/home/lan/app", name: "app", lastOpened: "2026-01-01T00:00:00.000Z", orderIds: ["o1"] }]));
    renderApp("/project?root=" + encodeURIComponent("/home/lan/App/"));
    await screen.findByRole("tree");
    expect(bridge.callsOf("project_check")[0].args).toEqual({ root: "/home/lan/App/" });
    expect(bridge.callsOf("project_list_dir")[0].args).toEqual({ root: "/home/lan/App", path: "" });
    // A folder differing only in letter case is another project.
    expect(loadProjects().map((r) => [r.root, r.orderIds])).toEqual([
      ["/home/lan/App", []],
      ["/home/lan/app", ["o1"]],
    ]);
  });

  it("a refused folder blocks the workspace with the reason", async () => {
    const bridge = fakeApp(USERS.buyer);
    bridge.on("project_check", { reject: "Không thể chọn toàn bộ thư mục người dùng làm workspace." });
    renderApp("/project?root=%2Fhome%2Flan");
    expect(await screen.findByRole("heading", { name: "Không mở được dự án" })).toBeInTheDocument();
    expect(screen.getByText("Không thể chọn toàn bộ thư mục người dùng làm workspace.")).toBeInTheDocument();
    await act(async () => row("← Dự án của tôi").click());
    expect(window.location.pathname).toBe("/projects");
    expect(loadProjects()).toEqual([]);
  });

  it.each([
    { name: "a folder the user may write: no notice", writable: true },
    { name: "a read-only folder: opened, with a notice that nothing can be written", writable: false },
  ])("$name", async ({ writable }) => {
    const project = new MemoryProject(ROOT, { "a.ts": "" });
    const bridge = fakeApp(USERS.buyer, project.fixture());
    bridge.on("project_check", nativeReply("project_check", { root: ROOT, name: "app", writable }));
    renderApp("/project?root=" + encodeURIComponent(ROOT));
    await screen.findByRole("tree");
    const notice = screen.queryByText(/^Thư mục dự án này chỉ đọc/);
    if (writable) expect(notice).not.toBeInTheDocument();
    else expect(notice).toHaveTextContent("không lưu, sửa hay tạo được file nào");
  });

  it("shows the change count of the repository on the changes activity", async () => {
    const project = new MemoryProject(ROOT, { "a.ts": "" });
    const bridge = fakeApp(USERS.buyer, project.fixture());
    bridge.on("git_status", nativeReply("git_status", { isRepo: true, staged: [{ status: "M", path: "a" }], changes: Array(120).fill({ status: "M", path: "b" }) }));
    renderApp("/project?root=" + encodeURIComponent(ROOT));
    const changes = await screen.findByRole("button", { name: "Git & điểm khôi phục" });
    await waitFor(() => expect(changes).toHaveTextContent("99+"));
  });
});

describe("the changes activity", () => {
  it("a commit message being written outlives a look at another activity", async () => {
    const project = new MemoryProject(ROOT, { "a.ts": "" });
    const bridge = fakeApp(USERS.buyer, project.fixture());
    bridge.on("git_status", nativeReply("git_status", { isRepo: true, branch: "main", staged: [], changes: [{ status: "M", path: "a.ts" }] }));
    renderApp("/project?root=" + encodeURIComponent(ROOT));
    fireEvent.click(await screen.findByRole("button", { name: "Git & điểm khôi phục" }));
    fireEvent.change(await screen.findByRole("textbox", { name: "Nội dung commit" }), { target: { value: "Sửa lỗi đăng nhập" } });
    fireEvent.click(screen.getByRole("button", { name: "Thư mục dự án" }));
    await screen.findByRole("tree");
    fireEvent.click(screen.getByRole("button", { name: "Git & điểm khôi phục" }));
    expect(await screen.findByRole("textbox", { name: "Nội dung commit" })).toHaveValue("Sửa lỗi đăng nhập");
  });

  it("a search typed, with its case toggle, outlives a look at another activity and runs again", async () => {
    const project = new MemoryProject(ROOT, { "a.ts": "" });
    const bridge = fakeApp(USERS.buyer, project.fixture());
    renderApp("/project?root=" + encodeURIComponent(ROOT));
    fireEvent.click(await screen.findByRole("button", { name: "Tìm trong code (Ctrl+Shift+F)" }));
    fireEvent.change(await screen.findByRole("textbox", { name: "Tìm trong dự án" }), { target: { value: "đăng nhập" } });
    fireEvent.click(screen.getByTitle("Phân biệt chữ hoa/thường"));
    fireEvent.click(screen.getByRole("button", { name: "Thư mục dự án" }));
    await screen.findByRole("tree");
    fireEvent.click(screen.getByRole("button", { name: "Tìm trong code (Ctrl+Shift+F)" }));
    expect(await screen.findByRole("textbox", { name: "Tìm trong dự án" })).toHaveValue("đăng nhập");
    expect(screen.getByTitle("Phân biệt chữ hoa/thường")).toHaveAttribute("aria-pressed", "true");
    await waitFor(() => expect(bridge.callsOf("project_search_text").at(-1)?.args).toEqual({ root: ROOT, query: "đăng nhập", caseSensitive: true }));
  });
});

describe("explorer", () => {
  it("keeps its open folders while another activity is shown, without listing them again", async () => {
    const { bridge } = await openWorkspace();
    await act(async () => row("src").click());
    await screen.findByRole("button", { name: "a.ts" });
    const listed = bridge.callsOf("project_list_dir").length;
    for (const other of ["Tìm trong code (Ctrl+Shift+F)", "Git & điểm khôi phục"]) {
      fireEvent.click(screen.getByRole("button", { name: other }));
      await waitFor(() => expect(screen.queryByRole("tree")).toBeNull());
      fireEvent.click(screen.getByRole("button", { name: "Thư mục dự án" }));
      expect(await screen.findByRole("button", { name: "a.ts" })).toBeVisible();
    }
    expect(row("src")).toHaveAttribute("aria-expanded", "true");
    expect(bridge.callsOf("project_list_dir")).toHaveLength(listed);
  });

  it("a new file's name half typed outlives a look at another activity; the other kind's form starts empty", async () => {
    await openWorkspace();
    await act(async () => row("Tạo file mới").click());
    await user().type(screen.getByPlaceholderText("vd: src/newFile.ts (Enter tạo)"), "src/mo");
    fireEvent.click(screen.getByRole("button", { name: "Tìm trong code (Ctrl+Shift+F)" }));
    await screen.findByRole("textbox", { name: "Tìm trong dự án" });
    fireEvent.click(screen.getByRole("button", { name: "Thư mục dự án" }));
    expect(await screen.findByPlaceholderText("vd: src/newFile.ts (Enter tạo)")).toHaveValue("src/mo");
    await act(async () => row("Tạo file mới").click());
    expect(screen.getByPlaceholderText("vd: src/newFile.ts (Enter tạo)")).toHaveValue("src/mo");
    await act(async () => row("Tạo thư mục mới").click());
    expect(screen.getByPlaceholderText("vd: src/utils (Enter tạo)")).toHaveValue("");
  });

  it("creates a file, refreshes the tree and opens it", async () => {
    const { bridge } = await openWorkspace();
    await act(async () => row("Tạo file mới").click());
    const input = screen.getByPlaceholderText("vd: src/newFile.ts (Enter tạo)");
    await user().type(input, "  src/new.ts {Enter}");
    expect(bridge.callsOf("project_create_entry")[0].args).toEqual({ root: ROOT, path: "src/new.ts", isDir: false });
    expect(await editorOf("src/new.ts")).toHaveValue("");
    expect(screen.queryByPlaceholderText("vd: src/newFile.ts (Enter tạo)")).toBeNull();
  });

  it("shows a creation error under the input and keeps the form", async () => {
    const { bridge } = await openWorkspace();
    await act(async () => row("Tạo thư mục mới").click());
    await user().type(screen.getByPlaceholderText("vd: src/utils (Enter tạo)"), "src{Enter}");
    expect(await screen.findByText("File hoặc thư mục này đã tồn tại.")).toBeInTheDocument();
    expect(bridge.callsOf("project_create_entry")[0].args.isDir).toBe(true);
    await user().keyboard("{Escape}");
    expect(screen.queryByPlaceholderText("vd: src/utils (Enter tạo)")).toBeNull();
  });

  it.each([
    ["cancelled", null],
    ["unchanged", "src/b.ts"],
    ["blank", "   "],
  ])("a rename %s calls nothing", async (_name, answer) => {
    const { bridge } = await openWorkspace();
    const asked: Array<[string, string | undefined]> = [];
    setPrompter(async (message, options) => {
      asked.push([message, options.defaultValue]);
      return answer;
    });
    await openFile("src/b.ts");
    await clickAction("Đổi tên", "src/b.ts");
    expect(asked).toEqual([['Đổi tên "src/b.ts" thành:', "src/b.ts"]]);
    expect(bridge.callsOf("project_rename_entry")).toEqual([]);
  });

  it("renaming a folder moves its open tabs, unsaved text included, and a save writes the new path", async () => {
    const { bridge, project } = await openWorkspace();
    const editor = await openFile("src/a.ts");
    fireEvent.change(editor, { target: { value: "const a = 2;\n" } });
    // The page's own dialog asks, pre-filled with the path.
    await clickAction("Đổi tên", "src");
    const dialog = await screen.findByRole("dialog", { name: 'Đổi tên "src" thành:' });
    const field = within(dialog).getByRole("textbox");
    expect(field).toHaveValue("src");
    fireEvent.change(field, { target: { value: " lib " } });
    await act(async () => within(dialog).getByRole("button", { name: "OK" }).click());
    expect(bridge.callsOf("project_rename_entry")[0].args).toEqual({ root: ROOT, from: "src", to: "lib" });
    const moved = await editorOf("lib/a.ts");
    expect(moved).toHaveValue("const a = 2;\n");
    fireEvent.keyDown(moved, { key: "s", ctrlKey: true });
    await waitFor(() => expect(project.files.get("lib/a.ts")).toBe("const a = 2;\n"));
    expect(project.files.has("src/a.ts")).toBe(false);
    expect(bridge.callsOf("project_write_file").map((c) => c.args.path)).toEqual(["lib/a.ts"]);
  });

  it("a failed rename says why", async () => {
    const { bridge, box } = await openWorkspace();
    setPrompter(async () => "README.md");
    await clickAction("Đổi tên", "src");
    await waitFor(() => expect(box.told).toEqual(["Đích đã tồn tại."]));
    expect(bridge.callsOf("project_rename_entry")).toHaveLength(1);
  });

  it("deletes only after the question, closing the tabs below", async () => {
    const { bridge, box, project } = await openWorkspace();
    await openFile("src/a.ts");
    box.asked.length = 0;
    bridge.on("plugin:dialog|message", (args) => (args.buttons ? (box.asked.push(String(args.message)), "Cancel") : null));
    await clickAction("Xóa", "src");
    await waitFor(() => expect(box.asked).toEqual(['Xóa thư mục "src"?']));
    expect(bridge.callsOf("project_delete_entry")).toEqual([]);

    bridge.on("plugin:dialog|message", (args) => (args.buttons ? "Ok" : null));
    await clickAction("Xóa", "src");
    await waitFor(() => expect(screen.queryByRole("tab")).toBeNull());
    expect(bridge.callsOf("project_delete_entry")[0].args).toEqual({ root: ROOT, path: "src" });
    expect(project.files.has("src/a.ts")).toBe(false);
    await waitFor(() => expect(screen.queryByRole("button", { name: "src" })).toBeNull());
  });

  it("reveals the folder in the file manager, and says when it cannot", async () => {
    const { bridge, box } = await openWorkspace();
    await act(async () => row("Mở trong trình quản lý tệp").click());
    expect(bridge.callsOf("project_reveal")[0].args).toEqual({ root: ROOT });
    bridge.on("project_reveal", { reject: "Không mở được trình quản lý tệp." });
    await act(async () => row("Mở trong trình quản lý tệp").click());
    await waitFor(() => expect(box.told).toEqual(["Không mở được trình quản lý tệp."]));
  });

  it("a large folder shows all its rows, in blocks", async () => {
    const files = Object.fromEntries(Array.from({ length: 450 }, (_, i) => [`f${String(i).padStart(3, "0")}.ts`, ""]));
    fakeApp(USERS.buyer, new MemoryProject(ROOT, files).fixture());
    renderApp("/project?root=" + encodeURIComponent(ROOT));
    const tree = await screen.findByRole("tree");
    // Where the engine lays nothing out every block is drawn (tests/files has the laid-out case).
    await waitFor(() => expect(tree.querySelectorAll("li.pelko-tree-row")).toHaveLength(450));
    expect(tree.querySelectorAll(":scope > li")).toHaveLength(Math.ceil(450 / BLOCK_ROWS));
    expect([...tree.querySelectorAll("li.pelko-tree-row")].at(-1)).toHaveTextContent("f449.ts");
  });

  it("an empty folder says so", async () => {
    fakeApp(USERS.buyer, new MemoryProject(ROOT).fixture());
    renderApp("/project?root=" + encodeURIComponent(ROOT));
    expect(await screen.findByText("Thư mục trống.")).toBeInTheDocument();
  });
});

describe("editor", () => {
  it("a read answering after the user started typing never replaces the text", async () => {
    const { bridge, project } = await openWorkspace();
    const editor = await openFile("src/a.ts");
    const late = deferred();
    bridge.on("project_read_file", () => late.promise);
    await act(async () => row("Làm mới").click());
    fireEvent.change(editor, { target: { value: "typed\n" } });
    project.write("src/a.ts", "from the agent\n");
    await act(async () => late.resolve({ path: "src/a.ts", text: "from the agent\n" }));
    expect(editor).toHaveValue("typed\n");
    expect(screen.getByText("● chưa lưu")).toBeInTheDocument();
  });

  it("reloads a clean buffer when the files change", async () => {
    const { project } = await openWorkspace();
    const editor = await openFile("src/a.ts");
    project.write("src/a.ts", "changed by AI\n");
    await act(async () => row("Làm mới").click());
    await waitFor(() => expect(editor).toHaveValue("changed by AI\n"));
  });

  it("a save marks as saved the text it wrote, not what was typed during it", async () => {
    const { bridge, project } = await openWorkspace();
    const editor = await openFile("src/a.ts");
    const write = deferred();
    bridge.on("project_write_file", (args) => write.promise.then(() => project.write(String(args.path), String(args.content))));
    fireEvent.change(editor, { target: { value: "one\n" } });
    fireEvent.keyDown(editor, { key: "s", ctrlKey: true });
    await waitFor(() => expect(bridge.callsOf("project_write_file")).toHaveLength(1));
    fireEvent.change(editor, { target: { value: "one\ntwo\n" } });
    // A second save while one runs does nothing.
    fireEvent.keyDown(editor, { key: "s", ctrlKey: true });
    await act(async () => write.resolve(null));
    expect(bridge.callsOf("project_write_file").map((c) => c.args.content)).toEqual(["one\n"]);
    expect(editor).toHaveValue("one\ntwo\n");
    expect(screen.getByText("● chưa lưu")).toBeInTheDocument();

    fireEvent.change(editor, { target: { value: "one\n" } });
    expect(screen.queryByText("● chưa lưu")).toBeNull();
  });

  it.each([
    ["keeps the buffer when the user declines", "Cancel", "const a = 1;\n// agent\n"],
    ["replaces the file when the user agrees", "Ok", "mine\n"],
  ])("a save over a file changed on disk asks first and %s", async (_name, answer, onDisk) => {
    const { bridge, box, project } = await openWorkspace();
    const editor = await openFile("src/a.ts");
    bridge.on("plugin:dialog|message", (args) => (args.buttons ? (box.asked.push(String(args.message)), answer) : null));
    project.write("src/a.ts", "const a = 1;\n// agent\n");
    fireEvent.change(editor, { target: { value: "mine\n" } });
    await act(async () => row("Lưu (Ctrl+S)").click());
    await waitFor(() => expect(box.asked).toEqual(['File "src/a.ts" đã thay đổi trên đĩa (có thể do AI) từ lúc bạn mở. Ghi đè bằng nội dung của bạn?']));
    await waitFor(() => expect(project.files.get("src/a.ts")).toBe(onDisk));
    expect(editor).toHaveValue("mine\n");
  });

  it("a failed save says why and stays unsaved", async () => {
    const { bridge, box } = await openWorkspace();
    const editor = await openFile("src/a.ts");
    bridge.on("project_write_file", { reject: "Permission denied" });
    fireEvent.change(editor, { target: { value: "x\n" } });
    await act(async () => row("Lưu (Ctrl+S)").click());
    await waitFor(() => expect(box.told).toEqual(["Permission denied"]));
    expect(screen.getByText("● chưa lưu")).toBeInTheDocument();
    expect(row("Lưu (Ctrl+S)")).toBeEnabled();
  });

  it("a file with CR LF line ends is edited as lines and saved with CR LF again", async () => {
    const { project, box } = await openWorkspace({ "win.txt": "một\r\nhai\r\n" });
    const editor = await openFile("win.txt");
    expect(editor).toHaveValue("một\nhai\n");
    expect(screen.queryByText("● chưa lưu")).toBeNull();
    fireEvent.change(editor, { target: { value: "một\nhai\nba\n" } });
    fireEvent.keyDown(editor, { key: "s", ctrlKey: true });
    await waitFor(() => expect(project.files.get("win.txt")).toBe("một\r\nhai\r\nba\r\n"));
    expect(box.asked).toEqual([]);
    // The next save compares with what was written, so it does not ask either.
    fireEvent.change(editor, { target: { value: "một\n" } });
    fireEvent.keyDown(editor, { key: "s", ctrlKey: true });
    await waitFor(() => expect(project.files.get("win.txt")).toBe("một\r\n"));
    expect(box.asked).toEqual([]);
  });

  it("shows the native reason instead of a binary file", async () => {
    await openWorkspace({ "logo.png": "\u0000PNG" });
    await act(async () => row("logo.png").click());
    expect(await screen.findByText("File nhị phân – không hiển thị.")).toBeInTheDocument();
  });

  it("Tab puts two spaces in place of the selection", async () => {
    await openWorkspace();
    const editor = await openFile("src/b.ts");
    editor.setSelectionRange(0, 1);
    fireEvent.keyDown(editor, { key: "Tab" });
    expect(editor).toHaveValue("  \n");
    await waitFor(() => expect(editor.selectionStart).toBe(2));
  });

  it("finds plain text and steps through the hits, wrapping", async () => {
    await openWorkspace({ "f.ts": "a.b\nxa.b a.B\naxb\n" });
    const editor = await openFile("f.ts");
    fireEvent.keyDown(editor, { key: "f", ctrlKey: true });
    const find = await screen.findByPlaceholderText("Tìm trong file này… (Enter: tiếp theo)");
    await waitFor(() => expect(find).toHaveFocus());
    fireEvent.change(find, { target: { value: "A.b" } });
    expect(screen.getByTestId("find-counter")).toHaveTextContent("1/3");
    const selectedText = () => editor.value.slice(editor.selectionStart, editor.selectionEnd);
    fireEvent.keyDown(find, { key: "Enter" });
    expect([editor.selectionStart, selectedText()]).toEqual([0, "a.b"]);
    fireEvent.keyDown(find, { key: "Enter" });
    fireEvent.keyDown(find, { key: "Enter" });
    expect([editor.selectionStart, selectedText()]).toEqual([9, "a.B"]);
    expect(screen.getByTestId("find-counter")).toHaveTextContent("3/3");
    fireEvent.keyDown(find, { key: "Enter" });
    expect(screen.getByTestId("find-counter")).toHaveTextContent("1/3");
    fireEvent.keyDown(find, { key: "Enter", shiftKey: true });
    expect(screen.getByTestId("find-counter")).toHaveTextContent("3/3");
    fireEvent.keyDown(find, { key: "Escape" });
    expect(screen.queryByPlaceholderText("Tìm trong file này… (Enter: tiếp theo)")).toBeNull();
  });
});

describe("tabs", () => {
  it("unsaved text survives switching tabs; closing a dirty tab asks first", async () => {
    const { box, bridge } = await openWorkspace();
    const a = await openFile("src/a.ts");
    fireEvent.change(a, { target: { value: "unsaved\n" } });
    await openFile("src/b.ts");
    await act(async () => screen.getByRole("tab", { name: /a\.ts/ }).click());
    expect(await editorOf("src/a.ts")).toHaveValue("unsaved\n");

    bridge.on("plugin:dialog|message", (args) => (args.buttons ? (box.asked.push(String(args.message)), "Cancel") : null));
    await act(async () => row("Đóng a.ts").click());
    await waitFor(() => expect(box.asked).toEqual(['"src/a.ts" có thay đổi chưa lưu. Đóng tab và bỏ các thay đổi này?']));
    expect(screen.getAllByRole("tab")).toHaveLength(2);

    bridge.on("plugin:dialog|message", (args) => (args.buttons ? "Ok" : null));
    await act(async () => row("Đóng a.ts").click());
    await waitFor(() => expect(screen.getAllByRole("tab")).toHaveLength(1));
    expect(screen.getByRole("tab", { name: /b\.ts/ })).toHaveAttribute("aria-selected", "true");
  });

  it("a clean tab closes without a question", async () => {
    const { box } = await openWorkspace();
    await openFile("src/b.ts");
    await act(async () => row("Đóng b.ts").click());
    expect(screen.queryByRole("tab")).toBeNull();
    expect(box.asked).toEqual([]);
    expect(screen.getByText("Tìm & mở code tức thì")).toBeInTheDocument();
  });

  it("leaving the workspace with unsaved text asks first", async () => {
    const { bridge, box } = await openWorkspace();
    fireEvent.change(await openFile("src/a.ts"), { target: { value: "x" } });
    bridge.on("plugin:dialog|message", (args) => (args.buttons ? (box.asked.push(String(args.message)), "Cancel") : null));
    await act(async () => row("Dự án của tôi").click());
    await waitFor(() => expect(box.asked).toEqual(["Có file chưa lưu. Rời dự án và bỏ các thay đổi chưa lưu?"]));
    expect(window.location.pathname).toBe("/project");
    bridge.on("plugin:dialog|message", (args) => (args.buttons ? "Ok" : null));
    await act(async () => row("Dự án của tôi").click());
    await waitFor(() => expect(window.location.pathname).toBe("/projects"));
  });

  it("closing the window with unsaved text goes through the page's beforeunload question", async () => {
    await openWorkspace();
    const unload = () => {
      const e = new Event("beforeunload", { cancelable: true });
      window.dispatchEvent(e);
      return e.defaultPrevented;
    };
    expect(unload()).toBe(false);
    fireEvent.change(await openFile("src/a.ts"), { target: { value: "x" } });
    expect(unload()).toBe(true);
  });

  it("a search hit opens the file at its line and highlights it", async () => {
    const scrolls: unknown[] = [];
    Object.defineProperty(HTMLElement.prototype, "scrollTo", { configurable: true, value: (o: unknown) => scrolls.push(o) });
    await openWorkspace({ "src/long.ts": Array.from({ length: 40 }, (_, i) => `line ${i + 1}`).join("\n") });
    await act(async () => row("Tìm trong code (Ctrl+Shift+F)").click());
    await user().type(screen.getByPlaceholderText("Nhập từ khóa (≥ 2 ký tự)…"), "line 30");
    await screen.findByText("1 kết quả trong 1 file");
    await act(async () => (await screen.findByRole("button", { name: /^30/ })).click());
    const editor = await editorOf("src/long.ts");
    const band = await screen.findByTestId("line-highlight");
    expect(band.style.top).toBe(`${29 * 20 + 8}px`);
    await waitFor(() => expect(scrolls).toEqual([{ top: 26 * 20, behavior: "smooth" }]));
    // Typing does not pull the view back to the line.
    fireEvent.change(editor, { target: { value: "x" } });
    expect(scrolls).toHaveLength(1);
  });
});

describe("search and quick open", () => {
  it("a one-character query shows the hint; an older answer never replaces a newer one", async () => {
    const { bridge } = await openWorkspace();
    const answers = new Map<string, ReturnType<typeof deferred>>();
    bridge.on("project_search_text", (args) => {
      const d = deferred();
      answers.set(String(args.query), d);
      return d.promise;
    });
    fireEvent.keyDown(window, { key: "F", ctrlKey: true, shiftKey: true });
    const input = await screen.findByPlaceholderText("Nhập từ khóa (≥ 2 ký tự)…");
    fireEvent.change(input, { target: { value: "a" } });
    expect(screen.getByText("Nhập ít nhất 2 ký tự để tìm toàn dự án (bỏ qua node_modules, .git, target).")).toBeInTheDocument();
    fireEvent.change(input, { target: { value: "ab" } });
    await waitFor(() => expect(answers.has("ab")).toBe(true));
    fireEvent.change(input, { target: { value: "abc" } });
    await waitFor(() => expect(answers.has("abc")).toBe(true));
    await act(async () => answers.get("abc")!.resolve(nativeExample("reply/project_search_text", { hits: [{ path: "new.ts", line: 1, text: "abc" }], tooLargePaths: [] })));
    await act(async () => answers.get("ab")!.resolve(nativeExample("reply/project_search_text", { hits: [{ path: "old.ts", line: 1, text: "ab" }], tooLargePaths: [] })));
    expect(screen.getByText("1 kết quả trong 1 file")).toBeInTheDocument();
    expect(screen.getByText("new.ts")).toBeInTheDocument();
    expect(screen.queryByText("old.ts")).toBeNull();
  });

  it("200 hits show the count with a plus; no hits say so", async () => {
    const { bridge } = await openWorkspace();
    bridge.on("project_search_text", (args) =>
      nativeExample("reply/project_search_text", {
        hits: args.query === "many" ? Array.from({ length: 200 }, (_, i) => ({ path: `f${i % 3}.ts`, line: i + 1, text: "many" })) : [],
        tooLargePaths: [],
      }),
    );
    await act(async () => row("Tìm trong code (Ctrl+Shift+F)").click());
    const input = screen.getByPlaceholderText("Nhập từ khóa (≥ 2 ký tự)…");
    fireEvent.change(input, { target: { value: "many" } });
    expect(await screen.findByText("200+ kết quả trong 3+ file")).toBeInTheDocument();
    fireEvent.change(input, { target: { value: "none" } });
    expect(await screen.findByText("Không tìm thấy kết quả khớp.")).toBeInTheDocument();
  });

  // Files over 1 MB are not searched: the panel says which, under the hits or where none were found.
  it.each([
    { tooLarge: 0, paths: [], said: null },
    { tooLarge: 2, paths: ["logs/a.log", "dump.sql"], said: "Không tìm trong 2 file lớn hơn 1 MB: logs/a.log, dump.sql" },
    { tooLarge: 14, paths: ["logs/a.log"], said: "Không tìm trong 14 file lớn hơn 1 MB: logs/a.log, …" },
  ])("a search that left out $tooLarge large files", async ({ tooLarge, paths, said }) => {
    const { bridge } = await openWorkspace();
    bridge.on("project_search_text", nativeReply("project_search_text", { hits: [], tooLarge, tooLargePaths: paths }));
    await act(async () => row("Tìm trong code (Ctrl+Shift+F)").click());
    fireEvent.change(screen.getByPlaceholderText("Nhập từ khóa (≥ 2 ký tự)…"), { target: { value: "needle" } });
    expect(await screen.findByText("Không tìm thấy kết quả khớp.")).toBeInTheDocument();
    if (said) expect(screen.getByText(said)).toBeInTheDocument();
    else expect(screen.queryByText(/Không tìm trong/)).toBeNull();
  });

  it("Ctrl+P toggles quick open (Ctrl+Shift+P does not); late answers of older inputs are dropped", async () => {
    const { bridge } = await openWorkspace();
    fireEvent.keyDown(window, { key: "P", ctrlKey: true, shiftKey: true });
    expect(screen.queryByRole("dialog")).toBeNull();
    fireEvent.keyDown(window, { key: "p", ctrlKey: true });
    const dialog = await screen.findByRole("dialog", { name: "Mở nhanh file" });
    fireEvent.keyDown(window, { key: "p", ctrlKey: true });
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(dialog).not.toBeInTheDocument();

    const answers = new Map<string, ReturnType<typeof deferred>>();
    bridge.on("project_find_files", (args) => {
      const d = deferred();
      answers.set(String(args.query), d);
      return d.promise;
    });
    fireEvent.keyDown(window, { key: "p", ctrlKey: true });
    const input = await screen.findByPlaceholderText("Nhập tên file để mở nhanh… (↑↓ chọn, Enter mở)");
    fireEvent.change(input, { target: { value: "b" } });
    await act(async () => answers.get("b")!.resolve(nativeExample("reply/project_find_files", ["src/b.ts", "lib/b2.ts", "b3.ts"])));
    await act(async () => answers.get("")!.resolve(nativeExample("reply/project_find_files", ["README.md"])));
    expect(screen.getAllByRole("option").map((o) => o.textContent)).toEqual(["b.tssrc", "b2.tslib", "b3.ts"]);
    fireEvent.keyDown(input, { key: "ArrowUp" });
    expect(screen.getAllByRole("option")[2]).toHaveAttribute("aria-selected", "true");
    fireEvent.keyDown(input, { key: "ArrowDown" });
    fireEvent.keyDown(input, { key: "Enter" });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(await editorOf("src/b.ts")).toHaveValue("b\n");
  });

  it("quick open closes on Escape and shows an empty list", async () => {
    const { bridge } = await openWorkspace();
    bridge.on("project_find_files", { reject: "x" });
    await act(async () => screen.getByTitle("Mở nhanh file (Ctrl+P)").click());
    expect(await within(screen.getByRole("dialog")).findByText("Không có file phù hợp.")).toBeInTheDocument();
    fireEvent.keyDown(screen.getByPlaceholderText("Nhập tên file để mở nhanh… (↑↓ chọn, Enter mở)"), { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("a command ending in the terminal has the Git status read again (a remote added there shows at once)", async () => {
    const { bridge } = await openWorkspace();
    bridge.on("project_exec", nativeReply("project_exec", null));
    fireEvent.keyDown(window, { key: "`", ctrlKey: true });
    const reads = () => bridge.callsOf("git_status").length;
    await waitFor(() => expect(reads()).toBeGreaterThan(0));
    const before = reads();
    await user().type(screen.getByRole("textbox", { name: "Lệnh" }), "git remote add origin ../o.git{Enter}");
    await waitFor(() => expect(bridge.callsOf("project_exec")).toHaveLength(1));
    expect(reads()).toBe(before);
    await act(async () => emitNative(bridge, "local-term/done", { kind: "done", exitCode: 0 }));
    await waitFor(() => expect(reads()).toBe(before + 1));
  });

  it("Ctrl+` toggles the terminal", async () => {
    await openWorkspace();
    const toggle = screen.getByTitle("Bật/tắt Terminal chạy lệnh tại máy (0đ) (Ctrl+`)");
    fireEvent.keyDown(window, { key: "`", ctrlKey: true });
    expect(toggle).toHaveAttribute("aria-pressed", "true");
    fireEvent.keyDown(window, { key: "`", ctrlKey: true });
    expect(toggle).toHaveAttribute("aria-pressed", "false");
  });
});
