import { act, fireEvent, screen, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { USERS } from "../../fixtures";
import { SELLER_FIXTURE } from "../../fixtures/seller";
import { fakeApp, renderApp } from "../helpers";

async function openListings(extra?: (b: ReturnType<typeof fakeApp>) => void) {
  const bridge = fakeApp(USERS.seller, SELLER_FIXTURE);
  extra?.(bridge);
  renderApp("/seller/listings");
  await screen.findByText("Claude Pro còn 54%");
  await screen.findByText("PC ở nhà");
  return bridge;
}

const cardOf = (title: string) => screen.getByText(title).closest(".rounded-lg") as HTMLElement;

describe("seller listings", () => {
  it("lists each listing with its state, line, note and the action its state allows", async () => {
    await openListings();
    const draft = cardOf("Claude Pro còn 54%");
    expect(within(draft).getByText("Nháp")).toBeInTheDocument();
    expect(within(draft).getByText("claude-code · tối thiểu từ 2.000đ · trần bán 25.000đ/ngày · tự nhận đơn")).toBeInTheDocument();
    expect(within(draft).getByRole("button", { name: "Mở bán" })).toBeInTheDocument();
    const published = cardOf("Claude tối");
    expect(within(published).getByText("Ghi chú kiểm duyệt: Ảnh mờ")).toBeInTheDocument();
    expect(within(published).getByRole("button", { name: "Ẩn" })).toBeInTheDocument();
    expect(screen.getByText(/Đơn giá được hệ thống quy định cố định \(5.000đ/)).toBeInTheDocument();
  });

  it("publish posts once and reloads; a refusal shows its message", async () => {
    const bridge = await openListings();
    const loads = bridge.apiCalls("GET", "/api/v1/seller/listings").length;
    const publish = within(cardOf("Claude Pro còn 54%")).getByRole("button", { name: "Mở bán" });
    fireEvent.click(publish);
    fireEvent.click(publish);
    await act(async () => {});
    expect(bridge.apiCalls("POST", "/api/v1/seller/listings/sl-1/publish")).toHaveLength(1);
    expect(bridge.apiCalls("GET", "/api/v1/seller/listings").length).toBe(loads + 1);
    bridge.onApi("POST", "/api/v1/seller/listings/sl-2/hide", { reject: "INVALID_STATE|Gói đang ở trạng thái Draft." });
    fireEvent.click(within(cardOf("Claude tối")).getByRole("button", { name: "Ẩn" }));
    expect(await screen.findByText("Gói đang ở trạng thái Draft.")).toBeInTheDocument();
  });

  it("a new listing is saved with the defaults; an emptied minimum saves 2,000", async () => {
    const bridge = await openListings();
    fireEvent.click(screen.getByRole("button", { name: "Tạo gói" }));
    expect((screen.getByRole("textbox", { name: "Tiêu đề" }) as HTMLInputElement).value).toBe("Claude Code – Xả quota giá rẻ");
    expect(screen.getByText(/Giá quy định từ hệ thống: 5.000đ/)).toBeInTheDocument();
    fireEvent.change(screen.getByRole("textbox", { name: /Credit tối thiểu/ }), { target: { value: "" } });
    fireEvent.change(screen.getByRole("textbox", { name: /Model cho phép/ }), { target: { value: "sonnet, , opus" } });
    fireEvent.click(screen.getByRole("switch", { name: "Tự nhận đơn" }));
    fireEvent.click(screen.getByRole("button", { name: "Lưu" }));
    await screen.findByRole("button", { name: "Tạo gói" });
    await act(async () => {});
    expect(screen.queryByRole("button", { name: "Lưu" })).toBeNull();
    const post = bridge.apiCalls("POST", "/api/v1/seller/listings")[0];
    expect(post.args.body).toEqual({
      installationId: "inst-1", title: "Claude Code – Xả quota giá rẻ", description: "", models: ["sonnet", "opus"],
      pricePer1000Cu: 5, minBudget: 2000, maxBudget: 10_000_000, sellerDailyCapVnd: 25000, maxDurationMin: 120,
      autoAccept: false, proofImageUrl: null,
    });
    expect(typeof post.args.idempotencyKey).toBe("string");
  });

  it("editing puts the listing back; a failure keeps the form with the message; Hủy sends nothing", async () => {
    const bridge = await openListings();
    fireEvent.click(within(cardOf("Claude Pro còn 54%")).getByRole("button", { name: "Sửa" }));
    expect((screen.getByRole("textbox", { name: /Model cho phép/ }) as HTMLInputElement).value).toBe("sonnet");
    fireEvent.change(screen.getByRole("textbox", { name: /Giới hạn bán/ }), { target: { value: "" } });
    bridge.onApi("PUT", "/api/v1/seller/listings/sl-1", { sequence: [{ reject: "VALIDATION|Trường không hợp lệ: title" }, { result: {} }] });
    fireEvent.click(screen.getByRole("button", { name: "Lưu" }));
    expect(await screen.findByText("Trường không hợp lệ: title")).toBeInTheDocument();
    expect(bridge.apiCalls("PUT", "/api/v1/seller/listings/sl-1")[0].args.body).toMatchObject({ sellerDailyCapVnd: null, minBudget: 2000 });
    fireEvent.click(screen.getByRole("button", { name: "Hủy" }));
    expect(screen.queryByRole("button", { name: "Lưu" })).toBeNull();
    expect(bridge.apiCalls("PUT", "/api/v1/seller/listings/sl-1")).toHaveLength(1);
  });

  it("buyers at once: the machine's value marked (absent = 3); a press patches and reloads", async () => {
    const bridge = await openListings();
    expect(screen.getByRole("button", { name: "3 người" })).toHaveAttribute("aria-pressed", "true");
    fireEvent.click(screen.getByRole("button", { name: "1 (độc quyền)" }));
    await act(async () => {});
    expect(bridge.apiCalls("PATCH", "/api/v1/seller/machines/m-1")[0].args.body).toEqual({ maxConcurrentSessions: 1 });
    expect(bridge.apiCalls("GET", "/api/v1/seller/machines").length).toBe(2);
  });

  it("the schedule grid shows the stored hours and saves what is painted", async () => {
    const bridge = await openListings();
    fireEvent.click(screen.getByRole("button", { name: /Cấu hình khung giờ hoạt động theo tuần/ }));
    expect(screen.getByRole("button", { name: "Ẩn khung giờ nâng cao" })).toBeInTheDocument();
    const cell = (day: string, hour: number) => screen.getByRole("gridcell", { name: `${day} ${hour}h` });
    expect(cell("CN", 1)).toHaveAttribute("aria-selected", "true");
    expect(cell("CN", 2)).toHaveAttribute("aria-selected", "true");
    expect(cell("CN", 3)).toHaveAttribute("aria-selected", "false");
    // Clear Sunday, then paint Monday 08–11 by dragging.
    fireEvent.mouseDown(cell("CN", 1));
    fireEvent.mouseEnter(cell("CN", 2));
    fireEvent.mouseUp(cell("CN", 2));
    fireEvent.mouseDown(cell("T2", 8));
    for (const h of [9, 10, 11]) fireEvent.mouseEnter(cell("T2", h));
    fireEvent.mouseUp(cell("T2", 11));
    fireEvent.mouseEnter(cell("T2", 12)); // released: no painting
    fireEvent.click(screen.getByRole("button", { name: "Lưu lịch" }));
    expect(await screen.findByText("Đã lưu lịch.")).toBeInTheDocument();
    expect(bridge.apiCalls("PUT", "/api/v1/seller/cli-installations/inst-1/schedule")[0].args.body).toEqual([
      { dayOfWeek: 1, startMinute: 480, endMinute: 720 },
    ]);
  });

  it("no verified installation: the empty state and no create button", async () => {
    fakeApp(USERS.seller, SELLER_FIXTURE).onApi("GET", "/api/v1/seller/machines", { result: [] });
    renderApp("/seller/listings");
    expect(await screen.findByText("Chưa có CLI đã kiểm tra")).toBeInTheDocument();
    const card = screen.getByText("Chưa có CLI đã kiểm tra").closest(".rounded-lg") as HTMLElement;
    expect(within(card).getByRole("link", { name: "Thiết lập nhanh" })).toHaveAttribute("href", "/seller/setup");
    expect(screen.queryByRole("button", { name: "Tạo gói" })).toBeNull();
    expect(screen.queryByText("Chưa có gói nào")).toBeNull();
  });

  it("no listing yet: says so and offers to create the first, which opens the editor", async () => {
    fakeApp(USERS.seller, SELLER_FIXTURE).onApi("GET", "/api/v1/seller/listings", { result: [] });
    renderApp("/seller/listings");
    expect(await screen.findByText("Chưa có gói nào")).toBeInTheDocument();
    const card = cardOf("Chưa có gói nào");
    expect(within(card).getByText("Tạo gói đầu tiên để người thuê thấy máy của bạn trên Marketplace.")).toBeInTheDocument();
    fireEvent.click(within(card).getByRole("button", { name: "Tạo gói đầu tiên" }));
    expect(await screen.findByRole("button", { name: "Lưu" })).toBeInTheDocument();
    // The editor stands where the empty card was; "Hủy" brings the card back.
    expect(screen.queryByText("Chưa có gói nào")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Hủy" }));
    expect(await screen.findByText("Chưa có gói nào")).toBeInTheDocument();
  });

  it("the proof picker refuses a file that is not an image and uploads one that is", async () => {
    const bridge = await openListings();
    fireEvent.click(screen.getByRole("button", { name: "Tạo gói" }));
    const input = screen.getByTestId("proof-file") as HTMLInputElement;
    fireEvent.change(input, { target: { files: [new File(["x"], "a.txt", { type: "text/plain" })] } });
    expect(await screen.findByText("Chỉ hỗ trợ file ảnh (PNG, JPG, WebP).")).toBeInTheDocument();
    expect(bridge.apiCalls("POST", "/api/v1/seller/uploads/proof")).toHaveLength(0);
    fireEvent.change(input, { target: { files: [new File([new Uint8Array([137, 80, 78, 71])], "a.png", { type: "image/png" })] } });
    expect(await screen.findByAltText("Ảnh hạn mức quota")).toHaveAttribute("src", "https://cdn.pelko.dev/proof-1.webp");
    const sent = bridge.apiCalls("POST", "/api/v1/seller/uploads/proof")[0].args.body as { dataUrl: string };
    expect(sent.dataUrl).toMatch(/^data:image\/png;base64,/);
    fireEvent.click(screen.getByRole("button", { name: "Xóa ảnh" }));
    expect(screen.queryByAltText("Ảnh hạn mức quota")).toBeNull();
  });
});
