import { describe, expect, it } from "vitest";
import {
  allModes,
  languageLabel,
  loadLanguageSupport,
  normalizeLanguage,
  optionHint,
  pickerOptions,
  pickerOptionsWithCurrentFirst,
  searchPickerOptions,
} from "../src/syntaxModes";

// The mode names notes store; changing any of them would orphan stored notes.
const MODE_NAMES = [
  "Plain Text", "C", "C++", "CQL", "CSS", "Go", "HTML", "Java", "JavaScript", "Jinja", "JSON", "JSX", "LESS",
  "Liquid", "MariaDB SQL", "Markdown", "MS SQL", "MySQL", "PHP", "PLSQL", "PostgreSQL", "Python", "Rust",
  "Sass", "SCSS", "SQL", "SQLite", "TSX", "TypeScript", "WebAssembly", "XML", "YAML", "APL", "PGP", "ASN.1",
  "Asterisk", "Brainfuck", "Cobol", "C#", "Clojure", "ClojureScript", "Closure Stylesheets (GSS)", "CMake",
  "CoffeeScript", "Common Lisp", "Cypher", "Cython", "Crystal", "D", "Dart", "diff", "Dockerfile", "DTD",
  "Dylan", "EBNF", "ECL", "edn", "Eiffel", "Elm", "Erlang", "Esper", "Factor", "FCL", "Forth", "Fortran",
  "F#", "Gas", "Gherkin", "Groovy", "Haskell", "Haxe", "HXML", "HTTP", "IDL", "JSON-LD", "Julia", "Kotlin",
  "LiveScript", "Lua", "mIRC", "Mathematica", "Modelica", "MUMPS", "Mbox", "Nginx", "NSIS", "NTriples",
  "Objective-C", "Objective-C++", "OCaml", "Octave", "Oz", "Pascal", "Perl", "Pig", "PowerShell",
  "Properties files", "ProtoBuf", "Pug", "Puppet", "Q", "R", "RPM Changes", "RPM Spec", "Ruby", "SAS",
  "Scala", "Scheme", "Shell", "Sieve", "Smalltalk", "Solr", "SML", "SPARQL", "Spreadsheet", "Squirrel",
  "Stylus", "Swift", "sTeX", "LaTeX", "SystemVerilog", "Tcl", "Textile", "TiddlyWiki", "Tiki wiki", "TOML",
  "Troff", "TTCN", "TTCN_CFG", "Turtle", "Web IDL", "VB.NET", "VBScript", "Velocity", "Verilog", "VHDL",
  "XQuery", "Yacas", "Z80", "MscGen", "Xù", "MsGenny", "Vue", "Angular Template",
]; // prettier-ignore

describe("syntax modes", () => {
  it("offers the 144 modes under their stored names, in order", () => {
    expect(allModes.map((mode) => mode.name)).toEqual(MODE_NAMES);
    expect(pickerOptions()).toHaveLength(144);
  });

  const cases: [string | undefined, string][] = [
    [undefined, "Plain Text"],
    ["", "Plain Text"],
    ["   ", "Plain Text"],
    ["Plain Text", "Plain Text"],
    ["  pLAIN tEXT ", "Plain Text"],
    ["js", "JavaScript"],
    [" JS ", "JavaScript"],
    ["ts", "TypeScript"],
    ["yml", "YAML"],
    ["json5", "JSON"],
    ["c#", "C#"],
    ["Markdown", "Markdown"],
    ["python3", "Python"],
    ["notes in markdown", "Markdown"],
    ["rust-lang", "Rust"],
    // One- and two-letter aliases count only as whole words.
    ["my c code", "C"],
    ["abc", "Plain Text"],
    ["bash sh", "Shell"],
    // Whole aliases before partial ones: the "tex" inside "text" is not LaTeX.
    ["text", "Plain Text"],
    ["plaintext", "Plain Text"],
    ["Plain text file", "Plain Text"],
    ["Pláin Text", "Plain Text"],
    ["Markdown text", "Markdown"],
    ["my text in python", "Python"],
    ["latex", "LaTeX"],
    ["mytextile", "Textile"],
    ["sqlite3", "SQLite"],
    ["quarterly budget", "Plain Text"],
  ];
  it.each(cases)("normalizes %j to %j", (value, expected) => {
    expect(normalizeLanguage(value)).toBe(expected);
  });

  it("labels values by their normalized mode", () => {
    expect(languageLabel("js")).toBe("JavaScript");
    expect(languageLabel("nonsense words")).toBe("Plain Text");
  });
});

describe("syntax picker", () => {
  it("lists the eight favourites first, then the rest by label", () => {
    const labels = pickerOptions().map((option) => option.label);
    expect(labels.slice(0, 10)).toEqual([
      "Plain Text", "Markdown", "Python", "SQL", "YAML", "JSON", "JavaScript", "TypeScript",
      "Angular Template", "APL",
    ]); // prettier-ignore
    expect(
      pickerOptionsWithCurrentFirst("rust")
        .slice(0, 3)
        .map((option) => option.label),
    ).toEqual(["Rust", "Plain Text", "Markdown"]);
  });

  it("builds options with capitalised aliases, sorted extensions and lower-case tokens", () => {
    const python = pickerOptions().find((option) => option.value === "Python")!;
    expect(python).toEqual({
      value: "Python",
      label: "Python",
      aliases: ["Python"],
      extensions: ["BUILD", "bzl", "py", "pyw"],
      usualExtension: "py",
      searchTokens: ["python", "build", "bzl", "py", "pyw"],
    });
    const plain = pickerOptions()[0];
    expect(plain.aliases).toEqual(["Txt"]);
    expect(plain.searchTokens).toEqual(["plain text", "plain", "text", "txt"]);
    expect(optionHint(pickerOptions().find((option) => option.value === "Esper")!)).toBe("Esper");
  });

  // Each hint is the extension the mode's files usually carry, not the first in sorted order.
  it.each([
    ["Plain Text", ".txt"],
    ["Python", ".py"],
    ["JavaScript", ".js"],
    ["TypeScript", ".ts"],
    ["C++", ".cpp"],
    ["Markdown", ".md"],
    ["LaTeX", ".tex"],
    ["YAML", ".yaml"],
  ])("hints %s with %s", (value, hint) => {
    expect(optionHint(pickerOptions().find((option) => option.value === value)!)).toBe(hint);
  });

  const searches: [string, string[]][] = [
    // Equal token first, then tokens starting with the query, then tokens containing it.
    ["py", ["Python", "Cython", "Cobol"]],
    ["  PY ", ["Python", "Cython", "Cobol"]],
    ["java", ["Java", "JavaScript"]],
    ["md", ["Markdown"]],
    ["zzz", []],
  ];
  it.each(searches)("searches %j", (query, expected) => {
    expect(searchPickerOptions(query).map((option) => option.label)).toEqual(expected);
  });

  it("gives at most 16 options, the favourites for a blank query", () => {
    expect(searchPickerOptions("c")).toHaveLength(16);
    expect(searchPickerOptions("").map((option) => option.label)).toEqual(
      pickerOptions()
        .slice(0, 16)
        .map((option) => option.label),
    );
  });
});

describe("highlighting supports", () => {
  it("loads a mode's support and none for plain text or unknown names", async () => {
    expect(await loadLanguageSupport("Plain Text")).toBeNull();
    expect(await loadLanguageSupport("no such mode")).toBeNull();
    const support = await loadLanguageSupport("json");
    expect(support?.language.name).toBe("json");
  });
});
