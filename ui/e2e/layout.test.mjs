import assert from "node:assert/strict";
import { test } from "node:test";
import { openPage, shot, useHarness } from "./harness.mjs";

const h = useHarness();

function signedInAs(role) {
  return (who) => {
    const { FakeBridge, APP_FIXTURE, USERS, signedIn, nativeReply } = window.PelkoFake;
    const bridge = new FakeBridge(APP_FIXTURE);
    bridge.on("auth_state", nativeReply("auth_state", signedIn(USERS[who])));
    bridge.on("update_check", {
      result: { currentVersion: "1.0.3", enabled: true, available: true, version: "1.0.4", notes: "Sửa lỗi kết nối", busy: false },
    });
    window.__PELKO__ = bridge;
  };
}

const background = (page) => page.evaluate(() => getComputedStyle(document.body).backgroundColor);

for (const [mode, home, entry] of [
  ["buyer", "/projects", "Dự án của tôi"],
  ["seller", "/seller", "Bảng điều khiển"],
]) {
  test(`the ${mode}'s layout in both themes`, async () => {
    const { page, problems } = await openPage(h.browser.context, signedInAs(mode), mode);
    await page.clock.install();
    await page.goto(`${h.server.url}/`);
    await page.getByRole("link", { name: entry }).waitFor();
    assert.equal(new URL(page.url()).pathname, home);
    // The address changes before the navigation marks its link: wait for the mark.
    await page.locator('a[aria-current="page"]', { hasText: entry }).waitFor();
    // The update banner checks 5 s after the layout shows.
    await page.clock.fastForward(5000);
    await page.getByText("Đã có Pelko 1.0.4").waitFor();

    await page.evaluate(() => localStorage.removeItem("pelko-theme"));
    await page.emulateMedia({ colorScheme: "light" });
    await page.reload();
    await page.getByRole("link", { name: entry }).waitFor();
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains("dark")), false);
    const light = await background(page);
    await shot(page, `${mode}-light`);

    await page.getByRole("button", { name: "Giao diện" }).click();
    assert.equal(await page.evaluate(() => localStorage.getItem("pelko-theme")), "dark");
    const dark = await background(page);
    assert.notEqual(dark, light);

    // The choice is applied before the bundle runs on the next start.
    await page.reload();
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains("dark")), true);
    await page.getByRole("link", { name: entry }).waitFor();
    await page.clock.fastForward(5000);
    await page.getByText("Đã có Pelko 1.0.4").waitFor();
    await shot(page, `${mode}-dark`);

    await page.getByRole("link", { name: "Cài đặt" }).click();
    await page.getByRole("heading", { name: "Cài đặt" }).waitFor();
    await shot(page, `${mode}-settings-dark`);
    assert.deepEqual(problems, []);
    await page.close();
  });
}

test("the system's dark setting is used until the user chooses", async () => {
  const { page } = await openPage(h.browser.context, signedInAs("buyer"), "buyer");
  await page.emulateMedia({ colorScheme: "dark" });
  await page.goto(`${h.server.url}/settings`);
  await page.getByRole("heading", { name: "Cài đặt" }).waitFor();
  assert.equal(await page.evaluate(() => document.documentElement.classList.contains("dark")), true);
  await page.close();
});

test("reloading on a nested route serves the page and keeps the route", async () => {
  const { page, problems } = await openPage(h.browser.context, signedInAs("seller"), "seller");
  await page.goto(`${h.server.url}/orders/42`);
  await page.getByRole("navigation").waitFor();
  await page.reload();
  await page.getByRole("navigation").waitFor();
  assert.equal(new URL(page.url()).pathname, "/orders/42");
  assert.deepEqual(problems, []);
  await page.close();
});
