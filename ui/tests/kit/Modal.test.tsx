import { act, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { describe, expect, it, vi } from "vitest";
import { DialogHost, Modal } from "../../src/kit";
import { promptDialog } from "../../src/native/dialog";

function Opener({ dismissible = true, onClose = () => {} }: { dismissible?: boolean; onClose?: () => void }) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button onClick={() => setOpen(true)}>Mở</button>
      {open && (
        <Modal
          label="Hộp thử"
          dismissible={dismissible}
          onClose={() => {
            onClose();
            setOpen(false);
          }}
        >
          <button>Một</button>
          <button>Hai</button>
        </Modal>
      )}
    </>
  );
}

describe("modal", () => {
  it("takes the focus, keeps Tab inside, closes on Escape and gives the focus back", async () => {
    const user = userEvent.setup();
    render(<Opener />);
    await user.click(screen.getByText("Mở"));
    const dialog = screen.getByRole("dialog", { name: "Hộp thử" });
    expect(screen.getByText("Một")).toHaveFocus();
    await user.tab();
    expect(screen.getByText("Hai")).toHaveFocus();
    await user.tab();
    expect(screen.getByText("Một")).toHaveFocus();
    await user.tab({ shift: true });
    expect(screen.getByText("Hai")).toHaveFocus();
    expect(dialog).toHaveAttribute("aria-modal", "true");
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
    expect(screen.getByText("Mở")).toHaveFocus();
  });

  it("a click on the overlay closes it; not while it may not be dismissed", async () => {
    const user = userEvent.setup();
    const closed = vi.fn();
    const { unmount } = render(<Opener onClose={closed} />);
    await user.click(screen.getByText("Mở"));
    await user.click(screen.getByRole("dialog").parentElement!);
    expect(closed).toHaveBeenCalledTimes(1);
    unmount();
    render(<Opener dismissible={false} onClose={closed} />);
    await user.click(screen.getByText("Mở"));
    await user.keyboard("{Escape}");
    await user.click(screen.getByRole("dialog").parentElement!);
    expect(closed).toHaveBeenCalledTimes(1);
    expect(screen.getByRole("dialog")).toBeInTheDocument();
  });

  it("only the innermost of two open dialogs answers Escape", async () => {
    const user = userEvent.setup();
    const outer = vi.fn();
    const inner = vi.fn();
    render(
      <>
        <Modal label="Ngoài" onClose={outer}>
          <button>A</button>
        </Modal>
        <Modal label="Trong" onClose={inner}>
          <button>B</button>
        </Modal>
      </>,
    );
    await user.keyboard("{Escape}");
    expect(inner).toHaveBeenCalledTimes(1);
    expect(outer).not.toHaveBeenCalled();
  });
});

describe("prompt dialog", () => {
  it("without a host the answer is null", async () => {
    await expect(promptDialog("Tên?")).resolves.toBeNull();
  });

  it.each<[string, (user: ReturnType<typeof userEvent.setup>) => Promise<void>, string | null]>([
    ["OK with the typed text", async (u) => {
      await u.clear(screen.getByRole("textbox"));
      await u.type(screen.getByRole("textbox"), "nhánh-mới");
      await u.click(screen.getByRole("button", { name: "OK" }));
    }, "nhánh-mới"],
    ["Enter keeps the default", async (u) => u.keyboard("{Enter}"), "main"],
    ["Hủy", async (u) => u.click(screen.getByRole("button", { name: "Hủy" })), null],
    ["Escape", async (u) => u.keyboard("{Escape}"), null],
  ])("answered by %s", async (_name, answer, expected) => {
    const user = userEvent.setup();
    render(<DialogHost />);
    let asked!: Promise<string | null>;
    act(() => {
      asked = promptDialog("Tên nhánh?", { defaultValue: "main" });
    });
    await waitFor(() => expect(screen.getByRole("textbox")).toHaveFocus());
    expect(screen.getByText("Tên nhánh?")).toBeInTheDocument();
    await answer(user);
    await expect(asked).resolves.toBe(expected);
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
  });

  it("two questions are shown one after the other", async () => {
    const user = userEvent.setup();
    render(<DialogHost />);
    let a!: Promise<string | null>;
    let b!: Promise<string | null>;
    act(() => {
      a = promptDialog("Một?", { defaultValue: "1" });
      b = promptDialog("Hai?", { defaultValue: "2" });
    });
    await screen.findByText("Một?");
    expect(screen.queryByText("Hai?")).not.toBeInTheDocument();
    await user.keyboard("{Enter}");
    await screen.findByText("Hai?");
    await user.keyboard("{Enter}");
    await expect(a).resolves.toBe("1");
    await expect(b).resolves.toBe("2");
  });
});
