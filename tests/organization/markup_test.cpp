/*
 * Checks how note text is cut down to the words that count for organizing notes. blank_markup
 * overwrites link targets, images, addresses, HTML, entities, dates, times and versions with
 * blanks in place. words_text does the same per syntax kind and also blanks fenced code, but only
 * in Markdown. note_syntax picks a kind from an editor mode name, and note_themes ranks theme
 * keys. The tests compare normalize_text of the output, which folds case and collapses blanks, and
 * check that blanking never moves a byte, so offsets in the result match the note.
 */
#include "organization/markup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "organization/titles.h"
#include "organization/topics.h"

namespace penwick::organization {
namespace {

// What the tokenizer would see: the normal form of the blanked text.
std::string words_of(std::string_view blanked) { return normalize_text(blanked); }

// Every byte of `blanked` is the byte of `original` at the same place, or a blank.
void expect_in_place(std::string_view original, std::string_view blanked) {
  // Equal length plus each byte kept or blanked means a position in the blanked text is the same
  // position in the note.
  ASSERT_EQ(blanked.size(), original.size()) << original;
  for (std::size_t i = 0; i < original.size(); ++i) {
    if (blanked[i] != original[i]) {
      EXPECT_EQ(blanked[i], ' ') << original << " at " << i;
    }
  }
}

// Each pair is a line and the words left after blanking. Link text stays while targets and
// reference definitions go, and images and badges go whole. Bare, bracketed and mail addresses and
// schemes go, while file names and package scopes stay, split at punctuation. Tags, comments and
// entities go. Dates, times and dotted versions go, while a lone number, a grouped number or one
// glued to letters stays.
TEST(BlankMarkup, LeavesOnlyTheWordsAPersonWrote) {
  const std::pair<std::string, std::string> cases[] = {
      // Links keep their text; targets, references and definitions go.
      {"[link text](https://x.org/a_(b)) and [ref text][1] [plain]", "link text and ref text plain"},
      {"[1]: https://x.org/y \"Title\"", ""},
      {"   [docs]: ./docs/index.md", ""},
      {"[^1]: A footnote keeps its words", "1 a footnote keeps its words"},
      {"[unclosed link (no target", "unclosed link no target"},
      // Images and badges go whole.
      {"![alt words](img.png) [![npm badge](https://img.shields.io/npm/v/x.svg)](https://npmjs.com/p) after", "after"},
      {"![ref image][logo] text", "text"},
      // Addresses.
      {"See https://example.com/a(b)c, then go", "see then go"},
      {"Visit www.example.com or github.com/foo/bar or npmjs.com.", "visit or or"},
      {"Mail ana@example.com, <bob@example.org> or mailto:c@d.io now", "mail or now"},
      {"<https://autolink.dev/x> ftp://files.example/a.tgz git+ssh://git@host.io/r.git", ""},
      // Not addresses.
      {"Node.js and README.md, e.g. src/main.cpp and @scope/package",
       "node js and readme md e g src main cpp and scope package"},
      // HTML tags, comments and entities.
      {"<p align=\"center\">Hello <b>there</b></p> &amp; &#169; &#x1F600; &nbsp;", "hello there"},
      {"a <!-- hidden --> b < c > d and Vec<String> x<y", "a b c d and vec x y"},
      // Dates, times and versions.
      {"Released 2026-10-19 at 10:30, version 6.20.4 (v1.2.3) on 12/05/2026", "released at version on"},
      {"Built 2026-10-19T10:30:00Z from 3.5 sources", "built from sources"},
      {"In 2026 we sold 1,000 units of 3d prints 12-factor", "in 2026 we sold 1 000 units of 3d prints 12 factor"},
      {"rc1.2 and release-2026-10", "rc1 2 and release"},  // a number glued to letters stays
      {"", ""},
  };
  for (const auto& [line, expected] : cases) {
    const std::string blanked = blank_markup(line);
    EXPECT_EQ(words_of(blanked), expected) << line;
    // Every case is also checked for blanking in place, so no removal may shift later text.
    expect_in_place(line, blanked);
  }
}

// The three-argument blank_markup writes into out and carries an open comment or tag across calls
// in open; every case must end with nothing open.
TEST(BlankMarkup, CarriesAnOpenHtmlCommentOrTagToTheNextLines) {
  // Each case: lines in, the words each line keeps.
  const std::vector<std::vector<std::pair<std::string, std::string>>> cases = {
      {{"before <!-- starts here", "before"}, {"still hidden", ""}, {"ends --> after", "after"}},
      {{"<img width=\"120\" height=\"120\" alt=\"Logo\"", ""},
       {"     src=\"https://x.org/logo.svg\">", ""},
       {"Fast glob", "fast glob"}},
      {{"Intro <a href=\"https://ci.example/x\">", "intro"},
       {"  <img src=\"https://img.example/b.svg\"", ""},
       {"       alt=\"Build Status\" /></a> text", "text"}},
      // A blank line ends a tag left open; a "<" that starts no tag carries nothing.
      {{"<div class=\"x\"", ""}, {"", ""}, {"words again", "words again"}},
      {{"if a <b then", "if a b then"}, {"next line", "next line"}},
  };
  for (const auto& lines : cases) {
    std::string out;
    // Each case starts from nothing open, as a new document would.
    OpenMarkup open = OpenMarkup::kNone;
    for (const auto& [line, expected] : lines) {
      blank_markup(line, out, open);
      EXPECT_EQ(words_of(out), expected) << line;
    }
    EXPECT_EQ(open, OpenMarkup::kNone) << lines.front().first;
  }
}

// words_text gets buffer to write into and returns a view, which must be as long as the content.
// The view is split into lines and each line normalized, giving the words line by line.
std::vector<std::string> words_per_line(std::string_view content, SyntaxKind kind) {
  std::string buffer;
  const std::string_view text = words_text(content, kind, buffer);
  EXPECT_EQ(text.size(), content.size());
  std::vector<std::string> lines;
  LineSplitter splitter(text);
  std::string_view line;
  while (splitter.next(line)) lines.push_back(normalize_text(line));
  return lines;
}

// In Markdown a fence opens on three or more backticks or tildes. Only a longer-or-equal run of
// the same character closes it, so "~~~" inside a "~~~~" fence does not. The fence lines and all
// between give no words. A fence indented four spaces opens nothing, and a backtick in the info
// string makes "``` a ` b" ordinary text. Plain text keeps every word.
TEST(WordsText, FencedCodeGivesNoWordsInMarkdownNotesOnly) {
  const std::string content =
      "intro\n```python\nimport os\n```\nafter\n~~~~\ncode\n~~~\nmore code\n~~~~\n    ```\nindented\n"
      "``` a ` b\nend";
  EXPECT_EQ(words_per_line(content, SyntaxKind::kMarkdown),
            (std::vector<std::string>{"intro", "", "", "", "after", "", "", "", "", "", "", "indented", "a b", "end"}));
  EXPECT_EQ(words_per_line(content, SyntaxKind::kPlainText),
            (std::vector<std::string>{"intro", "python", "import os", "", "after", "", "code", "", "more code", "", "",
                                      "indented", "a b", "end"}));
  // A fence never closed runs to the end; line breaks stay where they were.
  EXPECT_EQ(words_per_line("a\r\n```\r\nb https://x.io\r\nc", SyntaxKind::kMarkdown),
            (std::vector<std::string>{"a", "", "", ""}));
  // Code keeps its words but still loses addresses, and a final CRLF adds no empty line.
  EXPECT_EQ(words_per_line("a\r\nb https://x.io\r\n", SyntaxKind::kCode), (std::vector<std::string>{"a", "b"}));
}

// Mode names are trimmed and matched without regard to case. Markdown gives kMarkdown, and prose
// or unknown modes give kPlainText. Programming and data modes give kCode with their comment
// rules, such as "//" line comments and hash directives for C++ and docstrings for Python.
TEST(NoteSyntax, NamesTheEditorsModes) {
  EXPECT_EQ(note_syntax("Markdown").kind, SyntaxKind::kMarkdown);
  EXPECT_EQ(note_syntax(" markdown ").kind, SyntaxKind::kMarkdown);
  for (const char* prose : {"Plain Text", "", "Textile", "no such mode"}) {
    EXPECT_EQ(note_syntax(prose).kind, SyntaxKind::kPlainText) << prose;
  }
  const NoteSyntax cpp = note_syntax("C++");
  EXPECT_EQ(cpp.kind, SyntaxKind::kCode);
  EXPECT_TRUE(cpp.comments.hash_directives);
  EXPECT_EQ(cpp.comments.line[0], "//");
  EXPECT_TRUE(note_syntax("python").comments.docstrings);
  EXPECT_EQ(note_syntax("JSON").kind, SyntaxKind::kCode);
}

// Keeps only each theme's key, in the order note_themes returns them.
std::vector<std::string> theme_keys(std::string_view title, std::string_view content, SyntaxKind kind) {
  std::vector<std::string> keys;
  for (const Theme& theme : note_themes(title, content, kind)) keys.push_back(theme.key);
  return keys;
}

// In this README the project name and "parser" should rank first and second. No key may draw on
// addresses, badges, the version and date heading, the install command inside the shell fence, or
// the mail domain.
TEST(NoteThemes, AddressesMarkupDatesAndFencedCodeGiveNoThemes) {
  const std::string readme =
      "# lodestar [![npm](https://img.shields.io/npm/v/lodestar.svg)](https://www.npmjs.com/package/lodestar)\n"
      "[![build](https://github.com/lode/star/actions/badge.svg)](https://github.com/lode/star/actions)\n"
      "<p align=\"center\"><img src=\"https://raw.githubusercontent.com/lode/logo.png\"></p>\n"
      "## 6.20.4 (2026-10-19)\n"
      "Parser fixes, see [the parser guide](https://github.com/lode/star/parser.md) and https://npmjs.com.\n"
      "```sh\nnpm install lodestar lodestar lodestar\n```\n"
      "Parser speed doubled; mail maintainers@lodestar.dev.\n";
  const std::vector<std::string> keys = theme_keys("lodestar", readme, SyntaxKind::kMarkdown);
  ASSERT_GE(keys.size(), 2u);
  EXPECT_EQ(keys[0], "lodestar");
  EXPECT_EQ(keys[1], "parser");
  for (const std::string& key : keys) {
    for (const char* address_word :
         {"http", "github", "npm", "shield", "2026", "install", "lodestar lodestar", "dev"}) {
      EXPECT_EQ(key.find(address_word), std::string::npos) << key;
    }
  }
  // Outside Markdown a fence is text like any other.
  const std::vector<std::string> plain = theme_keys("lodestar", readme, SyntaxKind::kPlainText);
  // Outside Markdown the fenced "lodestar lodestar lodestar" counts as text, so a two-word key
  // made of it appears.
  EXPECT_NE(std::find(plain.begin(), plain.end(), "lodestar lodestar"), plain.end()) << testing::PrintToString(plain);
}

// In code notes the keywords and standard names of C, SQL and Python must not appear in any key.
// Identifiers from the title and code still yield themes, in the forms "ring", "customer" and
// "release".
TEST(NoteThemes, CodeNotesTakeNoThemesFromTheirLanguagesWords) {
  const std::string c_code =
      "#include <stdbool.h>\n"
      "static bool ring_full(const struct ring *ring) { return ring->head == ring->tail; }\n"
      "static bool ring_empty(const struct ring *ring) { return ring->count == 0; }\n"
      "static const char *ring_name(void) { return \"ring buffer\"; }\n";
  const std::string sql =
      "CREATE INDEX IF NOT EXISTS customers_email ON customers (lower(email));\n"
      "SELECT email FROM customers WHERE email IS NOT NULL;\n";
  const std::string python =
      "def release_version(tag: str) -> tuple[int, int, int]:\n"
      "    return tuple(int(part) for part in tag.split('.'))\n";
  struct Case {
    std::string title;
    const std::string* content;
    std::vector<std::string> kept;     // among the themes
    std::vector<std::string> dropped;  // never part of a theme of a code note
  };
  const std::vector<Case> cases = {
      {"ring_buffer", &c_code, {"ring"}, {"bool", "return", "const", "char", "static", "include", "struct"}},
      {"customers_index", &sql, {"customer"}, {"create", "index", "not", "exist", "select"}},
      {"release_version", &python, {"release"}, {"def", "str", "tuple", "int", "return"}},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> code = theme_keys(c.title, *c.content, SyntaxKind::kCode);
    for (const std::string& kept : c.kept) {
      EXPECT_NE(std::find(code.begin(), code.end(), kept), code.end()) << c.title << testing::PrintToString(code);
    }
    for (const std::string& key : code) {
      // A key may join several words, so each word of it is checked against the dropped list.
      std::istringstream words(key);
      for (std::string word; words >> word;) {
        EXPECT_EQ(std::find(c.dropped.begin(), c.dropped.end(), word), c.dropped.end()) << c.title << ": " << key;
      }
    }
  }
  // Prose keeps such words: a note about a database index is about the index.
  const std::vector<std::string> prose =
      theme_keys("Index tuning", "The index on customers is slow. Rebuild the index tonight.", SyntaxKind::kMarkdown);
  // "index", dropped as a keyword in the SQL note, stays a theme in Markdown prose.
  EXPECT_NE(std::find(prose.begin(), prose.end(), "index"), prose.end()) << testing::PrintToString(prose);
}

}  // namespace
}  // namespace penwick::organization
