import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { installValidityMessages, validityMessage } from "../../src/lib/validity";

function field(html: string): HTMLInputElement | HTMLTextAreaElement | HTMLSelectElement {
  const box = document.createElement("div");
  box.innerHTML = html;
  document.body.append(box);
  return box.firstElementChild as HTMLInputElement;
}

afterEach(() => {
  document.body.innerHTML = "";
});

describe("validityMessage", () => {
  it.each([
    ['<input required value="">', "Vui lòng điền vào ô này."],
    ['<textarea required></textarea>', "Vui lòng điền vào ô này."],
    ['<input type="checkbox" required>', "Vui lòng đánh dấu ô này để tiếp tục."],
    ['<select required><option value="">–</option></select>', "Vui lòng chọn một mục."],
    ['<input type="email" value="not-an-address">', "Vui lòng nhập một địa chỉ email hợp lệ."],
    ['<input type="url" value="nowhere">', "Vui lòng nhập một địa chỉ web hợp lệ."],
    ['<input type="number" min="1" value="0">', "Giá trị phải từ 1 trở lên."],
    ['<input type="number" max="5" value="9">', "Giá trị phải không quá 5."],
    ['<input pattern="[0-9]{6}" title="6 chữ số" value="12a">', "Vui lòng nhập đúng định dạng: 6 chữ số"],
    ['<input pattern="[0-9]{6}" value="12a">', "Vui lòng nhập đúng định dạng yêu cầu."],
    ['<input required value="có">', ""],
  ])("%s → %s", (html, message) => {
    expect(validityMessage(field(html))).toBe(message);
  });
});

describe("installValidityMessages", () => {
  beforeAll(() => installValidityMessages(document));

  it("puts the message in place while the form is checked, then takes it back", () => {
    vi.useFakeTimers();
    const input = field('<input type="email" required value="">') as HTMLInputElement;
    expect(input.checkValidity()).toBe(false);
    expect(input.validationMessage).toBe("Vui lòng điền vào ô này.");
    vi.runAllTimers();
    vi.useRealTimers();
    input.value = "a@b.vn";
    expect(input.checkValidity()).toBe(true);
  });

  it("leaves a screen's own message alone", () => {
    const input = field('<input required value="">') as HTMLInputElement;
    input.setCustomValidity("Tên đã có người dùng.");
    input.checkValidity();
    expect(input.validationMessage).toBe("Tên đã có người dùng.");
  });
});
