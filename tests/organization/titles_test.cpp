/*
 * Tests for deriving a note title from its content. Lines are split at line feeds, and a list
 * marker is stripped. Candidates are cleaned, trimmed and limited to 3 to 64 Unicode scalar
 * values. Headings are found per note syntax, and a first line is chosen, skipping markup or code
 * comments. resolve_title chains these: a typed title wins, and an empty, "untitled" or unchanged
 * automatic title is replaced by the first usable heading (confidence 0.94), else the first usable
 * line (0.78), else "Untitled".
 */
#include "organization/titles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace penwick::organization {
namespace {

// Concatenates `times` copies of `piece`, so zero gives an empty string. Used to build texts just
// over or under the 64-character limit.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out.append(piece);
  return out;
}

// Prints the title, then " | source confidence" when a source is set. It reads the confidence
// whenever a source is present. The first four characters of std::to_string keep two decimals:
// 0.940000 gives "0.94".
std::string describe(const ResolvedTitle& r) {
  std::string out = r.title;
  if (r.source) out += " | " + *r.source + " " + std::to_string(*r.confidence).substr(0, 4);
  return out;
}

// A final line feed ends the last line and adds no empty one, so "a\n" is one line and "\n" is one
// empty line.
TEST(Lines, SplitAtLineFeedsWithCarriageReturnsInTheBreak) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"\n", {""}},
      {"a\r\nb", {"a", "b"}},
      {"a\n\nb\n", {"a", "", "b"}},
      {"a\rb", {"a\rb"}},    // a lone carriage return is not a break
      {"a\r", {"a\r"}},      // nor one at the very end
      {"a\r\r\n", {"a\r"}},  // only the one right before the line feed belongs to it
      {"\n\n", {"", ""}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines;
    // Each string_view from next points into c.text, so it is copied into a std::string before the
    // next call.
    LineSplitter splitter(c.text);
    std::string_view line;
    while (splitter.next(line)) lines.emplace_back(line);
    EXPECT_EQ(lines, c.lines) << testing::PrintToString(c.text);
  }
}

// Bullets are "-", "*" or "+" followed by an ASCII space, optionally followed by a checkbox and a
// space. Ordered markers are a possibly empty run of digits followed by "." or ")". "3.14 pi"
// loses "3.", giving "14 pi". "v2. x" is kept because a letter comes first. Surrounding white
// space, including Unicode spaces after the marker, is trimmed.
TEST(StripListMarker, RemovesOneLeadingMarker) {
  const std::pair<std::string, std::string> cases[] = {
      {"- [ ] buy milk", "buy milk"},
      {"- [X] Call Ana", "Call Ana"},
      {"* [x]   done", "done"},
      {"* [ ] a", "a"},
      {"  - item  ", "item"},
      {"+ plus", "plus"},
      {"* star", "star"},
      {"- [ ]", "[ ]"},  // the checkbox needs its trailing blank; "- " still matches
      {"-item", "-item"},
      {"-\ttab", "-\ttab"},  // markers end in a plain blank
      {"12) Budget", "Budget"},
      {"3. Third", "Third"},
      {". notes", "notes"},  // an empty run of digits
      {"2024", "2024"},
      {"3.14 pi", "14 pi"},
      {"1.", ""},
      {"v2. x", "v2. x"},
      {"", ""},
      {"-\u00A0\u00A0nbsp", "-\u00A0\u00A0nbsp"},
      {"- \u00A0after nbsp", "after nbsp"},
      {"\u3000# Heading", "# Heading"},
  };
  for (const auto& [line, expected] : cases) EXPECT_EQ(strip_list_marker(line), expected) << line;
}

// Runs of white space collapse to one space. Leading and trailing ":", "-", "|" and spaces are
// removed. Fewer than three characters, counted as scalar values and not bytes, gives nullopt: two
// Hebrew letters are 4 bytes but 2 characters and are rejected. Zero-width space and U+0000 stay
// as ordinary characters.
TEST(CleanTitleCandidate, CollapsesTrimsAndRejectsShortText) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"  Weekly \t sync  ", "Weekly sync"},
      {":: Agenda |", "Agenda"},
      {"- | - Notes: - |", "Notes"},
      {"a\u2003\u2028b\u00A0c", "a b c"},  // Unicode white space separates words
      {"ab", std::nullopt},
      {"-- ab --", std::nullopt},
      {"::: --- |||", std::nullopt},
      {"", std::nullopt},
      {"abc", "abc"},
      {"\u05D0\u05D1", std::nullopt},  // 2 characters in 4 bytes
      {"\u05E9\u05DC\u05D5\u05DD", "\u05E9\u05DC\u05D5\u05DD"},
      {"\U0001F600\U0001F600", std::nullopt},  // 2 characters in 8 bytes
      {"\U0001F680 Launch", "\U0001F680 Launch"},
      {"e\u0301e", "e\u0301e"},                          // 3 scalar values
      {std::string("ab\0", 3), std::string("ab\0", 3)},  // U+0000 is a character, not white space
      {"x\u200By", "x\u200By"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(clean_title_candidate(text), expected) << text;
}

