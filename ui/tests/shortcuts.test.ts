import { describe, expect, it } from "vitest";
import { cycledTabId, shortcutFor, ShortcutKeys, type KeyPress, type Shortcut } from "../src/shortcuts";

/** A press written as "Ctrl+Shift+B" (the key last, "Ctrl++" for the plus key), with options. */
function press(chord: string, options: Partial<KeyPress> = {}): KeyPress {
  const key = chord.endsWith("++") ? "+" : chord.slice(chord.lastIndexOf("+") + 1);
  const mods = new Set(chord.slice(0, chord.length - key.length).split("+"));
  return {
    key,
    code: "",
    ctrlKey: mods.has("Ctrl"),
    metaKey: mods.has("Meta"),
    shiftKey: mods.has("Shift"),
    altKey: mods.has("Alt"),
    repeat: false,
    isComposing: false,
    ...options,
  };
}

const show = (shortcut: Shortcut | null): string => {
  if (shortcut === null) return "left alone";
  if ("change" in shortcut) return `${shortcut.kind} ${shortcut.change}`;
  if ("step" in shortcut) return `${shortcut.kind} ${shortcut.step}`;
  if ("position" in shortcut) return `${shortcut.kind} ${shortcut.position}`;
  return shortcut.kind;
};

describe("the shortcut table", () => {
  it.each<[string, KeyPress, boolean, string]>([
    ["Ctrl+= in the editor", press("Ctrl+=", { code: "Equal" }), true, "fontSize 1"],
    ["Ctrl+= elsewhere", press("Ctrl+=", { code: "Equal" }), false, "zoom 1"],
    ["Ctrl+Shift+= gives +", press("Ctrl+Shift++", { code: "Equal" }), false, "zoom 1"],
    ["keypad plus", press("Ctrl++", { code: "NumpadAdd" }), false, "zoom 1"],
    ["a + produced on another layout", press("Ctrl++", { code: "BracketRight" }), true, "fontSize 1"],
    [
      "the = key on a layout where it types something else",
      press("Ctrl+ß", { code: "Equal" }),
      false,
      "zoom 1",
    ],
    ["Ctrl+- and Ctrl+_", press("Ctrl+_", { code: "Minus" }), true, "fontSize -1"],
    ["keypad minus", press("Ctrl+-", { code: "NumpadSubtract" }), false, "zoom -1"],
    ["Ctrl+0", press("Ctrl+0", { code: "Digit0" }), true, "fontSize 0"],
    ["Ctrl+Shift+0 is left alone", press("Ctrl+Shift+)", { code: "Digit0" }), false, "left alone"],
    ["keypad 0, even with Shift", press("Ctrl+Shift+Insert", { code: "Numpad0" }), false, "zoom 0"],
    ["Command counts as Ctrl", press("Meta+0", { code: "Digit0" }), false, "zoom 0"],
    ["Ctrl+K", press("Ctrl+k"), true, "openSearch"],
    ["Ctrl+K with Caps Lock", press("Ctrl+K"), false, "openSearch"],
    ["Ctrl+Shift+K is left alone", press("Ctrl+Shift+K"), false, "left alone"],
    ["Ctrl+Shift+B", press("Ctrl+Shift+B"), true, "toggleMetadata"],
    ["Ctrl+B", press("Ctrl+b"), true, "toggleSidebar"],
    ["Ctrl+B repeats", press("Ctrl+b", { repeat: true }), false, "toggleSidebar"],
    ["Ctrl+T", press("Ctrl+t"), true, "newNote"],
    ["Ctrl+T while the key repeats", press("Ctrl+t", { repeat: true }), false, "ignore"],
    ["Ctrl+Shift+T is left alone", press("Ctrl+Shift+T"), false, "left alone"],
    ["Ctrl+W", press("Ctrl+w"), false, "closeTab"],
    ["Ctrl+W while the key repeats", press("Ctrl+w", { repeat: true }), true, "ignore"],
    ["Ctrl+Tab", press("Ctrl+Tab"), true, "cycleTab 1"],
    ["Ctrl+Shift+Tab", press("Ctrl+Shift+Tab"), false, "cycleTab -1"],
    ["Ctrl+Tab repeats", press("Ctrl+Tab", { repeat: true }), false, "cycleTab 1"],
    // GTK turns Shift+Tab into ISO_Left_Tab, which reaches the page without a key name.
    [
      "Ctrl+Shift+Tab as GTK sends it",
      press("Ctrl+Shift+Unidentified", { code: "Tab" }),
      true,
      "cycleTab -1",
    ],
    [
      "a held Ctrl+Shift+Tab as GTK sends it",
      press("Ctrl+Shift+Unidentified", { code: "Tab", repeat: true }),
      false,
      "cycleTab -1",
    ],
    ["Ctrl+3", press("Ctrl+3", { code: "Digit3" }), false, "selectTab 3"],
    ["Ctrl+3 while the key repeats", press("Ctrl+3", { code: "Digit3", repeat: true }), false, "ignore"],
    ["Ctrl+Shift+3 is left alone", press("Ctrl+Shift+#", { code: "Digit3" }), false, "left alone"],
    ["Alt is left alone", press("Ctrl+Alt+t"), false, "left alone"],
    ["composition is left alone", press("Ctrl+k", { isComposing: true }), false, "left alone"],
    ["no Ctrl is left alone", press("="), true, "left alone"],
    ["other Ctrl keys are left alone", press("Ctrl+z"), true, "left alone"],
  ])("%s", (_name, keyPress, inEditor, expected) => {
    expect(show(shortcutFor(keyPress, inEditor))).toBe(expected);
  });
});

