import { describe, expect, it } from "vitest";
import { formatDong } from "../../src/lib/format";
import { readOrders } from "../../src/orders/order";
import {
  activeOrderLine,
  canWithdraw,
  defaultAccountId,
  gridToSchedule,
  installBadge,
  listingBody,
  listingLine,
  machineStatus,
  pickInstallation,
  readBankAccounts,
  readDetected,
  readEarnings,
  readListings,
  readMachines,
  readProbeReport,
  readProviders,
  readSellerState,
  readWithdrawals,
  scheduleToGrid,
  sessionStateText,
  standardPrice,
  emptyGrid,
  withdrawalBody,
} from "../../src/seller/sellerModel";
import { BANK_ACCOUNTS, LISTINGS, MACHINES, SELLER_STATE } from "../../fixtures/seller";

describe("seller readers fed {} and nulls", () => {
  it.each([[{}], [null], ["x"], [[null, 1]]])("%o", (reply) => {
    expect(readSellerState(reply)).toEqual({
      paused: false, keepAwake: false, machineRentalEnabled: false, installs: [], sessions: [], sources: [],
    });
    expect(readEarnings(reply)).toEqual({ net: 0, orders: 0, tokens: 0 });
    for (const read of [readOrders, readBankAccounts, readWithdrawals, readMachines, readListings, readProviders, readDetected]) {
      expect(read(reply)).toEqual([]);
    }
    expect(readProbeReport(reply)).toMatchObject({ loggedIn: false, probePassed: false, failureReason: null, models: [], steps: [] });
  });

  it("records without ids are left out; missing fields take their defaults", () => {
    expect(readMachines([{ id: "m", installations: [{ providerCode: "codex-cli" }] }, { displayName: "no id" }])).toEqual([
      { id: "m", displayName: "", maxConcurrentSessions: 3, installations: [{ id: "", providerName: "Codex CLI", providerCode: "codex-cli", status: "", schedule: [] }] },
    ]);
    expect(readListings({ items: [{ id: "l" }] })[0]).toMatchObject({ autoAccept: true, sellerDailyCapVnd: null, proofImageUrl: null, moderationNote: null });
    expect(readEarnings({ net: 1, orders: 2, totalCu: 7 })).toEqual({ net: 1, orders: 2, tokens: 7 });
    expect(readEarnings({ totalTokens: 9, totalCu: 7 }).tokens).toBe(9);
  });
});

describe("dashboard words", () => {
  const state = readSellerState(SELLER_STATE);
  it.each([
    ["receiving with a session", state, "busy", "Đang phục vụ khách tự động"],
    ["receiving, idle", { ...state, sessions: [] }, "online", "Đang trực tuyến – sẵn sàng nhận khách"],
    ["paused with sessions running", { ...state, paused: true }, "paused", "Tạm ngừng nhận khách"],
    ["rental off on the server", { ...state, machineRentalEnabled: false }, "paused", "Tạm ngừng nhận khách"],
    ["not known yet", null, "paused", "Tạm ngừng nhận khách"],
  ])("%s", (_name, s, presence, headline) => expect(machineStatus(s)).toEqual({ presence, headline }));

  // The status in the words of a machine's presence, never the server's own word.
  const withStatus = (status: string) => ({ ...state, sources: [{ installationId: state.installs[0].installationId, status }] });
  it.each([
    [withStatus("Available"), "claude-code v2.0.14 · Sẵn sàng", "success"],
    [withStatus("Busy"), "claude-code v2.0.14 · Đang bận", "accent"],
    [withStatus("Paused"), "claude-code v2.0.14 · Tạm ngừng", "neutral"],
    [withStatus("Degraded"), "claude-code v2.0.14 · Tạm ngừng", "danger"],
    [state, "claude-code v2.0.14 · Đang bận", "accent"],
  ])("install badge %#", (s, text, tone) => expect(installBadge(s.installs[0], s)).toEqual({ text, tone }));
  it("an installation without a status yet: its name and version", () =>
    expect(installBadge(state.installs[1], state)).toEqual({ text: "codex-cli v0.9.1", tone: "neutral" }));

  it.each([
    ["connected", "đã kết nối với người thuê"],
    ["buyer-disconnected", "người thuê mất kết nối"],
    ["cli-started", "CLI đã khởi chạy"],
    ["auth-expired", "CLI hết hạn đăng nhập"],
    ["quota-exhausted", "CLI hết quota"],
    ["something-new", "something-new"],
  ])("session state %s", (state, words) => expect(sessionStateText(state)).toBe(words));

  it.each([
    ["14/12 09:00", "14/12 09:00 · trần 25.000đ"],
    ["", "Trần 25.000đ"],
  ])("active order line with start %j", (start, line) => expect(activeOrderLine(start, "25.000đ")).toBe(line));
});

