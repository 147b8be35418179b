import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { AgentMarkdown } from "../../src/ai/AgentMarkdown";
import { ProjectRoot, projectPath } from "../../src/ai/projectPath";
import { TranscriptItems } from "../../src/ai/Transcript";
import type { ChatItem } from "../../src/ai/types";

describe("paths an agent names", () => {
  it.each([
    { path: "src/app.ts", out: "src/app.ts" },
    { path: "./src/./app.ts", out: "src/app.ts" },
    { path: "src/../lib/a.ts", out: "lib/a.ts" },
    { path: "/home/an/app/src/a.ts", out: "src/a.ts" },
    // Rows below opened before (the path went to the editor as named).
    { path: "../secrets.txt", out: null },
    { path: "src/../../other/a.ts", out: null },
    { path: "/etc/passwd", out: null },
    { path: "/home/an/app-old/a.ts", out: null },
    { path: "/home/an/app", out: null },
    { path: "~/.ssh/id_rsa.pub", out: null },
    { path: "C:/Windows/x.ini", out: null },
  ])("$path", ({ path, out }) => {
    expect(projectPath("/home/an/app", path)).toBe(out);
  });

  it("no absolute path opens when the root is unknown", () => {
    expect(projectPath(null, "/home/an/app/a.ts")).toBeNull();
    expect(projectPath(null, "src/a.ts")).toBe("src/a.ts");
  });

  it("inline code opens the editor only for a path inside the project", async () => {
    const open = vi.fn();
    render(
      <ProjectRoot.Provider value="/home/an/app">
        <AgentMarkdown text={"`/home/an/app/src/a.ts` `/etc/hosts.conf` `../../etc/passwd.txt` `src/../../x.ts`"} onOpenFile={open} />
      </ProjectRoot.Provider>,
    );
    for (const text of ["/etc/hosts.conf", "../../etc/passwd.txt", "src/../../x.ts"])
      expect(screen.queryByRole("button", { name: text })).toBeNull();
    await userEvent.click(screen.getByRole("button", { name: "/home/an/app/src/a.ts" }));
    expect(open).toHaveBeenCalledWith("src/a.ts");
  });

  it("a tool card opens the editor or a diff only for a path inside the project", async () => {
    const onOpenFile = vi.fn();
    const onOpenDiff = vi.fn();
    const tool = (id: string, name: string, path: string) =>
      ({ id, kind: "tool", tool: name, args: { path }, status: "done", output: [] }) as unknown as ChatItem;
    render(
      <ProjectRoot.Provider value="/home/an/app">
        <TranscriptItems
          items={[tool("1", "read_file", "/etc/shadow"), tool("2", "edit_file", "../x/a.ts"), tool("3", "edit_file", "/home/an/app/b.ts")]}
          actions={{ onOpenFile, onOpenDiff }}
        />
      </ProjectRoot.Provider>,
    );
    await userEvent.click(screen.getByText("/etc/shadow"));
    await userEvent.click(screen.getByText("../x/a.ts"));
    expect(onOpenFile).not.toHaveBeenCalled();
    expect(onOpenDiff).not.toHaveBeenCalled();
    await userEvent.click(screen.getByText("/home/an/app/b.ts"));
    expect(onOpenDiff).toHaveBeenCalledWith("b.ts", undefined);
  });
});