// Text over 64 characters is cut to 64 and then back to the last space. For x59 + " abcd tail",
// the first 64 end with " abcd", so the cut at the last space leaves x59. Without any space, 64
// characters remain.
TEST(CleanTitleCandidate, ShortensTo64CharactersAtAWordBoundary) {
  const std::string x60 = repeat("x", 60);
  const std::string x59 = repeat("x", 59);
  const std::pair<std::string, std::string> cases[] = {
      {x60 + " abcdefghij", x60},               // 71 characters, cut before the last word
      {x59 + " abcd tail", x59},                // a word ending exactly at 64 is dropped too
      {repeat("y", 70), repeat("y", 64)},       // no space: a hard cut
      {repeat("y", 64), repeat("y", 64)},       // exactly 64 stays whole
      {"ab " + repeat("z", 70), "ab"},          // the shortened result is not checked again
      {"Intro: " + repeat("w", 70), "Intro:"},  // nor trimmed of ":" again
      {repeat("\U0001F600", 70), repeat("\U0001F600", 64)},
      {repeat("\u05D0", 60) + " " + repeat("\u05D1", 10), repeat("\u05D0", 60)},
      {repeat("e\u0301", 40), repeat("e\u0301", 32)},  // 80 scalar values, 64 kept
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(clean_title_candidate(text), expected) << text;
}

// A heading is a run of "#" followed by a blank, and Unicode blanks count. Leading white space is
// allowed. A heading whose text fails cleaning ("####", "# ab") is passed over for the next one.
TEST(FirstHeadingTitle, FindsTheFirstUsableHeading) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"# Project Apollo\nnotes", "Project Apollo"},
      {"#todo list", std::nullopt},  // a heading needs a blank after its "#" run
      {"intro\n  ### Deep  \n# Later", "Deep"},
      {"####\n# ab\n## Real heading", "Real heading"},
      {"#\u00A0Spaced\u3000", "Spaced"},
      {"no heading here\n- item", std::nullopt},
      {"", std::nullopt},
      {"##   \n#-|:", std::nullopt},
      {"\r\n# Windows\r\n", "Windows"},
  };
  for (const auto& [content, expected] : cases) EXPECT_EQ(first_heading_title(content), expected) << content;
}

// The first line that survives marker stripping and cleaning wins. "#" is kept, so "# Head line"
// is returned whole. "ab" is too short and falls through to "buy milk", and "12)" strips to
// nothing.
TEST(FirstLineTitle, TakesTheFirstUsableLineWithHeadingsKept) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"\n  \n\u00A0\nSecond try", "Second try"}, {"# Head line", "# Head line"}, {"ab\n- [ ] buy milk", "buy milk"},
      {"::: --- |||\n|||", std::nullopt},         {"12)\nok go", "ok go"},
  };
  for (const auto& [content, expected] : cases) EXPECT_EQ(first_line_title(content), expected) << content;
}

