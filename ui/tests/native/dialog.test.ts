import { describe, expect, it } from "vitest";
import { setBridge } from "../../src/native/bridge";
import { alertDialog, confirmDialog, pickFolder } from "../../src/native/dialog";
import { FakeBridge, type Reply } from "../../src/native/fakeBridge";
import { externalUrl, openExternal, openWebsitePage } from "../../src/native/website";

describe("dialog service", () => {
  it.each<[string, Reply, boolean]>([
    ["OK", { result: "Ok" }, true],
    ["Cancel", { result: "Cancel" }, false],
    ["a refused box", { reject: "not allowed" }, false],
    ["an odd answer", { result: true }, false],
  ])("confirm answered %s", async (_name, reply, expected) => {
    const bridge = new FakeBridge().on("plugin:dialog|message", reply);
    setBridge(bridge);
    await expect(confirmDialog("Xóa tệp này?")).resolves.toBe(expected);
    expect(bridge.calls).toEqual([{ name: "plugin:dialog|message", args: { message: "Xóa tệp này?", buttons: "OkCancel" } }]);
  });

  it("alert sends the message without buttons and ignores a refusal", async () => {
    const bridge = new FakeBridge().on("plugin:dialog|message", { reject: "no" });
    setBridge(bridge);
    alertDialog("Đã lưu.");
    await Promise.resolve();
    expect(bridge.calls).toEqual([{ name: "plugin:dialog|message", args: { message: "Đã lưu." } }]);
  });

  it.each<[string, Reply, string | null]>([
    ["a folder", { result: "/home/lan/Dự án" }, "/home/lan/Dự án"],
    ["cancel", { result: null }, null],
  ])("folder picker: %s", async (_name, reply, expected) => {
    const bridge = new FakeBridge().on("plugin:dialog|open", reply);
    setBridge(bridge);
    await expect(pickFolder()).resolves.toBe(expected);
    expect(bridge.calls[0].args).toMatchObject({ directory: true, multiple: false });
  });

  it("a refused website page shows nothing", async () => {
    setBridge(new FakeBridge().on("plugin:opener|open_url", { reject: "refused" }));
    expect(() => openWebsitePage("/app/profile")).not.toThrow();
    await Promise.resolve();
  });

  it.each<[string, string | null]>([
    ["https://example.com/a b", "https://example.com/a%20b"],
    ["HTTP://Example.com", "http://example.com/"],
    ["javascript:alert(1)", null],
    ["file:///etc/passwd", null],
    ["pelko://app/wallet", null],
    ["/wallet", null],
    ["", null],
  ])("an external link %o opens %o", async (href, opened) => {
    const bridge = new FakeBridge().on("plugin:opener|open_url", { result: null });
    setBridge(bridge);
    expect(externalUrl(href)).toBe(opened);
    expect(openExternal(href)).toBe(opened !== null);
    expect(bridge.calls).toEqual(opened ? [{ name: "plugin:opener|open_url", args: { url: opened, with: null } }] : []);
  });
});
