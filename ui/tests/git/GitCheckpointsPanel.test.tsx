import { render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import { GitCheckpointsPanel } from "../../src/git/GitCheckpointsPanel";
import { setPrompter } from "../../src/native/dialog";
import { deferred, fakeGit, gitStatus, ROOT } from "./fixtures";
import { nativeReply } from "../../fixtures/native";

let removePrompter = () => {};
afterEach(() => removePrompter());

function panel(live = false, version = 0) {
  const props = { onChangeCount: vi.fn(), onOpenDiff: vi.fn(), onRestored: vi.fn() };
  const r = render(<GitCheckpointsPanel root={ROOT} live={live} version={version} {...props} />);
  return { ...r, ...props };
}

const gitButton = (name: string) => screen.getByRole("button", { name });

describe("GitCheckpointsPanel · Git", () => {
  it("shows the status, reports the change count and opens diffs", async () => {
    const { bridge } = fakeGit();
    bridge.on("git_status", nativeReply("git_status", gitStatus()));
    const user = userEvent.setup();
    const { onChangeCount, onOpenDiff } = panel();
    await screen.findByText("Đã stage (1)");
    expect(bridge.callsOf("git_status")[0].args).toEqual({ root: ROOT });
    expect(onChangeCount).toHaveBeenLastCalledWith(3);
    expect(screen.getByRole("tab", { name: "Git 3" })).toHaveAttribute("aria-selected", "true");
    expect(screen.getByText("Thay đổi (2)")).toBeInTheDocument();
    await user.click(within(screen.getByRole("list", { name: "Đã stage" })).getByText("src/new.ts"));
    expect(onOpenDiff).toHaveBeenLastCalledWith({ path: "src/new.ts", gitRoot: ROOT, staged: true });
    await user.click(within(screen.getByRole("list", { name: "Thay đổi" })).getByText("old.txt"));
    expect(onOpenDiff).toHaveBeenLastCalledWith({ path: "old.txt", gitRoot: ROOT, staged: false });
    expect(screen.queryByText("Khởi tạo")).toBeNull();
    await user.click(screen.getByRole("button", { name: "Commits gần đây (1)" }));
    expect(screen.getByText("aaaaaaa · Lan · 2 giờ trước")).toBeInTheDocument();
  });

  it("commits with the message, and refuses a blank one without calling anything", async () => {
    const { bridge } = fakeGit();
    bridge.on("git_status", { sequence: [nativeReply("git_status", gitStatus()), nativeReply("git_status", gitStatus({ staged: [], changes: [], ahead: 1 }))] });
    bridge.on("git_commit", nativeReply("git_commit", { ok: true, output: "" }));
    const user = userEvent.setup();
    panel();
    await user.click(await screen.findByRole("button", { name: "Commit" }));
    expect(screen.getByRole("alert")).toHaveTextContent("Nhập nội dung commit trước.");
    expect(bridge.callsOf("git_commit")).toHaveLength(0);

    await user.type(screen.getByRole("textbox", { name: "Nội dung commit" }), "Sửa lỗi đăng nhập{Control>}{Enter}{/Control}");
    await screen.findByText("Đã commit thành công.");
    expect(bridge.callsOf("git_commit")[0].args).toEqual({ root: ROOT, message: "Sửa lỗi đăng nhập", autoStageAll: true });
    expect(screen.getByRole("textbox", { name: "Nội dung commit" })).toHaveValue("");
    // Nothing left to commit, one commit ahead: the second button pushes.
    expect(gitButton("Commit")).toBeDisabled();
    expect(gitButton("Push (1)")).toBeEnabled();
  });

  it("a commit message being written outlives a look at the 'Điểm AI' tab", async () => {
    const { bridge } = fakeGit();
    bridge.on("git_status", nativeReply("git_status", gitStatus()));
    const user = userEvent.setup();
    panel();
    await user.type(await screen.findByRole("textbox", { name: "Nội dung commit" }), "Sửa lỗi đăng nhập");
    await user.click(screen.getByRole("tab", { name: /Điểm AI/ }));
    await user.click(screen.getByRole("tab", { name: /Git/ }));
    expect(await screen.findByRole("textbox", { name: "Nội dung commit" })).toHaveValue("Sửa lỗi đăng nhập");
  });

  it("with nothing to commit and two commits ahead, the second button pushes", async () => {
    const { bridge } = fakeGit();
    bridge.on("git_status", nativeReply("git_status", gitStatus({ staged: [], changes: [], ahead: 2 })));
    bridge.on("git_push", nativeReply("git_push", { ok: true, output: "" }));
    const user = userEvent.setup();
    panel();
    await user.click(await screen.findByRole("button", { name: "Push (2)" }));
    await screen.findByText("Đã push lên remote.");
    expect(bridge.callsOf("git_push")).toHaveLength(1);
    expect(bridge.callsOf("git_commit")).toHaveLength(0);
  });

  it("a failing action shows git's message and the status as it is now", async () => {
    const { bridge } = fakeGit();
    bridge.on("git_status", nativeReply("git_status", gitStatus()));
    bridge.on("git_stage", { reject: "fatal: Unable to create '.git/index.lock': File exists." });
    const user = userEvent.setup();
    panel();
    await screen.findByText("Thay đổi (2)");
    await user.click(screen.getByRole("button", { name: "Stage tất cả" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("index.lock': File exists.");
    expect(bridge.callsOf("git_stage")[0].args).toEqual({ root: ROOT, paths: [] });
    await waitFor(() => expect(bridge.callsOf("git_status")).toHaveLength(2));
    expect(screen.getByText("Thay đổi (2)")).toBeInTheDocument();
  });

  it("nothing to commit: the files committed elsewhere leave the lists, the message stays", async () => {
    const { bridge } = fakeGit();
    bridge.on("git_status", { sequence: [nativeReply("git_status", gitStatus()), nativeReply("git_status", gitStatus({ staged: [], changes: [] }))] });
    bridge.on("git_commit", { reject: "GIT_NOTHING_TO_COMMIT|nothing to commit, working tree clean" });
    const user = userEvent.setup();
    panel();
    await screen.findByText("Thay đổi (2)");
    await user.type(screen.getByRole("textbox", { name: "Nội dung commit" }), "Sửa");
    await user.click(gitButton("Commit"));
    expect(await screen.findByRole("alert")).toHaveTextContent("Không có thay đổi nào để commit.");
    await waitFor(() => expect(screen.queryByText("Thay đổi (2)")).not.toBeInTheDocument());
    expect(screen.getByRole("alert")).toHaveTextContent("Không có thay đổi nào để commit.");
  });

  it("a known git failure is said in Vietnamese with git's text below", async () => {
    const { bridge } = fakeGit();
    bridge.on("git_status", nativeReply("git_status", gitStatus({ behind: 1 })));
    bridge.on("git_pull", {
      reject: "GIT_PULL_CONFLICT|CONFLICT (content): Merge conflict in a.txt\nAutomatic merge failed; fix conflicts and then commit the result.",
    });
    const user = userEvent.setup();
    panel();
    await user.click(await screen.findByRole("button", { name: /Pull/ }));
    const alert = await screen.findByRole("alert");
    expect(alert).toHaveTextContent("Pull bị xung đột: cùng một chỗ đã bị sửa ở cả hai phía.");
    expect(within(alert).getByText(/CONFLICT \(content\): Merge conflict in a\.txt/).tagName).toBe("PRE");
    expect(within(alert).queryByRole("button")).toBeNull();
  });

  it("without a git identity it offers one for this project and commits again with it", async () => {
    const { bridge } = fakeGit();
    bridge.on("git_status", nativeReply("git_status", gitStatus()));
    bridge.on("git_commit", {
      sequence: [
        { reject: "GIT_NO_IDENTITY|Author identity unknown\n\n*** Please tell me who you are." },
        nativeReply("git_commit", { ok: true, output: "[main 1a2b3c4] Sửa" }),
      ],
    });
    const answers = ["  Lan Nguyễn ", "lan@example.vn"];
    const asked: string[] = [];
    removePrompter = setPrompter(async (message) => {
      asked.push(message);
      return answers.shift() ?? null;
    });
    const user = userEvent.setup();
    const { onRestored } = panel();
    await user.type(await screen.findByRole("textbox", { name: "Nội dung commit" }), "Sửa");
    await user.click(gitButton("Commit"));
    const alert = await screen.findByRole("alert");
    expect(alert).toHaveTextContent("Git chưa biết tên và email người commit trên máy này nên chưa commit được.");
    expect(alert).toHaveTextContent("Author identity unknown");
    expect(onRestored).not.toHaveBeenCalled();
    await user.click(within(alert).getByRole("button", { name: "Đặt tên & email cho dự án này" }));
    await screen.findByText("Đã commit thành công.");
    expect(asked).toEqual(["Tên người commit:", "Email người commit:"]);
    expect(bridge.callsOf("git_commit").map((c) => c.args)).toEqual([
      { root: ROOT, message: "Sửa", autoStageAll: true },
      { root: ROOT, message: "Sửa", autoStageAll: true, authorName: "Lan Nguyễn", authorEmail: "lan@example.vn" },
    ]);
    // The workspace reads again what the commit changed (an open diff tab among it).
    expect(onRestored).toHaveBeenCalledTimes(1);
  });

  it("discard asks first and, confirmed, discards and reports the restore", async () => {
    for (const answer of ["Cancel", "Ok"] as const) {
      const { bridge, questions } = fakeGit(answer);
      bridge.on("git_status", nativeReply("git_status", gitStatus()));
      bridge.on("git_discard", nativeReply("git_discard", null));
      const user = userEvent.setup();
      const { onRestored, unmount } = panel();
      await screen.findByText("Thay đổi (2)");
      const row = within(screen.getByRole("list", { name: "Thay đổi" })).getByText("src/app.ts").closest("li")!;
      await user.click(within(row).getByRole("button", { name: "Loại bỏ thay đổi" }));
      await waitFor(() => expect(questions).toEqual(["Loại bỏ thay đổi của src/app.ts?"]));
      if (answer === "Ok") {
        await waitFor(() => expect(onRestored).toHaveBeenCalledTimes(1));
        expect(bridge.callsOf("git_discard")[0].args).toEqual({ root: ROOT, path: "src/app.ts" });
      } else {
        expect(bridge.callsOf("git_discard")).toHaveLength(0);
      }
      unmount();
    }
  });

  it.each([
    { name: "a new branch", answer: "  feature/x  ", want: { root: ROOT, branch: "feature/x", create: true } },
    { name: "a cancelled prompt", answer: null, want: null },
    { name: "a blank name", answer: "   ", want: null },
  ])("branches: $name", async ({ answer, want }) => {
    const { bridge } = fakeGit();
    bridge.on("git_status", nativeReply("git_status", gitStatus()));
    bridge.on("git_checkout", nativeReply("git_checkout", null));
    const asked: string[] = [];
    removePrompter = setPrompter(async (message) => {
      asked.push(message);
      return answer;
    });
    const user = userEvent.setup();
    const { onRestored } = panel();
    const select = await screen.findByRole("combobox", { name: "Nhánh" });
    await user.selectOptions(select, "+ Tạo nhánh mới…");
    await waitFor(() => expect(asked).toEqual(["Tên nhánh mới:"]));
    if (want) {
      await waitFor(() => expect(onRestored).toHaveBeenCalledTimes(1));
      expect(bridge.callsOf("git_checkout").map((c) => c.args)).toEqual([want]);
    } else {
      await new Promise((r) => setTimeout(r, 0));
      expect(bridge.callsOf("git_checkout")).toHaveLength(0);
    }
    expect(select).toHaveValue("main");
  });

  it("switches to another branch", async () => {
    const { bridge } = fakeGit();
    bridge.on("git_status", nativeReply("git_status", gitStatus()));
    bridge.on("git_checkout", nativeReply("git_checkout", null));
    const user = userEvent.setup();
    panel();
    await user.selectOptions(await screen.findByRole("combobox", { name: "Nhánh" }), "dev");
    await waitFor(() => expect(bridge.callsOf("git_checkout").map((c) => c.args)).toEqual([{ root: ROOT, branch: "dev", create: false }]));
  });

  it("outside a repository offers git init and shows the status's error", async () => {
    const { bridge } = fakeGit();
    bridge.on("git_status", {
      sequence: [nativeReply("git_status/outside-repo", { error: "fatal: detected dubious ownership" }), nativeReply("git_status", gitStatus())],
    });
    bridge.on("git_init", nativeReply("git_init", null));
    const user = userEvent.setup();
    const { onChangeCount } = panel();
    expect(await screen.findByRole("alert")).toHaveTextContent("dubious ownership");
    expect(onChangeCount).toHaveBeenLastCalledWith(0);
    await user.click(screen.getByRole("button", { name: "Khởi tạo Git (git init)" }));
    await screen.findByText("Đã stage (1)");
    expect(bridge.callsOf("git_init")[0].args).toEqual({ root: ROOT });
  });

  it("a status answer that arrives after a newer one is dropped", async () => {
    const { bridge } = fakeGit();
    const slow = deferred();
    const answers = [slow.promise, Promise.resolve(gitStatus({ changes: [{ status: "M", path: "fresh.ts" }] }))];
    bridge.on("git_status", () => answers.shift());
    const props = { onChangeCount: vi.fn(), onOpenDiff: vi.fn(), onRestored: vi.fn() };
    const r = render(<GitCheckpointsPanel root={ROOT} live={false} version={1} {...props} />);
    r.rerender(<GitCheckpointsPanel root={ROOT} live={false} version={2} {...props} />);
    await screen.findByText("fresh.ts");
    slow.resolve(gitStatus({ changes: [{ status: "M", path: "stale.ts" }] }));
    await new Promise((done) => setTimeout(done, 0));
    expect(screen.queryByText("stale.ts")).toBeNull();
    expect(props.onChangeCount).toHaveBeenLastCalledWith(2);
  });

  it("a malformed status does not break the panel", async () => {
    const { bridge } = fakeGit();
    bridge.on("git_status", { result: { isRepo: true, staged: [null, 3, { path: "ok.ts" }], changes: "x", branches: [1] } });
    panel();
    await screen.findByText("Đã stage (1)");
    expect(screen.getByText("ok.ts")).toBeInTheDocument();
    expect(screen.getByRole("combobox", { name: "Nhánh" })).toHaveValue("main");
  });
});

describe("GitCheckpointsPanel · Điểm AI", () => {
  const checkpoints = Array.from({ length: 35 }, (_, i) => ({
    id: `c${i}`,
    label: i === 0 ? "before-restore" : i === 34 ? "Baseline 1042" : `Trước lượt ${34 - i}`,
    at: "2026-12-14T09:05:00+07:00",
  }));

  function live(answer: "Ok" | "Cancel" = "Ok") {
    const fake = fakeGit(answer);
    fake.bridge.on("git_status", nativeReply("git_status", gitStatus()));
    fake.bridge.on("buyer_changes", nativeReply("buyer_changes", [{ status: "M", path: "src/app.ts" }]));
    fake.bridge.on("buyer_checkpoints", nativeReply("buyer_checkpoints", checkpoints));
    fake.bridge.on("buyer_checkpoint_changes", nativeReply("buyer_checkpoint_changes", [{ status: "M", path: "src/app.ts" }, { status: "A", path: "b.ts" }]));
    return fake;
  }

  it("without a live session only explains the checkpoints", async () => {
    const { bridge } = fakeGit();
    bridge.on("git_status", nativeReply("git_status", gitStatus()));
    const user = userEvent.setup();
    panel(false);
    await user.click(screen.getByRole("tab", { name: /Điểm AI/ }));
    expect(screen.getByText(/Điểm khôi phục tự động \(shadow-git\)/)).toBeInTheDocument();
    expect(bridge.callsOf("buyer_checkpoints")).toHaveLength(0);
  });

  it("lists the AI's files and the 30 newest checkpoints with their labels", async () => {
    live();
    const user = userEvent.setup();
    const { onOpenDiff } = panel(true);
    await user.click(await screen.findByRole("tab", { name: "Điểm AI 1" }));
    const list = await screen.findByRole("list", { name: "Điểm khôi phục code" });
    await waitFor(() => expect(within(list).getAllByRole("button")).toHaveLength(30));
    expect(within(list).getAllByRole("button")[0]).toHaveTextContent("Trước khi khôi phục");
    expect(within(list).getAllByRole("button")[0]).toHaveTextContent(/\d{2}:05$/);
    expect(within(list).queryByText("Bắt đầu phiên 1042")).toBeNull();
    await user.click(within(screen.getByRole("list", { name: "File AI đã sửa" })).getByText("src/app.ts"));
    expect(onOpenDiff).toHaveBeenLastCalledWith({ path: "src/app.ts" });
  });

  it("restore asks first; a failure says why, keeps the dialog and has the workspace read the project again; success closes it and reports", async () => {
    const { bridge, questions, alerts } = live();
    bridge.on("buyer_restore", { sequence: [{ reject: "Không khôi phục được: đĩa đầy" }, nativeReply("buyer_restore", "new-id")] });
    const user = userEvent.setup();
    const { onRestored, onOpenDiff } = panel(true);
    await user.click(await screen.findByRole("tab", { name: /Điểm AI/ }));
    await user.click(await screen.findByRole("button", { name: /Trước lượt 33/ }));
    const dialog = await screen.findByRole("dialog", { name: "Trước lượt 33" });
    await within(dialog).findByText("2 file khác so với hiện tại. Bấm vào file để xem chi tiết.");
    expect(bridge.callsOf("buyer_checkpoint_changes")[0].args).toEqual({ commit: "c1" });

    await user.click(within(dialog).getByRole("button", { name: "Khôi phục về điểm này" }));
    await waitFor(() => expect(alerts).toEqual(["Không khôi phục được: đĩa đầy"]));
    expect(questions).toEqual([
      'Đưa toàn bộ project về "Trước lượt 33"? Trạng thái hiện tại được lưu thành điểm "Trước khi khôi phục" để có thể hoàn tác.',
    ]);
    expect(screen.getByRole("dialog")).toBeInTheDocument();
    // The failed restore may have written some files: the explorer and the open files read them again.
    expect(onRestored).toHaveBeenCalledTimes(1);

    await user.click(within(dialog).getByRole("button", { name: "Khôi phục về điểm này" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(onRestored).toHaveBeenCalledTimes(2);
    expect(bridge.callsOf("buyer_restore").map((c) => c.args)).toEqual([{ commit: "c1" }, { commit: "c1" }]);

    // A file of the dialog opens its checkpoint diff.
    await user.click(screen.getByRole("button", { name: /Trước lượt 33/ }));
    await user.click(await within(await screen.findByRole("dialog")).findByText("b.ts"));
    expect(onOpenDiff).toHaveBeenLastCalledWith({ path: "b.ts", commit: "c1", label: "Trước lượt 33" });
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("a restore the user does not confirm calls nothing", async () => {
    const { bridge, questions } = live("Cancel");
    const user = userEvent.setup();
    panel(true);
    await user.click(await screen.findByRole("tab", { name: /Điểm AI/ }));
    await user.click(await screen.findByRole("button", { name: /Trước khi khôi phục/ }));
    const dialog = await screen.findByRole("dialog");
    await user.click(await within(dialog).findByRole("button", { name: "Khôi phục về điểm này" }));
    await waitFor(() => expect(questions).toHaveLength(1));
    expect(bridge.callsOf("buyer_restore")).toHaveLength(0);
    expect(screen.getByRole("dialog")).toBeInTheDocument();
  });
});
