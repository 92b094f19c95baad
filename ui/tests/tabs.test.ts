import { beforeEach, describe, expect, it } from "vitest";
import {
  isDraftId,
  newDraftId,
  normalizeTabIds,
  OPEN_TABS_KEY,
  parseStoredTabs,
  readOpenTabs,
  resetOpenTabsWriter,
  writeOpenTabsIfChanged,
} from "../src/tabs";
import { installMemoryStorage, MemoryStorage } from "./support/memoryStorage";

describe("stored tab list", () => {
  const cases: [string, string | null, string[]][] = [
    ["repeats, blanks, empty and draft ids", '{"noteIds":["a"," a ","","draft:1","b","a"]}', ["a", "b"]],
    ["a bare list", '["x", " y ", 3, null, "x"]', ["x", "y"]],
    ["members that are not texts", '{"noteIds":[1, {"id":"a"}, "b"]}', ["b"]],
    ["missing data", null, []],
    ["unreadable data", "{noteIds:", []],
    ["an object without noteIds", '{"ids":["a"]}', []],
    ["noteIds that is not a list", '{"noteIds":"a"}', []],
  ];
  it.each(cases)("reads %s", (_name, text, expected) => {
    expect(parseStoredTabs(text)).toEqual(expected);
  });

  it("normalizes a list in order of first appearance", () => {
    expect(normalizeTabIds(["c", "a", " c", "draft:x", "b"])).toEqual(["c", "a", "b"]);
  });
});

describe("writing the tab list", () => {
  let storage: MemoryStorage;
  beforeEach(() => {
    storage = installMemoryStorage();
    resetOpenTabsWriter();
  });

  it("writes the real note ids only when they changed", () => {
    const writes: string[] = [];
    const setItem = storage.setItem.bind(storage);
    storage.setItem = (key, value) => {
      writes.push(value);
      setItem(key, value);
    };
    writeOpenTabsIfChanged(["draft:1", "a", "b"]);
    writeOpenTabsIfChanged(["a", "draft:2", "b"]);
    writeOpenTabsIfChanged(["b", "a"]);
    expect(writes).toEqual(['{"noteIds":["a","b"]}', '{"noteIds":["b","a"]}']);
    expect(readOpenTabs()).toEqual(["b", "a"]);
  });

  it("ignores storage that refuses to write or read", () => {
    storage.setItem = () => {
      throw new Error("quota exceeded");
    };
    storage.getItem = () => {
      throw new Error("denied");
    };
    expect(() => writeOpenTabsIfChanged(["a"])).not.toThrow();
    expect(readOpenTabs()).toEqual([]);
    expect(storage.length).toBe(0);
    expect(OPEN_TABS_KEY).toBe("penwick:open-tabs:v1");
  });
});

describe("draft ids", () => {
  it("start with draft: and never repeat", () => {
    const ids = new Set(Array.from({ length: 200 }, () => newDraftId()));
    expect(ids.size).toBe(200);
    for (const id of ids) expect(isDraftId(id)).toBe(true);
    expect(isDraftId("0190a-note")).toBe(false);
    expect(isDraftId(null)).toBe(false);
  });
});
