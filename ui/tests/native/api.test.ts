import { describe, expect, it } from "vitest";
import { apiClient, apiPath, hasDotSegment } from "../../src/native/api";
import { setBridge } from "../../src/native/bridge";
import { FakeBridge } from "../../src/native/fakeBridge";
import { nativeExample } from "../../fixtures/native";

describe("apiClient", () => {
  it.each([
    ["get", () => apiClient.get("/api/v1/me"), { method: "GET", path: "/api/v1/me" }],
    ["del", () => apiClient.del("/api/v1/x/1"), { method: "DELETE", path: "/api/v1/x/1" }],
    ["post without body", () => apiClient.post("/api/v1/orders/quick"), { method: "POST", path: "/api/v1/orders/quick", body: {} }],
    ["post with body", () => apiClient.post("/api/v1/topups", { amount: 50000 }), { method: "POST", path: "/api/v1/topups", body: { amount: 50000 } }],
    ["put", () => apiClient.put("/api/v1/a", { b: 1 }), { method: "PUT", path: "/api/v1/a", body: { b: 1 } }],
    ["patch", () => apiClient.patch("/api/v1/a", { b: null }), { method: "PATCH", path: "/api/v1/a", body: { b: null } }],
    [
      "post with an idempotency key",
      () => apiClient.post("/api/v1/orders", { listingId: "l-1" }, { idempotencyKey: "k-1" }),
      { method: "POST", path: "/api/v1/orders", body: { listingId: "l-1" }, idempotencyKey: "k-1" },
    ],
  ])("%s sends one api_request", async (_name, call, args) => {
    const bridge = new FakeBridge({ api: { [`${args.method} ${args.path}`]: { result: { ok: true } } } });
    setBridge(bridge);
    await expect(call()).resolves.toEqual({ ok: true });
    expect(bridge.calls).toEqual([{ name: "api_request", args }]);
  });

  it("answers the server's body as the native side hands it on (a new order, as the fake marketplace made it)", async () => {
    const order = nativeExample("reply/api_request");
    setBridge(new FakeBridge().onApi("POST", "/api/v1/orders", { result: order }));
    await expect(apiClient.post("/api/v1/orders", { listingId: "l-1" })).resolves.toEqual(order);
  });

  it("passes the server's code through", async () => {
    setBridge(new FakeBridge().onApi("GET", "/api/v1/me", { reject: "CONFLICT|Đơn đã thay đổi." }));
    await expect(apiClient.get("/api/v1/me")).rejects.toMatchObject({ code: "CONFLICT", message: "Đơn đã thay đổi." });
  });

  it("never sends a path with a dot segment", async () => {
    const bridge = new FakeBridge();
    setBridge(bridge);
    await expect(apiClient.get(apiPath`/api/v1/marketplace/listings/${".."}/reviews`)).rejects.toMatchObject({
      code: "ERROR",
    });
    expect(bridge.calls).toEqual([]);
  });
});

describe("apiPath", () => {
  it.each([
    ["plain id", apiPath`/api/v1/orders/${"42"}/end`, "/api/v1/orders/42/end"],
    ["number", apiPath`/api/v1/orders/${7}`, "/api/v1/orders/7"],
    ["slash stays in its segment", apiPath`/api/v1/marketplace/listings/${"a/../b"}`, "/api/v1/marketplace/listings/a%2F..%2Fb"],
    ["query characters", apiPath`/api/v1/x?q=${"a&b=c d"}`, "/api/v1/x?q=a%26b%3Dc%20d"],
    ["unicode", apiPath`/api/v1/listings/${"gói-xả"}`, "/api/v1/listings/g%C3%B3i-x%E1%BA%A3"],
  ])("%s", (_name, built, expected) => expect(built).toBe(expected));
});

describe("hasDotSegment", () => {
  it.each([
    ["/api/v1/a/../b", true],
    ["/api/v1/./b", true],
    ["/api/v1/a/%2E%2E/b", true],
    ["/api/v1/a/..", true],
    ["/api/v1/a..b/c", false],
    ["/api/v1/a?x=../..", false],
    ["/api/v1/a%2F..%2Fb", false],
  ])("%s → %s", (path, expected) => expect(hasDotSegment(path)).toBe(expected));
});
