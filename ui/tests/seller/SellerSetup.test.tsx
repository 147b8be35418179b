import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { USERS } from "../../fixtures";
import { LISTINGS, MACHINES, PROBE_PASSED, SELLER_FIXTURE } from "../../fixtures/seller";
import { fakeApp, renderApp } from "../helpers";
import { nativeReply } from "../../fixtures/native";

async function openSetup(extra?: (b: ReturnType<typeof fakeApp>) => void) {
  const bridge = fakeApp(USERS.seller, SELLER_FIXTURE);
  extra?.(bridge);
  renderApp("/seller/setup");
  await screen.findByText("/usr/local/bin/claude");
  return bridge;
}

const mainButton = () => screen.getByRole("button", { name: "Kiểm tra & Bật xả quota ngay" });
const cardOf = (path: string) => screen.getByText(path).closest("[role=radio]") as HTMLElement;

describe("quick setup", () => {
  it("scans: agents, the first chosen, the standard price", async () => {
    const bridge = await openSetup();
    expect(bridge.callsOf("cli_detect")).toHaveLength(1);
    expect(cardOf("/usr/local/bin/claude")).toHaveAttribute("aria-checked", "true");
    expect(within(cardOf("/home/minh/.local/bin/codex")).getByText("Thử nghiệm")).toBeInTheDocument();
    expect(screen.getByText("5.000đ")).toBeInTheDocument();
    expect(screen.getByText(/Bạn thực nhận ~4.250đ/)).toBeInTheDocument();
    expect(screen.getByText("Để trống sẽ tự lấy tên máy (hostname) của bạn.")).toBeInTheDocument();
    fireEvent.click(cardOf("/home/minh/.local/bin/codex"));
    expect(screen.getByText(/Bạn thực nhận ~3.400đ/)).toBeInTheDocument();
  });

  it("no agent: the warning, and the main button is disabled", async () => {
    fakeApp(USERS.seller, SELLER_FIXTURE).on("cli_detect", nativeReply("cli_detect", [])).onApi("GET", "/api/v1/marketplace/providers", { reject: "NETWORK|x" });
    renderApp("/seller/setup");
    expect(await screen.findByText("Chưa thấy Claude Code hoặc Codex CLI")).toBeInTheDocument();
    expect(mainButton()).toBeDisabled();
  });

  it("the probe's steps are shown with the verdict; logged out adds the hint", async () => {
    const bridge = await openSetup((b) =>
      b.on(
        "cli_probe",
        nativeReply("cli_probe", {
          ...PROBE_PASSED,
          loggedIn: false,
          probePassed: false,
          steps: [{ key: "login", label: "Đăng nhập CLI", ok: false }, { key: "bridge", label: "Nối công cụ", ok: true }],
        }),
      ),
    );
    fireEvent.click(within(cardOf("/home/minh/.local/bin/codex")).getByRole("button", { name: "Kiểm tra" }));
    expect(await screen.findByText("Đăng nhập CLI")).toBeInTheDocument();
    expect(bridge.callsOf("cli_probe")[0].args).toEqual({ providerCode: "codex-cli" });
    const card = cardOf("/home/minh/.local/bin/codex");
    expect(within(card).getByText("Chưa đạt")).toBeInTheDocument();
    expect(within(card).getByLabelText("chưa đạt")).toBeInTheDocument();
    expect(within(card).getByLabelText("đạt")).toBeInTheDocument();
    expect(within(card).getByText(/Chưa đăng nhập CLI – mở terminal chạy/)).toBeInTheDocument();
    expect(within(card).getByRole("button", { name: "Kiểm tra lại" })).toBeInTheDocument();
    expect(cardOf("/usr/local/bin/claude")).toHaveAttribute("aria-checked", "true"); // probing does not choose
  });

  it("probe → register → quick setup → dashboard, with the step texts; a passed probe is not repeated", async () => {
    let finishProbe: (v: unknown) => void = () => {};
    const bridge = await openSetup((b) =>
      b.on("cli_probe", () => new Promise((resolve) => (finishProbe = resolve))).onApi("GET", "/api/v1/seller/listings", { result: [] }),
    );
    bridge.on("seller_state", nativeReply("seller_state", { installs: [], paused: false }));
    fireEvent.change(screen.getByRole("textbox", { name: /Tên máy/ }), { target: { value: "  PC ở nhà  " } });
    fireEvent.click(screen.getByRole("button", { name: "Không giới hạn" }));
    fireEvent.click(mainButton());
    fireEvent.click(mainButton());
    // Beside the button and in the agent's card.
    expect(await screen.findAllByText("1/3 · Đang kiểm tra an toàn Claude Code (tối đa 1-2 phút)…")).toHaveLength(2);
    let finishRegister: (v: unknown) => void = () => {};
    bridge.on("seller_register", () => new Promise((resolve) => (finishRegister = resolve)));
    await act(async () => finishProbe(PROBE_PASSED));
    expect(await screen.findByText("2/3 · Đang đăng ký máy & đồng bộ CLI…")).toBeInTheDocument();
    await act(async () => finishRegister({ machine: MACHINES[0] }));
    await screen.findByText("Máy này chưa được thiết lập");
    expect(bridge.callsOf("cli_probe")).toHaveLength(1);
    expect(bridge.callsOf("seller_register")[0].args).toEqual({ displayName: "PC ở nhà", reports: [PROBE_PASSED] });
    expect(bridge.apiCalls("POST", "/api/v1/seller/quick-setup")[0].args.body).toEqual({
      installationId: "inst-1", pricePer1000Cu: 5, sellerDailyCapVnd: null, models: ["sonnet", "opus"], title: null,
      description: null, proofImageUrl: null,
    });
  });

  it("a probe started from its card shows its progress there, and why it could not run", async () => {
    let failProbe: (reason: string) => void = () => {};
    const bridge = await openSetup((b) => b.on("cli_probe", () => new Promise((_, reject) => (failProbe = reject))));
    fireEvent.click(within(cardOf("/home/minh/.local/bin/codex")).getByRole("button", { name: "Kiểm tra" }));
    const card = cardOf("/home/minh/.local/bin/codex");
    expect(await within(card).findByText("Đang kiểm tra an toàn Codex CLI…")).toBeInTheDocument();
    await act(async () => failProbe("ERROR|CLI không được tìm thấy trên máy"));
    expect(await within(card).findByText("Không kiểm tra được: CLI không được tìm thấy trên máy")).toBeInTheDocument();
    expect(within(card).queryByText("Đang kiểm tra an toàn Codex CLI…")).toBeNull();
    expect(bridge.callsOf("cli_probe")).toHaveLength(1);
  });

  it("a passed probe that fails a step says which reason in its card", async () => {
    await openSetup((b) => b.on("cli_probe", nativeReply("cli_probe", { ...PROBE_PASSED, probePassed: false, failureReason: "Chưa tắt công cụ sẵn có." })));
    fireEvent.click(within(cardOf("/usr/local/bin/claude")).getByRole("button", { name: "Kiểm tra" }));
    expect(await within(cardOf("/usr/local/bin/claude")).findByText("Chưa đạt: Chưa tắt công cụ sẵn có.")).toBeInTheDocument();
  });

  it("run again on a machine set up before: says so, keeps its name and its listing, opens nothing new", async () => {
    const bridge = await openSetup((b) =>
      b
        .on("seller_sync", nativeReply("seller_sync", { machine: MACHINES[0], detected: [] }))
        .on("cli_probe", nativeReply("cli_probe", PROBE_PASSED))
        .on("seller_state", nativeReply("seller_state", { installs: [], paused: false }))
        .onApi("GET", "/api/v1/seller/listings", { result: [LISTINGS[1]] }),
    );
    expect(await screen.findByText("Máy này đã được thiết lập")).toBeInTheDocument();
    expect(screen.getByText("Claude Code: đã có gói “Claude tối” (Đang mở bán).")).toBeInTheDocument();
    expect(screen.getByText("Codex CLI: chưa đạt kiểm tra – chọn CLI này và bấm “Kiểm tra lại”.")).toBeInTheDocument();
    // The field takes the machine's name once the page has read it (an effect after the notice is drawn).
    await waitFor(() => expect(screen.getByRole("textbox", { name: /Tên máy/ })).toHaveValue("PC ở nhà"));
    expect(screen.getByText("Để trống sẽ giữ tên hiện tại “PC ở nhà”.")).toBeInTheDocument();

    // Even an emptied name field keeps the machine's name.
    fireEvent.change(screen.getByRole("textbox", { name: /Tên máy/ }), { target: { value: " " } });
    fireEvent.click(screen.getByRole("button", { name: "Kiểm tra lại CLI" }));
    await screen.findByText("Máy này chưa được thiết lập");
    expect(bridge.callsOf("seller_register")[0].args).toEqual({ displayName: "PC ở nhà", reports: [PROBE_PASSED] });
    expect(bridge.apiCalls("POST", "/api/v1/seller/quick-setup")).toHaveLength(0);
  });

  it("run again for an agent of the machine with no listing yet opens one for it", async () => {
    const bridge = await openSetup((b) =>
      b
        .on("seller_sync", nativeReply("seller_sync", { machine: MACHINES[0], detected: [] }))
        .on("cli_probe", nativeReply("cli_probe", PROBE_PASSED))
        .on("seller_state", nativeReply("seller_state", { installs: [], paused: false }))
        .onApi("GET", "/api/v1/seller/listings", { result: [] }),
    );
    expect(await screen.findByText(/^Claude Code: đã xác minh, chưa có gói/)).toBeInTheDocument();
    fireEvent.click(mainButton());
    await screen.findByText("Máy này chưa được thiết lập");
    expect(bridge.apiCalls("POST", "/api/v1/seller/quick-setup")).toHaveLength(1);
  });

  it.each([
    ["a failed probe stops with its reason", { ...PROBE_PASSED, probePassed: false, failureReason: "Chưa tắt công cụ sẵn có." }, null, "Chưa tắt công cụ sẵn có."],
    ["a failed probe without a reason", { ...PROBE_PASSED, probePassed: false, failureReason: null }, null, "CLI chưa đạt kiểm tra an toàn."],
    ["no installation registered", PROBE_PASSED, { machine: { installations: [] } }, "Không tìm thấy CLI đã xác minh trên máy chủ."],
  ])("%s", async (_name, report, registered, message) => {
    const bridge = await openSetup((b) => {
      b.on("cli_probe", nativeReply("cli_probe", report));
      if (registered) b.on("seller_register", nativeReply("seller_register", registered));
    });
    fireEvent.click(mainButton());
    expect(await screen.findByText(message)).toBeInTheDocument();
    expect(bridge.apiCalls("POST", "/api/v1/seller/quick-setup")).toHaveLength(0);
    expect(mainButton()).toBeEnabled();
  });
});