describe("withdrawal checks", () => {
  it.each([
    ["balances unknown", null, "60000", false],
    ["below the minimum", 320000, "49999", false],
    ["the minimum", 320000, "50000", true],
    ["everything available", 320000, "320000", true],
    ["above what is available", 320000, "320001", false],
    ["empty", 320000, "", false],
  ])("%s", (_name, available, amount, ok) => expect(canWithdraw(available, amount)).toBe(ok));

  it("the body carries null for an empty code and no chosen account", () => {
    expect(withdrawalBody("60000", null, "  ")).toEqual({ amount: 60000, bankAccountId: null, totp: null });
    expect(withdrawalBody("60000", "ba-1", " 123456 ")).toEqual({ amount: 60000, bankAccountId: "ba-1", totp: "123456" });
  });

  it("the default account is chosen, else the first", () => {
    const accounts = readBankAccounts(BANK_ACCOUNTS);
    expect(defaultAccountId(accounts)).toBe("ba-2");
    expect(defaultAccountId(accounts.map((a) => ({ ...a, isDefault: false })))).toBe("ba-1");
    expect(defaultAccountId([])).toBeNull();
  });
});

describe("listings", () => {
  it("listingBody fills the defaults, in the server's field order", () => {
    const body = listingBody({ installationId: "inst-1", title: "T", minBudget: 0 }, " sonnet, ,opus ", "");
    expect(body).toEqual({
      installationId: "inst-1", title: "T", description: "", models: ["sonnet", "opus"], pricePer1000Cu: 5,
      minBudget: 2000, maxBudget: 10_000_000, sellerDailyCapVnd: null, maxDurationMin: 120, autoAccept: true,
      proofImageUrl: null,
    });
    expect(Object.keys(body)).toEqual([
      "installationId", "title", "description", "models", "pricePer1000Cu", "minBudget", "maxBudget",
      "sellerDailyCapVnd", "maxDurationMin", "autoAccept", "proofImageUrl",
    ]);
    expect(listingBody({ autoAccept: false, pricePer1000Cu: 7 }, "", "25.000").sellerDailyCapVnd).toBe(25000);
    expect(listingBody({ autoAccept: false, pricePer1000Cu: 7 }, "", "").autoAccept).toBe(false);
    expect(listingBody({}, "", "99999999999999999999").sellerDailyCapVnd).toBeNull();
  });

  it.each([
    [0, "claude-code · tối thiểu từ 2.000đ · trần bán 25.000đ/ngày · tự nhận đơn"],
    [1, "claude-code · tối thiểu từ 5.000đ · không giới hạn ngày · duyệt tay"],
  ])("listing line %d", (i, line) => expect(listingLine(readListings(LISTINGS)[i], formatDong)).toBe(line));

  it.each([
    [[], undefined, 5],
    [[{ code: "codex-cli", minPricePer1000Cu: 4 }], undefined, 4],
    [[{ code: "codex-cli", minPricePer1000Cu: 4 }], "claude-code", 5],
    [[{ code: "claude-code", minPricePer1000Cu: 0 }], "claude-code", 5],
  ])("standard price of %o for %s", (providers, code, price) => expect(standardPrice(providers, code)).toBe(price));
});

describe("schedule ↔ grid", () => {
  const on = (grid: boolean[][]) => grid.flatMap((hours, d) => hours.flatMap((v, h) => (v ? [`${d}:${h}`] : [])));
  it.each([
    ["a stored {0, 90, 150} marks Sunday 1 and 2", [{ dayOfWeek: 0, startMinute: 90, endMinute: 150 }], ["0:1", "0:2"]],
    ["a whole day", [{ dayOfWeek: 3, startMinute: 0, endMinute: 1440 }], Array.from({ length: 24 }, (_, h) => `3:${h}`)],
    ["an odd day is ignored", [{ dayOfWeek: 9, startMinute: 0, endMinute: 60 }], []],
  ])("%s", (_name, schedule, cells) => expect(on(scheduleToGrid(schedule))).toEqual(cells));

  const paint = (cells: [number, number][]) => {
    const grid = emptyGrid();
    for (const [d, h] of cells) grid[d][h] = true;
    return grid;
  };
  it.each([
    ["Monday 08 to 11", [[1, 8], [1, 9], [1, 10], [1, 11]], [{ dayOfWeek: 1, startMinute: 480, endMinute: 720 }]],
    ["Saturday 22 and 23 end at 1440", [[6, 22], [6, 23]], [{ dayOfWeek: 6, startMinute: 1320, endMinute: 1440 }]],
    ["two runs on one day", [[2, 0], [2, 5]], [{ dayOfWeek: 2, startMinute: 0, endMinute: 60 }, { dayOfWeek: 2, startMinute: 300, endMinute: 360 }]],
    ["an empty grid", [], []],
  ] as const)("%s", (_name, cells, schedule) => {
    expect(gridToSchedule(paint(cells as unknown as [number, number][]))).toEqual(schedule);
    expect(gridToSchedule(scheduleToGrid(schedule as never))).toEqual(schedule);
  });
});

describe("quick setup", () => {
  const registered = (installations: unknown) => ({ machine: { ...MACHINES[0], installations } });
  it.each([
    ["the verified one of the provider", registered(MACHINES[0].installations), "claude-code", "inst-1"],
    ["else the first", registered(MACHINES[0].installations), "other", "inst-1"],
    ["no verified one of the provider: the first", registered([...MACHINES[0].installations].reverse()), "codex-cli", "inst-2"],
    ["none", registered([]), "claude-code", null],
    ["no machine", { machine: null }, "claude-code", null],
  ])("%s", (_name, answer, provider, id) => expect(pickInstallation(answer, provider)).toBe(id));
});
