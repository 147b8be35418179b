import { expect, it } from "vitest";
import { randomId } from "../../src/lib/ids";

// The random bytes are drawn in batches: ids across several batches are all version-4 UUIDs, none repeated.
it("makes distinct version-4 UUIDs across batches of random bytes", () => {
  const ids = Array.from({ length: 2_000 }, () => randomId());
  for (const id of ids) expect(id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  expect(new Set(ids).size).toBe(ids.length);
});
