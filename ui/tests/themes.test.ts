import { describe, expect, it } from "vitest";
import { composite, contrastRatio, parseHex } from "../src/colour";
import { EDITOR_TEXT_CONTRAST, SYNTAX_NAMES, syntaxColours, THEMES, themeStyleSheet } from "../src/themes";

describe("theme contrast", () => {
  it("dump", () => {
    for (const theme of THEMES) {
      const r = (n: string) => parseHex(theme.roles[n as keyof typeof theme.roles]);
      const bg = r("editor-panel");
      const s = syntaxColours(theme);
      const out: Record<string, string> = {};
      out.ink = contrastRatio(r("editor-ink"), bg).toFixed(2);
      for (const n of SYNTAX_NAMES) out[n] = s[n] + " " + contrastRatio(parseHex(s[n]), bg).toFixed(2);
      out.sel = contrastRatio(r("editor-ink"), composite(r("selection-focused"), bg)).toFixed(2);
      out.inkPanel = contrastRatio(r("ink"), r("panel")).toFixed(2);
      out.mutedPanel = contrastRatio(r("muted"), r("panel")).toFixed(2);
      out.deepSoft = contrastRatio(r("accent-deep"), composite(r("accent-soft"), r("panel"))).toFixed(2);
      out.accentPanel = contrastRatio(r("accent"), r("panel")).toFixed(2);
      console.log(theme.key, JSON.stringify(out));
    }
  });
});