describe("holding a size key", () => {
  it("changes the font size once per press in the editor, while the zoom repeats outside it", () => {
    const keys = new ShortcutKeys();
    const plus = press("Ctrl+=", { code: "Equal" });
    const held = { ...plus, repeat: true };
    const inEditor = [plus, held, held].map((p) => show(keys.keyDown(p, true)));
    expect(inEditor).toEqual(["fontSize 1", "ignore", "ignore"]);

    keys.keyUp(plus);
    expect(show(keys.keyDown(plus, true))).toBe("fontSize 1");
    keys.releaseAll(); // the window lost the focus: the next repeat acts again
    expect(show(keys.keyDown(held, true))).toBe("fontSize 1");
    keys.keyUp(plus);

    const outside = [plus, held, held].map((p) => show(keys.keyDown(p, false)));
    expect(outside).toEqual(["zoom 1", "zoom 1", "zoom 1"]);
  });

  it("swallows a held size key's repeats in the editor even after Ctrl is let go", () => {
    const keys = new ShortcutKeys();
    keys.keyDown(press("Ctrl+-", { code: "Minus" }), true);
    expect(show(keys.keyDown(press("-", { code: "Minus", repeat: true }), true))).toBe("ignore");
    expect(show(keys.keyDown(press("Ctrl+-", { code: "Minus" }), true))).toBe("fontSize -1");
  });
});

describe("cycling pinned tabs", () => {
  const pinned = ["a", "b", "c"];
  it.each<[string, string | null, 1 | -1, string | null]>([
    ["next from the first", "a", 1, "b"],
    ["next wraps", "c", 1, "a"],
    ["previous wraps", "a", -1, "c"],
    ["from the preview tab, next is the second pinned tab", "preview", 1, "b"],
    ["from the preview tab, previous is the last pinned tab", "preview", -1, "c"],
    ["with no active note, counted from the first", null, 1, "b"],
  ])("%s", (_name, active, step, expected) => {
    expect(cycledTabId(pinned, active, step)).toBe(expected);
  });

  it("does nothing with fewer than two pinned tabs", () => {
    expect(cycledTabId(["a"], "a", 1)).toBeNull();
    expect(cycledTabId([], null, -1)).toBeNull();
  });
});
