import { describe, expect, it } from "vitest";
import type { Detected, ProbeReport, SetupMachine } from "../../src/seller/sellerModel";
import { initialSetup, SETUP_STEPS, setupReducer, type SetupAction, type SetupState } from "../../src/seller/setupState";

const claude: Detected = { provider: "Claude Code", providerCode: "claude-code", path: "/usr/local/bin/claude", version: "2.1.0" };
const codex: Detected = { provider: "Codex CLI", providerCode: "codex-cli", path: "/usr/bin/codex", version: "0.9.0" };
const report = { probePassed: true, steps: [], loggedIn: true, models: [], raw: {} } as unknown as ProbeReport;
const machine = (displayName: string): SetupMachine => ({
  machine: { id: "m1", displayName, maxConcurrentSessions: 1, installations: [] },
  listings: [],
});
const run = (actions: SetupAction[], from: SetupState = initialSetup) => actions.reduce(setupReducer, from);

describe("the quick setup's state", () => {
  it.each<[string, SetupAction[], (state: SetupState) => unknown, unknown]>([
    ["a scan chooses the first agent found", [{ type: "scanned", detected: [claude, codex], providers: [] }], (s) => s.chosen, "claude-code"],
    [
      "a scan again keeps the agent chosen",
      [{ type: "scanned", detected: [claude, codex], providers: [] }, { type: "chosen", provider: "codex-cli" }, { type: "scanBegan" }, { type: "scanned", detected: [claude, codex], providers: [] }],
      (s) => s.chosen,
      "codex-cli",
    ],
    ["a scan that found nothing chooses nothing", [{ type: "scanned", detected: [], providers: [] }], (s) => s.chosen, null],
    ["a machine set up before names the field", [{ type: "setupRead", setup: machine("PC ở nhà") }], (s) => s.form.machineName, "PC ở nhà"],
    [
      "a name typed before the machine was read stays",
      [{ type: "form", change: { machineName: "Máy mới" } }, { type: "setupRead", setup: machine("PC ở nhà") }],
      (s) => s.form.machineName,
      "Máy mới",
    ],
    [
      "a name typed and cleared stays cleared",
      [{ type: "form", change: { machineName: "" } }, { type: "setupRead", setup: machine("PC ở nhà") }],
      (s) => s.form.machineName,
      "",
    ],
    [
      "a probe that ran clears the agent's earlier failure and keeps its report",
      [
        { type: "probeBegan", provider: "claude-code", text: SETUP_STEPS.probeAlone("claude-code") },
        { type: "probeFailed", provider: "claude-code", error: "hết giờ" },
        { type: "probeBegan", provider: "claude-code", text: SETUP_STEPS.probeAlone("claude-code") },
        { type: "probed", provider: "claude-code", report },
      ],
      (s) => [s.probing, s.probeFailures, s.reports["claude-code"] === report],
      [null, {}, true],
    ],
    [
      "a failed probe says why, for its agent only",
      [
        { type: "probeBegan", provider: "codex-cli", text: SETUP_STEPS.probe("codex-cli") },
        { type: "probeFailed", provider: "codex-cli", error: "không chạy được" },
      ],
      (s) => [s.probing, s.probeFailures],
      [null, { "codex-cli": "không chạy được" }],
    ],
    [
      "steps that failed keep the error and end their step",
      [{ type: "stepsBegan" }, { type: "step", text: SETUP_STEPS.register() }, { type: "failed", error: "máy chủ lỗi" }, { type: "stepsEnded" }],
      (s) => [s.step, s.error],
      [null, "máy chủ lỗi"],
    ],
    ["new steps clear the last error", [{ type: "failed", error: "máy chủ lỗi" }, { type: "stepsBegan" }], (s) => s.error, null],
  ])("%s", (_, actions, read, expected) => {
    expect(read(run(actions))).toEqual(expected);
  });

  it("names the setup's steps in order", () => {
    expect([SETUP_STEPS.probe("claude-code"), SETUP_STEPS.register(), SETUP_STEPS.listing()].map((text) => text.slice(0, 3))).toEqual(["1/3", "2/3", "3/3"]);
  });
});
