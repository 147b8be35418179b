import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { Avatar, Button, Callout, DataTable, Field, initials, MoneyAmount, PresenceDot, Switch, TextField } from "../../src/kit";

describe("avatar", () => {
  it.each([
    ["Nguyễn Thị Lan", "NT"],
    ["đức", "Đ"],
    ["  minh   trần  ", "MT"],
    ["", "?"],
    [null, "?"],
    ["😀 vui", "😀V"],
  ])("initials of %o → %s", (name, text) => expect(initials(name)).toBe(text));

  it("shows the image when there is one", () => {
    render(<Avatar name="Lan" src="https://cdn.example/lan.png" size={40} />);
    expect(screen.getByRole("img")).toHaveAttribute("src", "https://cdn.example/lan.png");
  });
});

describe("money amount", () => {
  it.each([
    [-25000, false, "−25.000đ", undefined],
    [25000, false, "25.000đ", undefined],
    [25000, true, "+25.000đ", "text-success"],
    [-25000, true, "−25.000đ", "text-danger"],
    [0, true, "0đ", undefined],
    [-0.4, true, "0đ", undefined],
  ])("%d signed=%s", (amount, signed, text, colour) => {
    const { container } = render(<MoneyAmount amount={amount} signed={signed} />);
    const piece = container.firstElementChild!;
    expect(piece.textContent).toBe(text);
    if (colour) expect(piece).toHaveClass(colour);
    else expect(piece.className).not.toMatch(/text-(success|danger)/);
  });
});

describe("controls", () => {
  it("a loading button is disabled, busy and shows a spinner instead of its icons", () => {
    render(
      <Button loading leftIcon={<span data-testid="left" />} rightIcon={<span data-testid="right" />}>
        Lưu
      </Button>,
    );
    const button = screen.getByRole("button", { name: "Lưu" });
    expect(button).toBeDisabled();
    expect(button).toHaveAttribute("aria-busy", "true");
    expect(screen.queryByTestId("left")).toBeNull();
    expect(screen.queryByTestId("right")).toBeNull();
    expect(button.querySelector("svg")).not.toBeNull();
  });

  it("a field ties its label, marks it optional and shows the error instead of the hint", () => {
    const { rerender } = render(
      <Field label="Ghi chú" optional hint="Tối đa 200 ký tự">
        <TextField />
      </Field>,
    );
    expect(screen.getByLabelText(/Ghi chú/)).toBeInTheDocument();
    expect(screen.getByText("(tùy chọn)")).toBeInTheDocument();
    expect(screen.getByText("Tối đa 200 ký tự")).toBeInTheDocument();
    rerender(
      <Field label="Ghi chú" optional hint="Tối đa 200 ký tự" error="Quá dài">
        <TextField invalid />
      </Field>,
    );
    expect(screen.getByRole("alert")).toHaveTextContent("Quá dài");
    expect(screen.queryByText("Tối đa 200 ký tự")).toBeNull();
    expect(screen.getByLabelText(/Ghi chú/)).toHaveAttribute("aria-invalid", "true");
  });

  it("a switch is announced as one and flips on click", async () => {
    const onChange = vi.fn();
    render(<Switch checked={false} onChange={onChange} label="Nhận khách" />);
    const toggle = screen.getByRole("switch", { name: "Nhận khách" });
    expect(toggle).toHaveAttribute("aria-checked", "false");
    await userEvent.click(toggle);
    expect(onChange).toHaveBeenCalledWith(true);
  });

  it.each([
    ["danger", "alert"],
    ["warning", "status"],
    ["neutral", "status"],
  ] as const)("a %s callout is announced as %s", (tone, role) => {
    render(<Callout tone={tone} title="Chú ý">nội dung</Callout>);
    expect(screen.getByRole(role)).toHaveTextContent("Chú ýnội dung");
  });

  it("a presence dot keeps its hidden label for screen readers", () => {
    render(<PresenceDot presence="limited" hideLabel />);
    expect(screen.getByText("Tạm hết quota")).toHaveClass("sr-only");
  });
});

describe("data table", () => {
  const columns = [
    { key: "name", header: "Tên", cell: (r: { id: string; name: string }) => r.name },
    { key: "id", header: "Mã", align: "right" as const, cell: (r: { id: string; name: string }) => r.id },
  ];

  it("shows five skeleton rows while loading", () => {
    const { container } = render(<DataTable columns={columns} rows={null} rowKey={(r) => r.id} loading />);
    expect(container.querySelectorAll("tbody tr")).toHaveLength(5);
  });

  it("shows the empty content when not loading and there are no rows", () => {
    render(<DataTable columns={columns} rows={[]} rowKey={(r) => r.id} empty={<p>Chưa có đơn nào</p>} />);
    expect(screen.getByText("Chưa có đơn nào")).toBeInTheDocument();
    expect(screen.queryByRole("table")).toBeNull();
  });

  it("rows are clickable when a row action is given", async () => {
    const open = vi.fn();
    render(<DataTable columns={columns} rows={[{ id: "7", name: "Đơn A" }]} rowKey={(r) => r.id} onRowClick={open} />);
    await userEvent.click(screen.getByText("Đơn A"));
    expect(open).toHaveBeenCalledWith({ id: "7", name: "Đơn A" });
  });
});
