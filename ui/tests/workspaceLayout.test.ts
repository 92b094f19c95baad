import { beforeEach, describe, expect, it } from "vitest";
import { columnWidths, dragWidth, readWidth, type ColumnState, type DragStart } from "../src/layout/columns";
import { initialLayout, useLayoutStore } from "../src/layout/layoutStore";
import { installMemoryStorage } from "./support/memoryStorage";

describe("column widths", () => {
  const open: ColumnState = {
    workspaceWidth: 1400,
    sidebarCollapsed: false,
    metadataCollapsed: false,
    sidebarWidth: 286,
    metadataWidth: 320,
  };
  const show = (state: ColumnState) => {
    const { sidebar, metadata, noteArea } = columnWidths(state);
    return `${sidebar} | ${noteArea} | ${metadata}`;
  };

  it.each<[string, Partial<ColumnState>, string]>([
    ["room for both stored widths", {}, "286 | 792 | 320"],
    // 1000 - 320 - 462 = 218 is held up to 220; the panel gives way to 1000 - 220 - 462.
    ["the 1000 px example", { workspaceWidth: 1000, sidebarWidth: 420 }, "220 | 460 | 318"],
    [
      "a narrow window holds both minimums; the note area keeps 460",
      { workspaceWidth: 700 },
      "220 | 460 | 260",
    ],
    [
      "the sidebar gives way to a stored metadata width",
      { workspaceWidth: 1100, sidebarWidth: 400 },
      "318 | 460 | 320",
    ],
    [
      "a collapsed panel leaves the sidebar its stored width",
      { workspaceWidth: 1000, sidebarWidth: 420, metadataCollapsed: true },
      "420 | 578 | 0",
    ],
    [
      "a collapsed sidebar is 72 px and the panel keeps its width",
      { workspaceWidth: 900, sidebarCollapsed: true },
      "72 | 506 | 320",
    ],
    [
      "the panel's limit is held at 420",
      { workspaceWidth: 3000, metadataWidth: 420, sidebarWidth: 420 },
      "420 | 2158 | 420",
    ],
    [
      "before the workspace is measured the stored widths are used",
      { workspaceWidth: null, sidebarWidth: 400 },
      "400 | 460 | 320",
    ],
  ])("%s", (_name, change, expected) => {
    expect(show({ ...open, ...change })).toBe(expected);
  });
});

describe("dragging a boundary", () => {
  const start: DragStart = {
    side: "sidebar",
    workspaceWidth: 1400,
    sidebarCollapsed: false,
    metadataCollapsed: false,
    sidebarWidth: 286,
    metadataWidth: 320,
    pointerX: 287,
  };

  it.each<[string, Partial<DragStart>, number, number]>([
    ["sidebar: follows the pointer to the right", {}, 287 + 50.4, 336],
    ["sidebar: held at 220", {}, 0, 220],
    ["sidebar: held at 420", {}, 900, 420],
    ["sidebar: keeps the note area's 460 px beside the panel", { workspaceWidth: 1100 }, 900, 318],
    [
      "sidebar: with the panel collapsed only the window limits it",
      { workspaceWidth: 1000, metadataCollapsed: true },
      900,
      420,
    ],
    ["panel: grows as the pointer moves left", { side: "metadata", pointerX: 1080 }, 1000, 400],
    ["panel: held at 260", { side: "metadata", pointerX: 1080 }, 1300, 260],
    [
      "panel: keeps the note area's 460 px beside the sidebar",
      { side: "metadata", pointerX: 1080, workspaceWidth: 1100 },
      700,
      352,
    ],
    [
      "panel: a collapsed sidebar counts as 72 px",
      { side: "metadata", pointerX: 1080, workspaceWidth: 900, sidebarCollapsed: true },
      700,
      366,
    ],
  ])("%s", (_name, change, pointerX, expected) => {
    expect(dragWidth({ ...start, ...change }, pointerX)).toBe(expected);
  });
});

describe("stored widths", () => {
  it.each<[string | null, number]>([
    [null, 286],
    ["", 286],
    ["wide", 286],
    ["Infinity", 286],
    ["300.6", 301],
    ["100", 220],
    ["9000", 420],
  ])("sidebar %j reads as %d", (raw, expected) => {
    expect(readWidth(raw, 220, 420, 286)).toBe(expected);
  });

  it("are read when the page starts and written on every change", () => {
    const storage = installMemoryStorage();
    storage.setItem("penwick:sidebar-width", "333");
    storage.setItem("penwick:metadata-width", "12");
    const layout = initialLayout();
    expect(layout).toMatchObject({
      sidebarCollapsed: false,
      metadataCollapsed: true,
      sidebarWidth: 333,
      metadataWidth: 260,
    });
    useLayoutStore.setState(layout);
    useLayoutStore.getState().setSidebarWidth(300);
    expect(storage.getItem("penwick:sidebar-width")).toBe("300");
  });
});

describe("dialogs", () => {
  beforeEach(() => useLayoutStore.setState(initialLayout()));

  it("opening one closes the others, and every opening raises its focus counter", () => {
    const { openDialog, closeDialog } = useLayoutStore.getState();
    const seen = () => {
      const { dialog, focusSignals } = useLayoutStore.getState();
      return `${dialog} ${focusSignals.search}/${focusSignals.syntaxPicker}/${focusSignals.themePicker}`;
    };
    openDialog("search");
    expect(seen()).toBe("search 1/0/0");
    openDialog("search"); // already open: takes the focus again
    expect(seen()).toBe("search 2/0/0");
    openDialog("syntaxPicker");
    expect(seen()).toBe("syntaxPicker 2/1/0");
    closeDialog("search"); // not the open one: nothing changes
    expect(seen()).toBe("syntaxPicker 2/1/0");
    openDialog("themePicker");
    expect(seen()).toBe("themePicker 2/1/1");
    closeDialog("themePicker");
    expect(seen()).toBe("null 2/1/1");
  });
});