// from_line and from_heading are the source strings stored with automatic titles. Passing one back
// says the current title was generated.
TEST(ResolveTitle, TypedTitlesStayAndAutomaticOnesFollowTheContent) {
  const std::optional<std::string> none;
  const std::optional<std::string> from_line = std::string(kFirstLineSource);
  const std::optional<std::string> from_heading = std::string(kFirstHeadingSource);
  struct Case {
    std::string requested;
    std::string current;
    std::optional<std::string> source;
    std::string content;
    std::string expected;
  };
  // "UNTITLED" or " untitled " in any case counts as no title, but "Untitled!" is typed. In the "#
  // ab" row, the heading "ab" is too short, so the first line "# ab" (4 characters with its "#")
  // is taken instead. The last row gives "Notes" with no source: the trimmed request differs from
  // the stored " Notes ", so it is treated as typed.
  const Case cases[] = {
      {"  Weekly sync  ", "", none, "# Heading\nbody", "Weekly sync"},
      {"\u00A0Caf\u00E9\u3000", "", none, "# Heading", "Caf\u00E9"},
      {"UNTITLED", "", none, "# Project Apollo\nnotes", "Project Apollo | heuristic:first_heading 0.94"},
      {" untitled\u00A0", "", none, "Plain first line", "Plain first line | heuristic:first_line 0.78"},
      {"Untitled!", "", none, "# Heading", "Untitled!"},
      {"", "Old", none, "# ab\nLonger line here", "# ab | heuristic:first_line 0.78"},
      {"", "", none, "- [ ] buy milk", "buy milk | heuristic:first_line 0.78"},
      {"", "", none, "::: --- |||\n::: --- |||", "Untitled"},
      {"", "", none, "", "Untitled"},
      {" \n\t\u3000", "", none, " \n \u00A0\n", "Untitled"},
      // An automatic title sent back unchanged follows the content.
      {"Groceries", "Groceries", from_line, "Hardware store\nnails", "Hardware store | heuristic:first_line 0.78"},
      {"Plan", "Plan", from_heading, "# Roadmap", "Roadmap | heuristic:first_heading 0.94"},
      // A different title, or a title without a source, is the user's.
      {"Shopping", "Groceries", from_line, "Hardware store", "Shopping"},
      {"Groceries", "Groceries", none, "Hardware store", "Groceries"},
      // The stored title is compared untrimmed.
      {" Notes ", " Notes ", from_line, "Other text", "Notes"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(describe(resolve_title(c.requested, c.current, c.source, c.content)), c.expected) << c.requested;
  }
}

TEST(ResolveTitle, AutomaticTitleNeverCutsAMultiByteCharacter) {
  // "Café " plus 70 emoji is 75 characters. The 64 kept are "Café " and 59 emoji, and cutting at
  // the last blank leaves "Café", which is 4 characters and 5 bytes.
  const std::string line = "Caf\u00E9 " + repeat("\U0001F600", 70);
  const ResolvedTitle resolved = resolve_title("", "", std::nullopt, line);
  EXPECT_EQ(resolved.title, "Caf\u00E9");  // the emoji run is cut at 64 characters, then at the last blank
  // 81 characters with no blank: the hard cut keeps U+0000 plus 63 alefs, 64 characters in total,
  // never splitting an alef's two bytes.
  const ResolvedTitle hard_cut = resolve_title("", "", std::nullopt, std::string("\0", 1) + repeat("\u05D0", 80));
  EXPECT_EQ(hard_cut.title, std::string("\0", 1) + repeat("\u05D0", 63));
}

TEST(NormalizeTitle, TrimsAndFallsBackToUntitled) {
  // Trimming covers Unicode spaces and line breaks. When nothing is left, the result is "Untitled"
  // rather than an empty string.
  EXPECT_EQ(normalize_title("  Plan \u00A0"), "Plan");
  EXPECT_EQ(normalize_title(" \u3000\n"), "Untitled");
  EXPECT_EQ(normalize_title(""), "Untitled");
}

// A language name for note_syntax, the note text and the expected title. nullopt means no title is
// found.
struct SyntaxCase {
  std::string language;
  std::string content;
  std::optional<std::string> expected;
};

TEST(FirstHeadingTitle, HeadingsWithoutMarkupInTheirNotesSyntax) {
  const SyntaxCase cases[] = {
      {"Markdown", "#include <stdio.h>\n#todo\n# Real one", "Real one"},
      {"Markdown", "## Closing run ##\n", "Closing run"},
      {"Markdown", "# C# notes #", "C# notes"},
      {"Markdown", "# Use #hashtags", "Use #hashtags"},
      // Underlined headings.
      {"Markdown", "Setext title\n=====\nbody", "Setext title"},
      {"Plain Text", "intro\n\nSub title\n--\n# Later", "Sub title"},
      {"Markdown", "- item\n---\ntext", std::nullopt},  // a rule after a list item
      {"Markdown", "\n---\n===", std::nullopt},
      // Inline markup goes, the text of links and code spans stays.
      {"Markdown", "# [`baseline-browser-mapping`](https://github.com/x/y#readme)", "baseline-browser-mapping"},
      {"Markdown",
       "# @codemirror/autocomplete [![NPM version](https://img.shields.io/npm/v/x.svg)](https://www.npmjs.com/x)",
       "@codemirror/autocomplete"},
      {"Markdown", "# **Bold** _and_ ~~struck~~ `__init__` <sup>1</sup>", "Bold and struck __init__ 1"},
      {"Markdown", "# ![logo](logo.png)\n# Second", "Second"},  // an image alone is no title
      // Fenced code and a leading metadata block are not headings in Markdown notes.
      {"Markdown", "```sh\n# install\n```\n# Usage", "Usage"},
      {"Markdown", "~~~~\n# a\n~~~\n# b\n~~~~\n# Usage", "Usage"},
      {"Plain Text", "```sh\n# install\n```\n# Usage", "install"},
      {"Markdown", "---\ntitle: Front\n---\nDoc\n===", "Doc"},
      // Code notes have no headings.
      {"Python", "# Print the release tuple\nprint(1)", std::nullopt},
      {"Shell", "Title\n=====", std::nullopt},
  };
  for (const SyntaxCase& c : cases) {
    EXPECT_EQ(first_heading_title(c.content, note_syntax(c.language)), c.expected) << c.language << ": " << c.content;
  }
}

TEST(FirstLineTitle, ProseLinesWithoutMarkup) {
  // Lines holding only tags or badges are skipped. Entities are decoded ("&amp;" becomes "&",
  // while "&copy;" leaves nothing). Backslash escapes are removed, but a lone "*" or "~" stays. An
  // underline line on its own is not a title.
  const SyntaxCase cases[] = {
      {"Markdown", "<p align=\"center\">\n  <img src=\"logo.png\" width=\"120\">\n</p>\nA tiny library",
       "A tiny library"},
      {"Markdown", "[![Build](https://ci.example/badge.svg)](https://ci.example)\nFast JSON parser",
       "Fast JSON parser"},
      {"Markdown", "```js\nconst x = 1;\n```\nAfter code", "After code"},
      {"Plain Text", "```js\nconst x = 1;\n```", "const x = 1;"},  // no fences outside Markdown
      {"Markdown", "- [ ] call [Ana](mailto:ana@example.com)", "call Ana"},
      {"Markdown", "Tom &amp; Jerry &copy; caf&#233;", "Tom & Jerry caf\u00E9"},
      {"Markdown", "\\*kept\\* snake_case 2 * 3 ~5 min", "*kept* snake_case 2 * 3 ~5 min"},
      {"Markdown", "Title\n=====", "Title"},
      {"Markdown", "=====\nText", "Text"},
      {"Plain Text", "#todo list", "#todo list"},
      {"Markdown", "`unclosed code", "unclosed code"},
  };
  for (const SyntaxCase& c : cases) {
    EXPECT_EQ(first_line_title(c.content, note_syntax(c.language)), c.expected) << c.language << ": " << c.content;
  }
}

TEST(FirstLineTitle, CodeNotesSkipCommentsAndDirectives) {
  const SyntaxCase cases[] = {
      {"C", "#include <stdio.h>\n\n/* Prints a greeting. */\nint main(void) {", "int main(void) {"},
      {"C", "/*\n * Copyright 2026 Ana\n */\n#pragma once", "Copyright 2026 Ana"},
      {"C", "#include <stdio.h>\n#include <string.h>", "#include <stdio.h>"},  // nothing else is left
      {"Python", "#!/usr/bin/env python3\n# Print the release tuple.\nimport csv\nfrom os import path\nprint(tag)",
       "print(tag)"},
      {"Python", "\"\"\"Release helper.\n\nMore words.\n\"\"\"\nimport sys", "Release helper."},
      {"Python", "'''\nDocstring below its quotes\n'''\nx = 1", "x = 1"},
      {"Python", "## Only a comment here", "Only a comment here"},
      {"JavaScript", "// @ts-check\n'use strict';\nimport x from 'y';\nconst answer = 42;", "const answer = 42;"},
      {"Rust", "//! Crate docs\nuse std::io;\nfn main() {}", "fn main() {}"},
      {"SQL", "-- Monthly totals\nSELECT month, SUM(amount) FROM bills", "SELECT month, SUM(amount) FROM bills"},
      {"Lua", "--[[ Block\ncomment ]]\nlocal x = 1", "local x = 1"},
      {"Clojure", ";; Helpers\n(defn add [a b] (+ a b))", "(defn add [a b] (+ a b))"},
      {"LaTeX", "% preamble\n\\documentclass{article}", "\\documentclass{article}"},
      {"HTML", "<!DOCTYPE html>\n<!-- page\nheader -->\n<html>\n<title>My page</title>", "My page"},
      {"YAML", "# Settings\nname: quillnest", "name: quillnest"},
      {"C++", "// only\n// comments", "only"},
  };
  for (const SyntaxCase& c : cases) {
    EXPECT_EQ(first_line_title(c.content, note_syntax(c.language)), c.expected) << c.language << ": " << c.content;
  }
}

// The same text gives different titles per syntax. Python treats "#" lines as comments and
// "import" as a directive. Markdown reads the first line as a heading.
TEST(ResolveTitle, CodeNotesTakeTheirFirstCodeLine) {
  const std::string content = "# Print the release tuple for the current tag.\nimport csv\nrows = load()";
  EXPECT_EQ(describe(resolve_title("", "", std::nullopt, content, note_syntax("Python"))),
            "rows = load() | heuristic:first_line 0.78");
  EXPECT_EQ(describe(resolve_title("", "", std::nullopt, content, note_syntax("Markdown"))),
            "Print the release tuple for the current tag. | heuristic:first_heading 0.94");
}

}  // namespace
}  // namespace penwick::organization
