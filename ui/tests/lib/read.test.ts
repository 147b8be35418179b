import { describe, expect, it } from "vitest";
import { bool, list, num, numOrNull, obj, page, str, strList, strOrNull } from "../../src/lib/read";

describe("readers", () => {
  it.each<[string, unknown, unknown]>([
    ["obj of null", obj(null), {}],
    ["obj of a list", obj([1]), {}],
    ["obj of a text", obj("x"), {}],
    ["str of a number", str(5), "5"],
    ["str of NaN", str(Number.NaN, "-"), "-"],
    ["str of an object", str({}), ""],
    ["strOrNull of empty", strOrNull(""), null],
    ["num of a numeric text", num("12.5"), 12.5],
    ["num of a blank text", num("  ", 7), 7],
    ["num of Infinity", num(Number.POSITIVE_INFINITY), 0],
    ["num of null", num(null, 3), 3],
    ["num of true", num(true), 0],
    ["numOrNull of null", numOrNull(null), null],
    ["numOrNull of 0", numOrNull(0), 0],
    ["numOrNull of junk", numOrNull("abc"), null],
    ["bool of 1", bool(1), false],
    ["strList keeps texts", strList(["a", 1, null, "b"]), ["a", "b"]],
    ["strList of null", strList(null), []],
  ])("%s", (_name, got, expected) => expect(got).toEqual(expected));

  it("a list leaves out what is not a record or what its reader refuses or throws on", () => {
    const read = (r: Record<string, unknown>) => {
      if (r.bad) throw new Error("odd");
      if (r.skip) return null;
      return str(r.id);
    };
    expect(list([{ id: "a" }, null, 3, [], { bad: true }, { skip: true }, { id: "b" }], read)).toEqual(["a", "b"]);
    expect(list({ items: [] }, read)).toEqual([]);
  });

  it.each<[string, unknown, string[]]>([
    ["an items page", { items: [{ id: "x" }] }, ["x"]],
    ["a bare list", [{ id: "y" }], ["y"]],
    ["items not a list", { items: "no" }, []],
    ["null", null, []],
    ["empty object", {}, []],
  ])("page of %s", (_name, reply, ids) => expect(page(reply, (r) => str(r.id))).toEqual(ids));
});
