import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { USERS } from "../../fixtures";
import { MemoryProject } from "../../fixtures/project";
import { PROJECTS_KEY } from "../../src/projects/store";
import { fakeApp, renderApp } from "../helpers";
import { dialogs, editorOf, openFile } from "./workspaceHelpers";

// In a file of its own: the page's history is the window's, shared by every test of a file.
const ROOT = "/home/lan/app";
describe("leaving the workspace through the history", () => {
  it("the history's back move asks while a tab holds unsaved text, and stays when told to", async () => {
    const project = new MemoryProject(ROOT, { "src/a.ts": "a\n" });
    const bridge = fakeApp(USERS.buyer, project.fixture());
    const { asked } = dialogs(bridge, "Cancel", "Ok");
    localStorage.setItem(PROJECTS_KEY, JSON.stringify([{ root: ROOT, name: "app", lastOpened: "2026-01-01T00:00:00.000Z", orderIds: [] }]));
    renderApp("/projects");
    const listed = await screen.findByRole("button", { name: new RegExp(ROOT) });
    await act(async () => listed.click());
    await screen.findByRole("tree");
    fireEvent.change(await openFile("src/a.ts"), { target: { value: "x" } });
    // A move held back is undone by a move forward: two history moves in all.
    let moves = 0;
    const counted = () => (moves += 1);
    window.addEventListener("popstate", counted);
    await act(async () => window.history.back());
    await waitFor(() => expect(asked).toEqual(["Có file chưa lưu. Rời dự án và bỏ các thay đổi chưa lưu?"]));
    await waitFor(() => expect(moves).toBe(2));
    window.removeEventListener("popstate", counted);
    expect(window.location.pathname).toBe("/project");
    expect(await editorOf("src/a.ts")).toHaveValue("x");
    // The address shows the way back for a moment while the move is held for the question: the question first.
    await act(async () => window.history.back());
    await waitFor(() => expect(asked).toHaveLength(2));
    await waitFor(() => expect(window.location.pathname).toBe("/projects"));
  });

});
