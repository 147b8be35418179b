import assert from "node:assert/strict";
import { test } from "node:test";
import { openPage, shot, useHarness } from "./harness.mjs";

const h = useHarness();

test("sign-in with a second factor lands on the buyer's home", async () => {
  const { page, problems } = await openPage(h.browser.context, () => {
    const { FakeBridge, APP_FIXTURE, USERS, signedIn, nativeReply } = window.PelkoFake;
    const bridge = new FakeBridge(APP_FIXTURE);
    bridge.on("login", (args) => {
      if (args.totp === null) throw "TWO_FACTOR_REQUIRED|Cần mã xác thực 2 bước.";
      if (args.totp !== "246810") throw "INVALID_TOTP|Mã xác thực không đúng.";
      bridge.on("auth_state", nativeReply("auth_state", signedIn(USERS.buyer)));
      return USERS.buyer;
    });
    window.__PELKO__ = bridge;
  });
  await page.goto(`${h.server.url}/`);
  await page.getByRole("heading", { name: "Đăng nhập Pelko" }).waitFor();
  await shot(page, "signin");

  await page.getByLabel("Email").fill("lan.nguyen@example.com");
  await page.getByLabel("Mật khẩu").fill("mật-khẩu");
  await page.getByRole("button", { name: "Đăng nhập" }).click();
  const code = page.getByLabel("Mã xác thực 2 bước");
  await code.waitFor();
  assert.equal(await code.evaluate((el) => el === document.activeElement), true);
  assert.equal(await page.getByRole("alert").count(), 0);
  await shot(page, "signin-second-factor");

  await code.fill("111111");
  await page.getByRole("button", { name: "Đăng nhập" }).click();
  await page.getByRole("alert").getByText("Mã xác thực không đúng.").waitFor();

  await code.fill("246810");
  await page.getByRole("button", { name: "Đăng nhập" }).click();
  await page.getByRole("navigation").waitFor();
  assert.equal(new URL(page.url()).pathname, "/projects");
  await shot(page, "buyer-home");

  const logins = await page.evaluate(() => window.__PELKO__.callsOf("login").map((c) => c.args.totp));
  assert.deepEqual(logins, [null, "111111", "246810"]);
  assert.deepEqual(problems, []);
  await page.close();
});
