import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { PastConversationView } from "../../src/ai/PastConversationView";
import { QuickOpen } from "../../src/files/QuickOpen";
import { GitCheckpointsPanel } from "../../src/git/GitCheckpointsPanel";
import { activateOnKey, DialogHost } from "../../src/kit";
import { setBridge } from "../../src/native/bridge";
import { promptDialog } from "../../src/native/dialog";
import { FakeBridge } from "../../src/native/fakeBridge";
import { TerminalPanel } from "../../src/terminal/TerminalPanel";
import { resetTerminals } from "../../src/terminal/terminalStore";
import { fakeGit, gitStatus, ROOT } from "../git/fixtures";
import { nativeReply } from "../../fixtures/native";

let cleanups: Array<() => void> = [];
afterEach(() => {
  resetTerminals();
  for (const clean of cleanups) clean();
  cleanups = [];
});

// Each place where Enter acts: how to show it with text typed, the field the keys go to, the modifier keys its
// Enter needs, and whether an Enter acted (checked once the page had time to act).
interface Place {
  mount: () => Promise<{ field: HTMLElement; acted: () => boolean; mods?: Record<string, boolean> }>;
}

const PLACES: Record<string, Place> = {
  "terminal (runs the command)": {
    mount: async () => {
      const bridge = new FakeBridge().on("project_exec", nativeReply("project_exec", null));
      setBridge(bridge);
      render(<TerminalPanel root="/home/u/app" onAskAi={() => {}} onClose={() => {}} />);
      const field = screen.getByRole("textbox", { name: "Lệnh" });
      fireEvent.change(field, { target: { value: "rm -rf buil" } });
      return { field, acted: () => bridge.callsOf("project_exec").length > 0 };
    },
  },
  "git commit message (Ctrl+Enter commits)": {
    mount: async () => {
      const { bridge } = fakeGit();
      bridge.on("git_status", nativeReply("git_status", gitStatus()));
      render(<GitCheckpointsPanel root={ROOT} live={false} version={0} onChangeCount={() => {}} onOpenDiff={() => {}} onRestored={() => {}} />);
      await screen.findByText("Đã stage (1)");
      const field = screen.getByRole("textbox", { name: "Nội dung commit" });
      fireEvent.change(field, { target: { value: "Sửa lỗi đăng nh" } });
      return { field, acted: () => bridge.callsOf("git_commit").length > 0, mods: { ctrlKey: true } };
    },
  },
  "past conversation (continues in the live AI)": {
    mount: async () => {
      const go = vi.fn();
      render(
        <PastConversationView
          past={{ orderId: "o-1", orderNo: "PK-1", title: "Hội thoại", items: [] }}
          text="Tiếp tục vi"
          busy={false}
          live
          liveSellerName="Bob"
          hasActiveOrder
          onText={() => {}}
          onClose={() => {}}
          onContinueInLive={go}
          onChooseMachine={() => {}}
          onQuickRent={() => {}}
          onOpenFile={() => {}}
        />,
      );
      return { field: screen.getByRole("textbox"), acted: () => go.mock.calls.length > 0 };
    },
  },
  "quick open (opens the file)": {
    mount: async () => {
      setBridge(new FakeBridge().on("project_find_files", nativeReply("project_find_files", ["src/app.ts"])));
      const pick = vi.fn();
      render(<QuickOpen root="/home/u/app" onPick={pick} onClose={() => {}} />);
      await screen.findByText("app.ts");
      return { field: screen.getByRole("textbox"), acted: () => pick.mock.calls.length > 0 };
    },
  },
  "a card opened by the keyboard": {
    mount: async () => {
      const open = vi.fn();
      render(
        <div role="link" tabIndex={0} onKeyDown={activateOnKey(open)}>
          Gói
        </div>,
      );
      return { field: screen.getByRole("link"), acted: () => open.mock.calls.length > 0 };
    },
  },
  "the page's own dialog (a form: Enter submits)": {
    mount: async () => {
      render(<DialogHost />);
      let answered = false;
      void promptDialog("Tên nhánh", { defaultValue: "feat/đăng-nh" }).then(() => (answered = true));
      const field = await screen.findByRole("textbox");
      // The engine submits the form on an Enter whose default is left alone; the test stands in for it.
      const submitOnEnter = (e: KeyboardEvent) => {
        if (e.key === "Enter" && !e.defaultPrevented) field.closest("form")!.requestSubmit();
      };
      document.addEventListener("keydown", submitOnEnter);
      cleanups.push(() => document.removeEventListener("keydown", submitOnEnter));
      return { field, acted: () => answered };
    },
  },
};

const KEYS: Array<[string, Record<string, unknown>, boolean]> = [
  ["Enter during a composition (isComposing)", { key: "Enter", isComposing: true }, false],
  ["Enter ending a composition in WebKit (key code 229)", { key: "Enter", keyCode: 229 }, false],
  ["a plain Enter", { key: "Enter", keyCode: 13 }, true],
];

describe("Enter never acts on half-typed text", () => {
  for (const [place, { mount }] of Object.entries(PLACES)) {
    it.each(KEYS)(`${place}: %s`, async (_label, key, acts) => {
      const { field, acted, mods } = await mount();
      await act(async () => {
        fireEvent.keyDown(field, { ...key, ...mods });
      });
      if (acts) await waitFor(() => expect(acted()).toBe(true));
      else {
        await act(async () => new Promise((r) => setTimeout(r, 20)));
        expect(acted()).toBe(false);
      }
    });
  }
});
