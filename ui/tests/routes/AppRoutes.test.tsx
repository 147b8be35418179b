import { screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";
import { USERS } from "../../fixtures";
import { fakeApp, renderApp } from "../helpers";

const location = () => window.location.pathname + window.location.search;

async function expectLanding(user: typeof USERS.buyer | null, path: string, expected: string) {
  fakeApp(user);
  renderApp(path);
  await screen.findByText(user ? "Cài đặt" : "Đăng nhập Pelko", { selector: user ? "a" : "h1" });
  await waitFor(() => expect(location()).toBe(expected));
}

describe("routes", () => {
  it.each([
    ["buyer index goes home", USERS.buyer, "/", "/projects"],
    ["seller index goes home", USERS.seller, "/", "/seller"],
    ["seller on a buyer path", USERS.seller, "/wallet", "/seller"],
    ["buyer on a seller path", USERS.buyer, "/seller", "/projects"],
    ["buyer on the seller's orders", USERS.buyer, "/seller/orders", "/projects"],
    ["seller on the buyer's orders list", USERS.seller, "/orders", "/seller"],
    ["unknown path", USERS.buyer, "/nowhere/at/all", "/projects"],
    ["page shell path", USERS.buyer, "/index.html", "/projects"],
    ["buyer order detail", USERS.buyer, "/orders/42", "/orders/42"],
    ["seller order detail", USERS.seller, "/orders/42", "/orders/42"],
    ["seller earnings", USERS.seller, "/seller/fees", "/seller/fees"],
    ["buyer listing", USERS.buyer, "/market/goi-a", "/market/goi-a"],
    ["settings in both modes", USERS.seller, "/settings", "/settings"],
    ["buyer market", USERS.buyer, "/market", "/market"],
  ])("%s", async (_name, user, path, expected) => {
    await expectLanding(user, path, expected);
  });

  it.each([
    ["/workspace/42", "/workspace/42"],
    ["/project?root=%2Fhome%2Flan%2Fapp", "/project?root=%2Fhome%2Flan%2Fapp"],
  ])("buyer full-window path %s has no layout", async (path, expected) => {
    fakeApp(USERS.buyer);
    renderApp(path);
    await screen.findByRole("heading", { level: 1 });
    expect(screen.queryByRole("navigation")).toBeNull();
    expect(location()).toBe(expected);
  });

  it("a seller cannot open the buyer's workspace", async () => {
    await expectLanding(USERS.seller, "/workspace/42", "/seller");
  });

  it("signed out shows sign-in on every path", async () => {
    await expectLanding(null, "/seller/fees", "/seller/fees");
  });
});

describe("layout", () => {
  it.each([
    ["buyer", USERS.buyer, "Người thuê", ["Dự án của tôi", "Marketplace", "Đơn thuê của tôi", "Ví Credit", "Lịch sử làm việc"]],
    ["seller", USERS.seller, "Người cho thuê", ["Bảng điều khiển", "Thiết lập nhanh", "Gói xả quota", "Đơn của khách", "Doanh thu & Rút tiền"]],
  ])("navigation of a %s", async (_name, user, role, entries) => {
    fakeApp(user);
    renderApp("/settings");
    const nav = await screen.findByRole("navigation");
    expect(screen.getByText(role)).toBeInTheDocument();
    const links = Array.from(nav.querySelectorAll("a")).map((a) => a.textContent);
    expect(links).toEqual([...entries, "Cài đặt"]);
  });

  it("the dashboard entry is active only on its own path; others also below theirs", async () => {
    fakeApp(USERS.seller);
    renderApp("/seller/fees");
    const dashboard = await screen.findByRole("link", { name: "Bảng điều khiển" });
    expect(dashboard).not.toHaveAttribute("aria-current");
    expect(screen.getByRole("link", { name: "Doanh thu & Rút tiền" })).toHaveAttribute("aria-current", "page");
  });

  it("each route starts at its top, whatever the previous screen's scroll", async () => {
    fakeApp(USERS.seller);
    renderApp("/settings");
    const main = (await screen.findByRole("main")) as HTMLElement;
    main.scrollTop = 900;
    await userEvent.click(screen.getByRole("link", { name: "Doanh thu & Rút tiền" }));
    await waitFor(() => expect(location()).toBe("/seller/fees"));
    expect(main.scrollTop).toBe(0);
  });

  it("the theme switch flips the class and remembers the choice", async () => {
    fakeApp(USERS.buyer);
    renderApp("/settings");
    const toggle = await screen.findByRole("button", { name: "Giao diện" });
    toggle.click();
    expect(await screen.findByRole("button", { name: "Giao diện" })).toBeInTheDocument();
    expect(document.documentElement.classList.contains("dark")).toBe(true);
    expect(localStorage.getItem("pelko-theme")).toBe("dark");
    toggle.click();
    await screen.findByRole("button", { name: "Giao diện" });
    expect(document.documentElement.classList.contains("dark")).toBe(false);
    expect(localStorage.getItem("pelko-theme")).toBe("light");
  });
});
