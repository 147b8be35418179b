import { render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { DiffView } from "../../src/git/DiffView";
import type { DiffTarget } from "../../src/git/types";
import { deferred, fakeGit, ROOT } from "./fixtures";
import { nativeReply } from "../../fixtures/native";

const lines = (n: number) => Array.from({ length: n }, (_, i) => `line ${i + 1}\n`).join("");

function view(target: DiffTarget, version = 0, onChanged = vi.fn()) {
  const ui = (v: number) => <DiffView root={ROOT} version={v} onChanged={onChanged} {...target} />;
  const r = render(ui(version));
  return { ...r, onChanged, bump: (v: number) => r.rerender(ui(v)) };
}

// The header shows as soon as the file is read; the rows once its diff is worked out, a moment later.
const rowsShown = () => screen.getByLabelText("Khác biệt").querySelectorAll("[data-change]");

describe("DiffView", () => {
  it("a Git diff shows its rows, counts and actions; stage reports the change", async () => {
    const { bridge } = fakeGit();
    bridge.on("git_diff", nativeReply("git_diff", { path: "src/app.ts", before: "a\nb\nc\n", after: "a\nB\nc\nd\n" }));
    bridge.on("git_stage", nativeReply("git_stage", null));
    const user = userEvent.setup();
    const { onChanged } = view({ path: "src/app.ts", gitRoot: ROOT, staged: false });
    await screen.findByText("Git · Thay đổi chưa commit");
    expect(bridge.callsOf("git_diff")[0].args).toEqual({ root: ROOT, path: "src/app.ts", staged: false });
    expect(screen.getByText("+2")).toBeInTheDocument();
    expect(screen.getByText("−1")).toBeInTheDocument();
    expect([...rowsShown()].map((r) => r.getAttribute("data-change"))).toEqual(["same", "del", "add", "same", "add"]);

    await user.click(screen.getByRole("button", { name: "Stage (+)" }));
    await waitFor(() => expect(onChanged).toHaveBeenCalledTimes(1));
    expect(bridge.callsOf("git_stage")[0].args).toEqual({ root: ROOT, paths: ["src/app.ts"] });
  });

  it.each([
    { staged: false, note: "Không còn thay đổi chưa stage ở file này.", gone: ["Loại bỏ thay đổi", "Stage (+)"] },
    { staged: true, note: "Không còn thay đổi đã stage ở file này.", gone: ["Unstage"] },
  ])("read again after a commit (staged $staged), a tab with nothing left offers no action", async ({ staged, note, gone }) => {
    const { bridge } = fakeGit();
    bridge.on("git_diff", {
      sequence: [
        nativeReply("git_diff", { path: "a.txt", before: "1\n", after: "2\n" }),
        nativeReply("git_diff", { path: "a.txt", before: "2\n", after: "2\n" }),
      ],
    });
    const { bump } = view({ path: "a.txt", gitRoot: ROOT, staged }, 0);
    await screen.findByRole("button", { name: gone[0] });
    bump(1);
    expect(await screen.findByText(note)).toBeInTheDocument();
    for (const name of gone) expect(screen.queryByRole("button", { name })).toBeNull();
  });

  it.each([
    {
      name: "a failing stage",
      target: { path: "a.txt", gitRoot: ROOT, staged: false },
      button: "Stage (+)",
      command: "git_stage",
      question: null,
    },
    {
      name: "a failing discard",
      target: { path: "a.txt", gitRoot: ROOT, staged: false },
      button: "Loại bỏ thay đổi",
      command: "git_discard",
      question: "Loại bỏ mọi thay đổi chưa stage của a.txt?",
    },
    {
      name: "a failing unstage",
      target: { path: "a.txt", gitRoot: ROOT, staged: true },
      button: "Unstage",
      command: "git_unstage",
      question: null,
    },
    {
      name: "a failing revert of a checkpoint's file",
      target: { path: "a.txt", commit: "c1", label: "Trước lượt 2" },
      button: "Khôi phục file này",
      command: "buyer_revert_file",
      question: 'Đưa a.txt về như lúc "Trước lượt 2"?',
    },
    {
      name: "a failing undo in the session",
      target: { path: "a.txt" },
      button: "Hoàn tác file",
      command: "buyer_revert_file",
      question: "Hoàn tác mọi thay đổi của a.txt trong phiên này?",
    },
  ])("$name says why and reports no change", async ({ target, button, command, question }) => {
    const { bridge, questions } = fakeGit();
    bridge.on("git_diff", nativeReply("git_diff", { path: "a.txt", before: "x\n", after: "y\n" }));
    bridge.on("buyer_file_diff", nativeReply("buyer_file_diff", { path: "a.txt", before: "x\n", after: "y\n" }));
    bridge.on(command, { reject: "Không ghi được a.txt: Permission denied" });
    const user = userEvent.setup();
    const { onChanged } = view(target);
    await user.click(await screen.findByRole("button", { name: button }));
    expect(await screen.findByRole("alert")).toHaveTextContent("Không ghi được a.txt: Permission denied");
    expect(questions).toEqual(question ? [question] : []);
    expect(onChanged).not.toHaveBeenCalled();
    if (command === "buyer_revert_file") {
      expect(bridge.callsOf(command)[0].args).toEqual({ path: "a.txt", commit: "commit" in target ? target.commit : null });
    }
  });

  it("an untracked folder says what it is, neither a new nor a deleted empty file, and asks before deleting it", async () => {
    const { bridge, questions } = fakeGit("Cancel");
    // As the native side answers the diff of a folder.
    bridge.on("git_diff", nativeReply("git_diff/too-large", { path: "fresh/", reason: "Đây là một thư mục mới: Git chưa theo dõi file nào bên trong." }));
    const user = userEvent.setup();
    view({ path: "fresh/", gitRoot: ROOT, staged: false });
    expect(await screen.findByText("Đây là một thư mục mới: Git chưa theo dõi file nào bên trong.")).toBeInTheDocument();
    for (const gone of ["File mới", "Đã xóa", "File trống."]) expect(screen.queryByText(gone)).toBeNull();
    await user.click(screen.getByRole("button", { name: "Loại bỏ thay đổi" }));
    expect(questions).toEqual(["Xóa thư mục fresh/ cùng mọi file bên trong? Git chưa theo dõi chúng nên không thể khôi phục."]);
    expect(bridge.callsOf("git_discard")).toEqual([]);
  });

  it("a discard the user does not confirm calls nothing", async () => {
    const { bridge, questions } = fakeGit("Cancel");
    bridge.on("git_diff", nativeReply("git_diff", { path: "a.txt", before: "x\n", after: "y\n" }));
    const user = userEvent.setup();
    view({ path: "a.txt", gitRoot: ROOT, staged: false });
    await user.click(await screen.findByRole("button", { name: "Loại bỏ thay đổi" }));
    await waitFor(() => expect(questions).toHaveLength(1));
    expect(bridge.callsOf("git_discard")).toHaveLength(0);
  });

  it("a new file is all added, numbered from 1; a long diff collapses to the changes and expands on request", async () => {
    const { bridge } = fakeGit();
    bridge.on("buyer_file_diff", nativeReply("buyer_file_diff", { path: "n.ts", before: null, after: "x\ny\n" }));
    const user = userEvent.setup();
    const first = view({ path: "n.ts" });
    await screen.findByText("File mới");
    expect(bridge.callsOf("buyer_file_diff")[0].args).toEqual({ path: "n.ts", commit: null });
    expect(screen.getByText("Thay đổi trong phiên AI")).toBeInTheDocument();
    await screen.findByLabelText("Khác biệt");
    expect([...rowsShown()].map((r) => r.textContent)).toEqual(["1+x", "2+y"]);
    first.unmount();

    const before = lines(40);
    const after = before.replace("line 20\n", "line 20\nNEW\n");
    bridge.on("buyer_file_diff", nativeReply("buyer_file_diff", { path: "big.ts", before, after }));
    view({ path: "big.ts", commit: "c9", label: "Bắt đầu phiên 12" });
    await screen.findByText("So với “Bắt đầu phiên 12”");
    await screen.findByLabelText("Khác biệt");
    expect(rowsShown()).toHaveLength(7);
    const gaps = screen.getAllByRole("button", { name: /Ẩn 17 dòng không đổi/ });
    expect(gaps).toHaveLength(2);
    await user.click(gaps[0]);
    expect(rowsShown()).toHaveLength(41);
    await user.click(screen.getByRole("button", { name: "Chỉ hiện chỗ sửa" }));
    expect(rowsShown()).toHaveLength(7);
    expect(screen.getByRole("button", { name: "Hiện toàn bộ file" })).toBeInTheDocument();
  });

  it("an answer that arrives after a newer one is dropped", async () => {
    const { bridge } = fakeGit();
    const slow = deferred();
    const answers = [slow.promise, Promise.resolve({ path: "a", before: "", after: "fresh\n" })];
    bridge.on("git_diff", () => answers.shift());
    const { bump } = view({ path: "a", gitRoot: ROOT, staged: true }, 1);
    bump(2);
    await screen.findByText("fresh");
    slow.resolve({ path: "a", before: "", after: "stale\n" });
    await new Promise((r) => setTimeout(r, 0));
    expect(screen.queryByText("stale")).toBeNull();
    expect(screen.getByText("fresh")).toBeInTheDocument();
  });

  it("a failed load shows its message; a diff too large to compare says so", async () => {
    const { bridge } = fakeGit();
    bridge.on("git_diff", { reject: "NOT_FOUND: a.txt" });
    const first = view({ path: "a.txt", gitRoot: ROOT, staged: false });
    expect(await screen.findByRole("status")).toHaveTextContent("NOT_FOUND: a.txt");
    first.unmount();

    bridge.on("buyer_file_diff", nativeReply("buyer_file_diff", { path: "huge.log", before: "x\n".repeat(40_000), after: "y\n".repeat(30_000) }));
    view({ path: "huge.log" });
    expect(await screen.findByText("File quá lớn để so sánh từng dòng.")).toBeInTheDocument();
    expect(within(document.body).queryByLabelText("Khác biệt")).toBeNull();
  });

  it("a side the native diff left out is explained, not shown as a new or deleted file", async () => {
    const { bridge } = fakeGit();
    const reason = "File lớn hơn 2 MB – không hiển thị.";
    bridge.on("git_diff", nativeReply("git_diff/too-large", { path: "big.bin", before: null, after: null, reason }));
    view({ path: "big.bin", gitRoot: ROOT, staged: false });
    expect(await screen.findByText(reason)).toBeInTheDocument();
    expect(screen.queryByText("File mới")).toBeNull();
    expect(screen.queryByText("Đã xóa")).toBeNull();
    expect(within(document.body).queryByLabelText("Khác biệt")).toBeNull();
  });
});
