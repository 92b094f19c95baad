// The backend names exported note files and reads imported ones by the page's syntax modes: its
// table (src/note_files/syntax_files.inc) is written from `allModes` here. When the editor
// component's language list changes, run this test with PENWICK_WRITE_SYNTAX_FILES=1 to write the
// table again, then rebuild the backend.

import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { allModes, usualExtension } from "../src/syntaxModes";

const TABLE = path.resolve(
  path.dirname(fileURLToPath(import.meta.url)),
  "../../src/note_files/syntax_files.inc",
);

const cString = (text: string) => JSON.stringify(text);

function syntaxFilesTable(): string {
  const rows = allModes.map((mode) => {
    const usual = usualExtension(mode);
    return `    {${cString(mode.name)}, ${cString(usual)}, ${cString(mode.extensions.join(" "))}},`;
  });
  return [
    "// Written by ui/tests/syntaxFiles.test.ts from the page's syntax modes; do not edit.",
    "// {mode name, extension of its exported files, extensions it reads (blank-separated)}",
    ...rows,
    "",
  ].join("\n");
}

describe("the backend's table of syntax-mode file extensions", () => {
  it("matches the page's syntax modes", () => {
    const expected = syntaxFilesTable();
    if (process.env.PENWICK_WRITE_SYNTAX_FILES === "1") fs.writeFileSync(TABLE, expected);
    expect(fs.readFileSync(TABLE, "utf8")).toBe(expected);
  });

  it("gives every mode an extension safe in a file name", () => {
    for (const mode of allModes) {
      const usual = usualExtension(mode);
      expect(usual, mode.name).toMatch(/^[A-Za-z0-9+.]+$/);
    }
  });
});
