import { describe, expect, it } from "vitest";
import {
  FONT_SIZE_RANGE,
  readNumber,
  readViewSettings,
  stepFontSize,
  stepZoom,
  useViewSettings,
  VIEW_SETTING_KEYS,
  ZOOM_RANGE,
} from "../src/viewSettings";
import { installMemoryStorage, MemoryStorage } from "./support/memoryStorage";

describe("reading stored view settings", () => {
  it.each<[string | null, number]>([
    [null, 1],
    ["2", 1.5],
    ["zoom", 1],
    ["", 1],
    ["1.2abc", 1],
    ["0x1", 1],
    ["NaN", 1],
    ["Infinity", 1],
    ["0.5", 0.8],
    ["1.234", 1.23],
    [" 1.1 ", 1.1],
    ["1e0", 1],
  ])("zoom %j reads as %d", (raw, expected) => {
    expect(readNumber(raw, ZOOM_RANGE)).toBe(expected);
  });

  it.each<[string | null, number]>([
    [null, 16],
    ["12.4", 13],
    ["27.6", 28],
    ["20.5", 21],
    ["99", 28],
    ["-3", 13],
    ["big", 16],
  ])("font size %j reads as %d", (raw, expected) => {
    expect(readNumber(raw, FONT_SIZE_RANGE)).toBe(expected);
  });

  it("takes a switch as on only for exactly true, and an unknown theme as off-white", () => {
    const storage = new MemoryStorage();
    storage.setItem(VIEW_SETTING_KEYS.showCollectionCounts, "TRUE");
    storage.setItem(VIEW_SETTING_KEYS.showIndentGuides, "true");
    storage.setItem(VIEW_SETTING_KEYS.showMinimap, "1");
    storage.setItem(VIEW_SETTING_KEYS.theme, "Forest");
    expect(readViewSettings(storage)).toEqual({
      theme: "off-white",
      zoom: 1,
      editorFontSize: 16,
      showCollectionCounts: false,
      showIndentGuides: true,
      showMinimap: false,
    });
    storage.setItem(VIEW_SETTING_KEYS.theme, "blue_sublime");
    expect(readViewSettings(storage).theme).toBe("blue_sublime");
  });

  it("reads every setting as its default when the storage fails", () => {
    const failing = new MemoryStorage();
    failing.getItem = () => {
      throw new Error("SecurityError");
    };
    expect(readViewSettings(failing)).toEqual(readViewSettings(undefined));
    expect(readViewSettings(undefined).theme).toBe("off-white");
  });
});

describe("changing view settings", () => {
  it("steps the zoom by 0.1 within 0.8 to 1.5 and the font size by 1 within 13 to 28", () => {
    expect([
      stepZoom(1.5, 1),
      stepZoom(1, -1),
      stepZoom(0.9, -1),
      stepZoom(0.8, -1),
      stepZoom(1.4, 1),
    ]).toEqual([1.5, 0.9, 0.8, 0.8, 1.5]);
    expect([stepFontSize(28, 1), stepFontSize(13, -1), stepFontSize(16, 1)]).toEqual([28, 13, 17]);
  });

  it("writes every change in its stored form, and keeps it for the run when writing fails", () => {
    const storage = installMemoryStorage();
    const settings = () => useViewSettings.getState();
    settings().changeZoom(1);
    settings().changeZoom(1);
    settings().changeFontSize(-1);
    settings().toggle("showMinimap");
    settings().keepTheme("mist");
    expect(
      Object.fromEntries(Object.values(VIEW_SETTING_KEYS).map((key) => [key, storage.getItem(key)])),
    ).toEqual({
      "penwick:theme": "mist",
      "penwick:app-zoom": "1.2",
      "penwick:editor-font-size": "15",
      "penwick:show-collection-counts": null,
      "penwick:show-indent-guides": null,
      "penwick:show-minimap": "true",
    });
    settings().toggle("showMinimap");
    expect(storage.getItem("penwick:show-minimap")).toBe("false");

    storage.setItem = () => {
      throw new Error("QuotaExceededError");
    };
    settings().resetZoom();
    expect(settings().zoom).toBe(1);
    expect(storage.getItem("penwick:app-zoom")).toBe("1.2");
  });
});
