/*
 * Pins down the note-file layer with table-driven gtest cases. The layer turns titles into file
 * names and numbers names that clash within a folder. It also quotes YAML scalars, splits, reads
 * and rewrites front matter blocks, parses timestamps to UTC, renders and reads whole note files,
 * maps editor modes to extensions, and finds ill-formed UTF-8. Most tests feed each case to one
 * function and compare against the expected text, streaming the input on failure so the failing
 * case is named. Several tests chain a writer into its reader (yaml_scalar into
 * split_front_matter, render_note_file into read_note_file, rewrite_front_matter into
 * split_front_matter), so each side checks the other. kForeignFiles is shared by the reading and
 * rewriting tests.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/unicode.h"
#include "note_files/file_names.h"
#include "note_files/front_matter.h"
#include "note_files/note_file.h"
#include "note_files/syntax_files.h"

namespace penwick::note_files {
namespace {

// Each case pairs a title with the stem safe_name must return. Path separators, reserved
// punctuation, control bytes and ill-formed bytes become underscores. Surrounding blanks and
// trailing dots go, and a leading dot becomes an underscore. A title left empty takes the
// fallback. The Windows reserved device names, in any case and even with an extension or a
// superscript digit, gain a leading underscore, while longer words such as "console" or "com10"
// stay as they are.
TEST(SafeName, KeepsWhatEveryFileSystemAcceptsAndNothingElse) {
  struct Case {
    std::string title;
    std::string name;
  };
  // The two near-empty cases differ: ".." is all trailing dots and empties to the fallback, while
  // "///" maps each slash to an underscore and keeps three characters.
  const Case cases[] = {
      {"Budget plan", "Budget plan"},
      {"Réunion — 日本語 📝", "Réunion — 日本語 📝"},
      {"2024/2025 budget", "2024_2025 budget"},
      {R"(a\b:c*d?e"f<g>h|i)", "a_b_c_d_e_f_g_h_i"},
      {"tab\there\nnew\x7F"
       "del",
       "tab_here_new_del"},
      {"c1\xC2\x85"
       "control",
       "c1_control"},
      {"  padded  ", "padded"},
      {"Wait...", "Wait"},
      {"trailing . . ", "trailing"},
      {".env notes", "_env notes"},
      {"..", "Untitled"},
      {"", "Untitled"},
      {"///", "___"},
      {"CON", "_CON"},
      {"nul", "_nul"},
      {"com1", "_com1"},
      {"LPT9.backup", "_LPT9.backup"},
      {"COM\xC2\xB2", "_COM\xC2\xB2"},
      {"console", "console"},
      {"com10", "com10"},
      {"bad \xFF byte", "bad _ byte"},
  };
  // The fallback is passed explicitly, so "Untitled" in the table is only what the caller chose.
  for (const Case& c : cases) EXPECT_EQ(safe_name(c.title, "Untitled"), c.name) << c.title;
}

// One hundred two-byte characters make a 200-byte title, well over kMaxStemBytes, so safe_name has
// to cut it.
TEST(SafeName, CutsLongNamesAtACharacterBoundary) {
  std::string title;
  for (int i = 0; i < 100; ++i) title += "é";  // 200 bytes
  const std::string name = safe_name(title, "Untitled");
  // With two-byte characters, a cut at the limit either fits exactly or drops one byte so it does
  // not split a character, hence the one-byte window.
  EXPECT_LE(name.size(), kMaxStemBytes);
  EXPECT_GE(name.size(), kMaxStemBytes - 1);
  // The cut must never leave half a character behind.
  EXPECT_EQ(first_invalid_utf8(name), std::string::npos);
  // The 121-byte title ends in " b". Cutting at the limit leaves a trailing blank, and that blank
  // is trimmed after the cut, so the result is the 119 letters alone.
  EXPECT_EQ(safe_name(std::string(119, 'a') + " b", "Untitled"), std::string(119, 'a'));  // no blank at the end
}

// claim compares names with ASCII case folded and adds " (n)" before the extension, keeping the
// caller's own spelling. "plan.md" clashes with "Plan.md" and gets (2). "Plan.py" differs by
// extension and is free. "Plan (2).md" clashes with "plan (2).md" and becomes "Plan (2) (2).md".
// "PLAN" then finds (2) taken and gets (3). An empty extension adds no dot.
TEST(FolderNames, NumbersNamesTakenIgnoringAsciiCase) {
  FolderNames names;
  const std::vector<std::string> given = {
      names.claim("Plan", "md"), names.claim("plan", "md"),  names.claim("Plan", "py"),  names.claim("Plan (2)", "md"),
      names.claim("PLAN", "md"), names.claim("General", ""), names.claim("general", ""),
  };
  EXPECT_EQ(given, (std::vector<std::string>{"Plan.md", "plan (2).md", "Plan.py", "Plan (2) (2).md", "PLAN (3).md",
                                             "General", "general (2)"}));
}

TEST(FolderNames, StaysFastForThousandsOfEqualTitles) {
  FolderNames names;
  std::string last;
  // The first claim has no suffix and claim n gets "(n)", so the 20000th is "Untitled (20000).md".
  for (int i = 0; i < 20000; ++i) last = names.claim("Untitled", "md");
  EXPECT_EQ(last, "Untitled (20000).md");
}

TEST(YamlScalar, WritesPlainOnlyWhatEveryReaderReadsBackAsThatText) {
  struct Case {
    std::string text;
    std::string yaml;
  };
  const Case cases[] = {
      {"Markdown", "Markdown"},
      {"Plain Text", "Plain Text"},
      {"C++", "C++"},
      {"Closure Stylesheets (GSS)", "Closure Stylesheets (GSS)"},
      {"2026-03-01T09:05:00Z", "2026-03-01T09:05:00Z"},
      {"0190abcd-0000-7000-8000-000000000001", "0190abcd-0000-7000-8000-000000000001"},
      {"C#", R"("C#")"},
      {"yes", R"("yes")"},
      {"Off", R"("Off")"},
      {"null", R"("null")"},
      {"2024", R"("2024")"},
      {"", R"("")"},
      {"Budget: Q3", R"("Budget: Q3")"},
      {"- item", R"("- item")"},
      {"trailing ", R"("trailing ")"},
      {"Été", R"("Été")"},
      {R"(say "hi" \ bye)", R"("say \"hi\" \\ bye")"},
      {"line\nbreak\ttab", R"("line\nbreak\ttab")"},
      {"bell\x07 del\x7F nel\xC2\x85 ls\xE2\x80\xA8 bom\xEF\xBB\xBF",
       R"("bell\x07 del\x7F nel\x85 ls\u2028 bom\uFEFF")"},
  };
  for (const Case& c : cases) EXPECT_EQ(yaml_scalar(c.text), c.yaml) << c.text;
}

// Every scalar reads back as written, through a whole block.
TEST(FrontMatter, ReadsBackEveryScalarItWrites) {
  // These texts are chosen to trip a reader: flow and indicator characters, anchors, aliases,
  // tags, block scalar markers, comment and document markers, mixed line breaks, control bytes,
  // special Unicode characters, and all-blank and empty text.
  const std::vector<std::string> texts = {
      "Plan",
      "Budget: Q3 # not a comment",
      "'quoted'",
      "\"dq\"",
      "\\",
      "a\nb\r\nc",
      "\t\x01\x1F\x7F",
      "\xC2\x85\xE2\x80\xA8\xE2\x80\xA9\xEF\xBB\xBF\xEF\xBF\xBE",
      "日本語 📝",
      "---",
      "...",
      "# heading",
      "[x, y]",
      "{a: b}",
      "&anchor",
      "*alias",
      "!tag",
      "|",
      ">",
      "@at",
      "`tick`",
      "   ",
      "",
  };
  for (const std::string& text : texts) {
    // Each text goes in once as a mapping value and twice inside a flow list, so the quoting must
    // hold in both places; an unquoted "[x, y]" or a "," would break the list.
    const std::string block = "---\nvalue: " + yaml_scalar(text) + "\nlist: [" + yaml_scalar(text) + ", " +
                              yaml_scalar(text) + "]\n---\nbody";
    const FrontMatter read = split_front_matter(block);
    ASSERT_EQ(read.status, FrontMatter::Status::read) << block;
    ASSERT_EQ(read.entries.size(), 2u);
    // Entries keep block order, so index 0 is "value" and index 1 is "list".
    EXPECT_EQ(read.entries[0].scalar, text);
    EXPECT_EQ(read.entries[1].items, (std::vector<std::string>{text, text}));
    EXPECT_EQ(read.body, "body");
  }
}

// Flattens a parse into one comparable line: the status word, then each entry as key=value with
// scalars in single quotes, lists as items each followed by ";", and other shapes as "?", then " |
// " and the body. Nothing inside is escaped, so the form serves only to read the test tables.
std::string describe(const FrontMatter& block) {
  std::string out;
  switch (block.status) {
    case FrontMatter::Status::absent:
      out = "absent";
      break;
    case FrontMatter::Status::read:
      out = "read";
      break;
    case FrontMatter::Status::unreadable:
      out = "unreadable";
      break;
  }
  for (const FrontMatterEntry& entry : block.entries) {
    out += " " + entry.key + "=";
    if (entry.shape == FrontMatterEntry::Shape::scalar) out += "'" + entry.scalar + "'";
    if (entry.shape == FrontMatterEntry::Shape::other) out += "?";
    if (entry.shape == FrontMatterEntry::Shape::list) {
      out += "[";
      for (const auto& item : entry.items) out += item + ";";
      out += "]";
    }
  }
  return out + " | " + std::string(block.body);
}

// A block counts only when the first line is exactly "---" and a closing "---" or "..." line
// follows; a trailing blank after the opener, or no closer, leaves it absent. Comments, blank
// lines and the indentation of a whole block are ignored, and an empty value reads as an empty
// scalar. Nested maps, flow maps, nested flows, block texts with "|", non-string tags and aliases
// read as other. A second block after the first stays in the body.
TEST(FrontMatter, SplitsTheBlocksFilesCarry) {
  struct Case {
    std::string text;
    std::string read;
  };
  const Case cases[] = {
      {"no block", "absent | no block"},
      {"---", "absent | ---"},
      {"---\ntitle: x\n", "absent | ---\ntitle: x\n"},  // never closed
      {"--- \ntitle: x\n---\nb", "absent | --- \ntitle: x\n---\nb"},
      {"---\n---\n", "read | "},
      {"---\ntitle: x\n---", "read title='x' | "},
      {"---\r\ntitle: x\r\n...\r\nbody\r\n", "read title='x' | body\r\n"},
      {"---\ntitle: x # note\nempty:\n\n# comment\n---\nb", "read title='x' empty='' | b"},
      {"---\ntags:\n- a\n- 'b c'\n---\n", "read tags=[a;b c;] | "},
      {"---\ntags:\n- a\n  - 'b c'\n---\n", "read tags=[a - 'b c';] | "},  // a continued plain item
      {"---\ntags: []\n---\n", "read tags=[] | "},
      {"---\nlayout: post\nextra:\n  nested: map\ntext: |\n  block\n---\nb",
       "read layout='post' extra=? text='block\n' | b"},
      {"---\nflow: [a, [b]]\nmap: {a: 1}\n---\n", "read flow=? map=? | "},
      // What other editors write: block texts, dates, lists over lines,
      // quoted keys, comments everywhere, typed values and anchors.
      {"---\nsummary: >-\n  folded\n  lines\n\n  kept\nkeep: |+\n  a\n\n---\n",
       "read summary='folded lines\nkept' keep='a\n\n' | "},
      {"---\ndate: 2024-01-05 # shown as written\npublished: true\n---\n",
       "read date='2024-01-05' published='true' | "},
      {"---\ntags: [one,\n  \"two\", 'thr''ee']\n'my key': \"x\\ty\"\n---\n",
       "read tags=[one;two;thr'ee;] my key='x\ty' | "},
      {"---\nn: !!str 12\nm: !!int 12\nbase: &b v\nref: *b\nlist: [*b]\n---\n",
       "read n='12' m=? base='v' ref=? list=? | "},
      {"---\n  indented: first\n  second: 2\n---\nb", "read indented='first' second='2' | b"},
      {"---\n# only a comment\n\n---\nb", "read | b"},
      {"---\ntitle: x\n---\n---\nnot: front\n---\n", "read title='x' | ---\nnot: front\n---\n"},
      // Not YAML front matter: the whole text stays.
      {"---\n: : :\n---\nb", "unreadable | ---\n: : :\n---\nb"},
      {"---\njust words\n---\nb", "unreadable | ---\njust words\n---\nb"},
      {"---\na: 1\na: 2\n---\nb", "unreadable | ---\na: 1\na: 2\n---\nb"},
      {"---\nt: \"open\n---\nb", "unreadable | ---\nt: \"open\n---\nb"},
      {"---\nt: \"bad \\q escape\"\n---\nb", "unreadable | ---\nt: \"bad \\q escape\"\n---\nb"},
      {"---\nt: \"\\uD800\"\n---\nb", "unreadable | ---\nt: \"\\uD800\"\n---\nb"},
      {"---\nt: 'x' y\n---\nb", "unreadable | ---\nt: 'x' y\n---\nb"},
      {"---\nt: a: b\n---\nb", "unreadable | ---\nt: a: b\n---\nb"},
  };
  // Expectations are written in describe's form, so a mismatch shows status, entries and body
  // together.
  for (const Case& c : cases) EXPECT_EQ(describe(split_front_matter(c.text)), c.read) << c.text;
}

TEST(FrontMatter, RefusesWhatItCannotReadWithOneReason) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"---\na: 1\na: 2\n---\nb", "Front matter gives the key \"a\" twice (line 3)."},
      {"---\nmeta:\n  x: 1\n  x: 2\n---\nb", "Front matter gives the key \"x\" twice (line 4)."},
      {"---\nlist:\n\t- a\n---\nb", "Front matter uses a tab at line 3; YAML indents with spaces."},
      {"---\nok: 1\nt: caf\xE9\n---\nb", "Front matter is not UTF-8 text (line 3)."},
      {"---\nt: \"open\n---\nb",
       "Front matter is not valid YAML: found unexpected end of stream while scanning a quoted scalar (line 3, "
       "column 1)."},
      {"---\nt: \"bad \\q escape\"\n---\nb",
       "Front matter is not valid YAML: found unknown escape character while parsing a quoted scalar (line 2, "
       "column 9)."},
      {"---\nt: 'x' y\n---\nb",
       "Front matter is not valid YAML: did not find expected key while parsing a block mapping (line 2, column 8)."},
      {"---\nt: a: b\n---\nb",
       "Front matter is not valid YAML: mapping values are not allowed in this context (line 2, column 5)."},
      {"---\nok: 1\nt: \x01\n---\nb",
       "Front matter is not valid YAML: control characters are not allowed (line 3, column 4)."},
      {"---\nref: *nowhere\n---\nb", "Front matter refers to an anchor it does not set (*nowhere, line 2)."},
      {"---\ndeep: " + std::string(100, '[') + std::string(100, ']') + "\n---\nb",
       "Front matter nests deeper than 64 levels (line 2)."},
      {"---\njust words\n---\nb", "Front matter is not a list of keys and values."},
      {"---\n- a\n- b\n---\nb", "Front matter is not a list of keys and values."},
      {"---\n[a]: b\n---\nb", "Front matter has a key that is not plain text (line 2)."},
      {"---\n\"\": b\n---\nb", "Front matter has a key without a name (line 2)."},
      {"---\ntitle: x\n--- y\n---\nb", "Front matter holds more than one YAML document (line 3)."},
  };
  for (const Case& c : cases) {
    const FrontMatter read = split_front_matter(c.text);
    EXPECT_EQ(read.status, FrontMatter::Status::unreadable) << c.text;
    EXPECT_EQ(read.error, c.error) << c.text;
    // Entries stay empty even when keys before the fault read fine, as with "ok: 1".
    EXPECT_TRUE(read.entries.empty());
    EXPECT_EQ(read.body, c.text);  // nothing of an unreadable block is lost
  }
}

// Aliases are never expanded: a block that would grow to 10^30 texts reads
// in one pass over its own bytes, its aliased values as not read.
TEST(FrontMatter, ReadsAnAliasBombWithoutExpandingIt) {
  // Level 0 is a list of ten plain texts. Each later level n is a list of ten aliases to level
  // n-1, so the expanded size grows tenfold per level.
  std::string text = "---\nl0: &a0 [lol, lol, lol, lol, lol, lol, lol, lol, lol, lol]\n";
  for (int level = 1; level <= 30; ++level) {
    const std::string previous = "*a" + std::to_string(level - 1);
    text += "l" + std::to_string(level) + ": &a" + std::to_string(level) + " [";
    for (int i = 0; i < 10; ++i) text += (i > 0 ? ", " : "") + previous;
    text += "]\n";
  }
  text += "title: Bomb\n---\nbody";
  const FrontMatter read = split_front_matter(text);
  ASSERT_EQ(read.status, FrontMatter::Status::read) << read.error;
  // The levels l0 to l30 make 31 entries, and title makes the 32nd.
  ASSERT_EQ(read.entries.size(), 32u);
  EXPECT_EQ(read.entries[0].items.size(), 10u);
  // A list of aliases reads as other rather than as expanded items; only l0, whose items are
  // plain, keeps its items.
  EXPECT_EQ(read.entries[30].shape, FrontMatterEntry::Shape::other);
  EXPECT_EQ(read.entries[31].scalar, "Bomb");
}

// items_of turns an entry into a list of texts. A list gives its items trimmed, with empty ones
// dropped. A scalar is split at any character in separators, with empty pieces dropped. A map or
// an empty value gives nothing. Passing "," alone keeps names with inner blanks, such as "Ann
// Smith".
TEST(FrontMatter, ItemsOfTakesListsAndSeparatedTexts) {
  struct Case {
    std::string block;
    std::string separators;
    std::vector<std::string> items;
  };
  const Case cases[] = {
      {"v: [a, ' b ', '']", ", ", {"a", "b"}},
      {"v:\n  - machine learning\n  - ai", ", ", {"machine learning", "ai"}},
      {"v: travel, food  drink", ", ", {"travel", "food", "drink"}},
      {"v: Ann Smith, A. S.", ",", {"Ann Smith", "A. S."}},
      {"v:", ", ", {}},
      {"v: {a: b}", ", ", {}},
  };
  for (const Case& c : cases) {
    const FrontMatter read = split_front_matter("---\n" + c.block + "\n---\n");
    ASSERT_EQ(read.entries.size(), 1u) << c.block;
    EXPECT_EQ(items_of(read.entries[0], c.separators), c.items) << c.block;
  }
}

// Builds FrontMatterChange values from test pairs, mapping the value "-" to nullopt, which
// rewrite_front_matter treats as removing the key.
std::vector<FrontMatterChange> changes_of(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::vector<FrontMatterChange> changes;
  for (const auto& [key, value] : pairs) {
    changes.push_back({key, value == "-" ? std::nullopt : std::optional<std::string>(value)});
  }
  return changes;
}

// rewrite_front_matter edits only the keys given. A new value replaces the whole old value, even a
// multi-line one, and keeps a comment after a one-line value. A removed key loses its lines. A new
// key goes after the last entry, before trailing comments, in the block's indent and line ending.
// The last change to a key wins, and a leading byte-order mark is kept. Text without a block gains
// one only when a change adds a key. Flow maps, explicit "?" keys, blocks that do not parse and
// values that would not parse fail.
TEST(FrontMatter, RewriteChangesOnlyTheKeysGiven) {
  struct Case {
    std::string text;
    std::vector<std::pair<std::string, std::string>> changes;  // "-" removes
    std::string rewritten;
  };
  const Case cases[] = {
      {"---\ntitle: Old # kept comment\nlayout:  post\nupdated: 2020-01-01\nnote: |\n  two\n  lines\n\n"
       "tags:\n  - a # first\n  - b\n# trailing comment\n---\nbody",
       {{"title", "New"}, {"updated", "-"}, {"tags", "[x, y]"}, {"id", "abc"}},
       "---\ntitle: New # kept comment\nlayout:  post\nnote: |\n  two\n  lines\n\ntags: [x, y]\n# trailing "
       "comment\nid: abc\n---\nbody"},
      {"plain text", {{"id", "abc"}, {"title", "-"}}, "---\nid: abc\n---\nplain text"},
      {"plain text", {{"title", "-"}}, "plain text"},
      {"---\n---\nx", {{"id", "abc"}}, "---\nid: abc\n---\nx"},
      {"---\r\ntitle: x\r\nz: 1\r\n...\r\nbody\r\n",
       {{"id", "abc"}, {"z", "-"}},
       "---\r\ntitle: x\r\nid: abc\r\n...\r\nbody\r\n"},
      {"---\n  title: x\n  z: [1,\n    2]\n---\n",
       {{"id", "abc"}, {"z", "[]"}},
       "---\n  title: x\n  z: []\n  id: abc\n---\n"},
      {"\xEF\xBB\xBF---\ntitle: x\n---\n", {{"title", "y"}}, "\xEF\xBB\xBF---\ntitle: y\n---\n"},
      {"---\n'title': x\nid: old\n---\n", {{"id", "a"}, {"id", "b"}}, "---\n'title': x\nid: b\n---\n"},
      {"---\n{title: x, id: old}\n---\n", {{"id", "new"}}, ""},
      {"---\n? title\n: x\n---\n", {{"title", "y"}}, ""},
      {"---\n?\n  title\n: x\n---\n", {{"title", "y"}}, ""},
      {"---\ntitle: [open\n---\n", {{"title", "y"}}, ""},
      {"---\ntitle: x\n---\n", {{"title", "[open"}}, ""},
  };
  for (const Case& c : cases) {
    const Result<std::string> rewritten = rewrite_front_matter(c.text, changes_of(c.changes));
    // A failed rewrite maps to "", so the cases expecting "" are exactly those that must fail.
    EXPECT_EQ(rewritten ? *rewritten : "", c.rewritten) << c.text;
    if (!rewritten) {
      // Every failure message must begin with "Front matter" or "The front matter".
      EXPECT_TRUE(rewritten.error().starts_with("Front matter") || rewritten.error().starts_with("The front matter"))
          << rewritten.error();
    }
  }
  // A "?" on a line of its own, its key on the next: read, but not rewritable.
  const FrontMatter explicit_key = split_front_matter("---\n?\n  title\n: x\n---\n");
  EXPECT_EQ(explicit_key.status, FrontMatter::Status::read);
  EXPECT_FALSE(explicit_key.rewritable);
  // The third argument replaces the body while keeping the block.
  const Result<std::string> with_body = rewrite_front_matter("---\ntitle: x\n---\nold body", {}, "new body");
  EXPECT_EQ(with_body ? *with_body : "", "---\ntitle: x\n---\nnew body");
  // When the closing marker ends the text, a line break is added before the new body.
  const Result<std::string> after_last_line = rewrite_front_matter("---\n---", {}, "new body");
  EXPECT_EQ(after_last_line ? *after_last_line : "", "---\n---\nnew body");
}

// parse_timestamp returns a UTC text of the form YYYY-MM-DDTHH:MM:SSZ, or nothing. A date alone
// means midnight, and missing seconds mean zero. A lowercase t or z is accepted and fractions are
// dropped. A numeric offset, with or without a colon, is subtracted across day and leap-day
// boundaries: 01:30 at +02:00 on March 1 gives 23:30 on February 28. A leap second clamps to :59.
// Impossible dates and times, named zones and free text are refused.
TEST(Timestamps, BecomeStoreTimestampsInUtc) {
  struct Case {
    std::string text;
    std::string stamp;  // empty: refused
  };
  const Case cases[] = {
      {"2026-03-01T09:05:00Z", "2026-03-01T09:05:00Z"},
      {"2026-03-01", "2026-03-01T00:00:00Z"},
      {"2026-03-01 09:05", "2026-03-01T09:05:00Z"},
      {"2026-03-01t09:05:07.123456z", "2026-03-01T09:05:07Z"},
      {"2026-03-01T01:30:00+02:00", "2026-02-28T23:30:00Z"},
      {"2024-02-29T23:00:00-0130", "2024-03-01T00:30:00Z"},
      {"2025-12-31 23:59:60 Z", "2025-12-31T23:59:59Z"},
      {"2025-02-29", ""},
      {"2026-13-01", ""},
      {"2026-03-01T24:00:00Z", ""},
      {"2026-03-01T09:05:00 CET", ""},
      {"March 1st", ""},
      {"", ""},
  };
  // value_or("") turns a refusal into the empty stamp the table uses for "refused".
  for (const Case& c : cases) EXPECT_EQ(parse_timestamp(c.text).value_or(""), c.stamp) << c.text;
}

// The header's fields are, in order: title, created, updated, collection, tags, language, id and
// an empty last field.
TEST(NoteFile, ReadsBackWhatItWrites) {
  NoteFileHeader header{"Réunion: \"Q3\"",
                        "2026-03-01T09:05:00Z",
                        "2026-03-02T10:00:00Z",
                        "Budget planning",
                        {"budget", "2024", "c#"},
                        "C++",
                        "0190abcd-0000-7000-8000-000000000001",
                        ""};
  // The body opens with its own "---" block, holds the byte-order-mark bytes and a CRLF, and has
  // no final newline, yet it must come back byte for byte.
  const std::string body = "---\nnot: front matter\n---\n\xEF\xBB\xBFline\r\nno newline at the end";
  const std::string file = render_note_file(header, body);
  // Everything up to the body's own block is the rendered header, pinned exactly. Keys are written
  // in field order, the empty last field gives no line, and tags go as a flow list with "2024" and
  // "c#" quoted.
  EXPECT_EQ(file.substr(0, file.find("---\nnot")),
            "---\ntitle: \"Réunion: \\\"Q3\\\"\"\ncreated: 2026-03-01T09:05:00Z\nupdated: 2026-03-02T10:00:00Z\n"
            "collection: Budget planning\ntags: [budget, \"2024\", \"c#\"]\nlanguage: C++\n"
            "id: 0190abcd-0000-7000-8000-000000000001\n---\n");
  const NoteFileContents read = read_note_file(file);
  EXPECT_EQ(read.front_matter, FrontMatter::Status::read);
  EXPECT_EQ(read.title, header.title);
  EXPECT_EQ(read.created, header.created);
  EXPECT_EQ(read.updated, header.updated);
  EXPECT_EQ(read.language, header.language);
  EXPECT_EQ(read.id, header.id);
  EXPECT_EQ(read.body, body);
}

// A foreign post with keys such as "layout" keeps its whole block in the body, yet title and date
// still fill title and created.
TEST(NoteFile, KeepsABlockItCannotStoreInTheBody) {
  const std::string foreign = "---\ntitle: Post\ndate: 2024-01-05\nlayout: post\n---\nText";
  const std::string with_mark = "\xEF\xBB\xBF" + foreign;
  const NoteFileContents post = read_note_file(with_mark);
  EXPECT_EQ(post.title, "Post");
  // The "date" key fills created, and a date alone reads as midnight UTC.
  EXPECT_EQ(post.created, "2024-01-05T00:00:00Z");
  // The leading mark is dropped, but the block stays in the body.
  EXPECT_EQ(post.body, foreign);

  const std::string unreadable = "---\ntitle: [unclosed\n: x\n---\nText";
  const NoteFileContents broken = read_note_file(unreadable);
  // An unreadable block fills no field and stays whole in the body.
  EXPECT_EQ(broken.front_matter, FrontMatter::Status::unreadable);
  EXPECT_FALSE(broken.title);
  EXPECT_EQ(broken.body, unreadable);

  // Here every key is one the reader owns but every value is unusable: the fields stay unset, yet
  // the block is taken out of the body.
  const NoteFileContents odd = read_note_file("---\nid: NOT-AN-ID\ncreated: soon\ntitle: [a]\n---\nx");
  EXPECT_FALSE(odd.id);
  EXPECT_FALSE(odd.created);
  EXPECT_FALSE(odd.title);
  EXPECT_EQ(odd.body, "x");
}

// Files as other Markdown editors and site generators write them.
const std::string kForeignFiles[] = {
    // A vault note: aliases and a nested tag list.
    "---\naliases: [Weekly review, WR]\ntags:\n  - work\n  - planning/weekly\ncreated: 2024-03-01T10:15\n"
    "cssclasses:\n  - wide\n---\n# Review\n",
    // A blog post with a zone in its date and words for tags.
    "---\nlayout: post\ntitle: \"Hello: world\"\ndate: 2023-12-24 18:00:00 +0100\ncategories: notes misc\n"
    "tags: travel, food\ndraft: false\n---\nText\n",
    // A paper's notes: block texts and a list of maps.
    "---\ntitle: Reading notes\nabstract: |\n  Two lines\n  of abstract.\n\nkeywords: [a, b]\nauthor:\n"
    "  - name: Ann\n    affiliation: \"X, Inc.\"\nid: 20240301101500 # the writer's own id\n---\nbody\n",
    // Hash tags in one quoted text, an alias as one text, CRLF lines.
    "---\r\ntags: '#idea #todo'\r\naliases: Ann Smith\r\n# a comment line\r\n---\r\nx\r\n",
};

// Each expected line gives title, created, tags, aliases and whether the body is the whole file,
// with "-" for an unset field. All four files keep the whole file as body. Titles come only from a
// "title" key. created comes from "created" or "date", with the zone applied, so +0100 at 18:00
// gives 17:00Z. Tags come from lists or separated texts, with "#" stripped. The paper, which has
// no date, gets no created.
TEST(NoteFile, ReadsFilesOfOtherEditors) {
  const std::string expected[] = {
      "title=- created=2024-03-01T10:15:00Z tags=work,planning/weekly aliases=Weekly review,WR body=whole",
      "title=Hello: world created=2023-12-24T17:00:00Z tags=travel,food aliases= body=whole",
      "title=Reading notes created=- tags= aliases= body=whole",
      "title=- created=- tags=idea,todo aliases=Ann Smith body=whole",
  };
  // Joins with commas and no spaces, so an empty list prints as nothing after "=".
  auto join = [](const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& item : items) out += (out.empty() ? "" : ",") + item;
    return out;
  };
  for (std::size_t i = 0; i < std::size(kForeignFiles); ++i) {
    const std::string& file = kForeignFiles[i];
    const NoteFileContents read = read_note_file(file);
    EXPECT_EQ(read.front_matter, FrontMatter::Status::read) << read.front_matter_error;
    const std::string seen = "title=" + read.title.value_or("-") + " created=" + read.created.value_or("-") +
                             " tags=" + join(read.tags) + " aliases=" + join(read.aliases) +
                             " body=" + (read.body == file ? "whole" : std::string(read.body));
    EXPECT_EQ(seen, expected[i]) << file;
  }

  // Tags beside a note id are an export's; without one they are the writer's own.
  const NoteFileContents exported =
      read_note_file("---\ntitle: T\ntags: [a]\nid: 0190abcd-0000-7000-8000-000000000001\n---\nbody");
  EXPECT_EQ(exported.body, "body");
  EXPECT_EQ(exported.tags, std::vector<std::string>{"a"});
  const std::string tagged = "---\ntitle: T\ntags: [a]\n---\nbody";
  EXPECT_EQ(read_note_file(tagged).body, tagged);

  const NoteFileContents broken = read_note_file("---\na: 1\na: 2\n---\nb");
  // front_matter_error carries split_front_matter's message for an unreadable block.
  EXPECT_EQ(broken.front_matter_error, "Front matter gives the key \"a\" twice (line 3).");
}

// Whatever the app sets, every key it does not own comes back byte for
// byte, in its place, and the keys it set read back as set.
TEST(FrontMatter, RewriteKeepsEveryOtherKeyOfForeignFiles) {
  // These are the changes the app makes on save. Values go through yaml_scalar and yaml_flow_list,
  // so the title with a colon and quotes is quoted and the tag "2024" reads back as text.
  const std::vector<FrontMatterChange> changes = {
      {"title", yaml_scalar("Renamed: \"really\"")},
      {"updated", yaml_scalar("2026-03-02T10:00:00Z")},
      {"tags", yaml_flow_list({"plan", "2024"})},
      {"id", yaml_scalar("0190abcd-0000-7000-8000-000000000001")},
  };
  for (const std::string& file : kForeignFiles) {
    const FrontMatter before = split_front_matter(file);
    const Result<std::string> rewritten = rewrite_front_matter(file, changes, "new body\n");
    ASSERT_TRUE(rewritten) << rewritten.error();
    const FrontMatter after = split_front_matter(*rewritten);
    ASSERT_EQ(after.status, FrontMatter::Status::read) << *rewritten;
    EXPECT_EQ(after.body, "new body\n");
    std::vector<std::string_view> kept_before;
    std::vector<std::string_view> kept_after;
    for (const FrontMatterEntry& entry : before.entries) {
      if (entry.key != "title" && entry.key != "updated" && entry.key != "tags" && entry.key != "id") {
        // source is an entry's own text in the block. Comparing the sources of untouched keys
        // before and after shows each came back byte for byte and in its place.
        kept_before.push_back(entry.source);
      }
    }
    for (const FrontMatterEntry& entry : after.entries) {
      if (entry.key == "title") {
        EXPECT_EQ(entry.scalar, "Renamed: \"really\"");
      } else if (entry.key == "updated" || entry.key == "id") {
        // Plain values have no quoting to undo, so "updated" and "id" must read "key: value"
        // exactly; the third file's replaced id shows that source leaves out a trailing comment.
        EXPECT_EQ(entry.source, entry.key + ": " + (entry.key == "id" ? changes[3] : changes[1]).value.value());
      } else if (entry.key == "tags") {
        EXPECT_EQ(entry.items, (std::vector<std::string>{"plan", "2024"}));
      } else {
        kept_after.push_back(entry.source);
      }
    }
    EXPECT_EQ(kept_after, kept_before) << *rewritten;
    // Comments stay, also those after a value the app replaced.
    std::size_t line = 0;
    // Walks the original block line by line. Each comment, whether a whole line starting with "#"
    // or the text from " # " on, must still be somewhere in the rewritten file.
    while (line < before.block.size()) {
      // find returns npos on the last line, and min clamps it to the block's end so the substring
      // stays in range.
      const std::size_t next = std::min(before.block.find('\n', line), before.block.size());
      const std::string_view text = before.block.substr(line, next - line);
      const std::size_t comment = text.starts_with('#') ? 0 : text.find(" # ");
      if (comment != std::string_view::npos) {
        EXPECT_NE(rewritten->find(text.substr(comment)), std::string::npos) << text;
      }
      line = next + 1;
    }
  }
}

// extension_for_language maps mode names to extensions without regard to case, and unknown or
// extension-less modes such as "Klingon" or "Dockerfile" give "txt". The reverse,
// language_for_extension, also takes some whole file names such as "BUILD". It picks one mode per
// extension, so "sql" gives "SQL" though "PostgreSQL" writes sql. Unknown or empty extensions give
// nothing.
TEST(SyntaxFiles, GivesEachModeItsFilesExtensionAndBack) {
  struct Case {
    std::string language;
    std::string extension;
  };
  const Case cases[] = {
      {"Plain Text", "txt"}, {"Markdown", "md"}, {"Python", "py"},   {"PostgreSQL", "sql"},
      {"LaTeX", "tex"},      {"C++", "cpp"},     {"markdown", "md"}, {"Dockerfile", "txt"},
      {"Klingon", "txt"},    {"", "txt"},        {"Xù", "xu"},       {"TypeScript", "ts"},
  };
  for (const Case& c : cases) EXPECT_EQ(extension_for_language(c.language), c.extension) << c.language;

  struct Back {
    std::string extension;
    std::string language;  // empty: no mode
  };
  const Back back[] = {
      {"md", "Markdown"}, {"MARKDOWN", "Markdown"}, {"txt", "Plain Text"}, {"py", "Python"}, {"BUILD", "Python"},
      {"h", "C"},         {"m", "Mathematica"},     {"sql", "SQL"},        {"png", ""},      {"", ""},
  };
  for (const Back& b : back) EXPECT_EQ(language_for_extension(b.extension).value_or(""), b.language) << b.extension;
}

// first_invalid_utf8 returns the byte offset where the first ill-formed sequence starts, or npos.
// For overlong, surrogate, out-of-range and cut sequences that is the lead byte; for a stray
// continuation it is that byte itself, at 5 after a four-byte character and "!".
TEST(Utf8, FindsTheFirstIllFormedByte) {
  struct Case {
    std::string text;
    std::size_t offset;
  };
  const Case cases[] = {
      {"", std::string::npos},
      {"plain ascii text that is longer than eight bytes", std::string::npos},
      {"é 日本 📝 \xEF\xBF\xBD", std::string::npos},
      {"abcdefgh\xFF", 8},
      {"ab\xC0\xAF", 2},             // overlong
      {"ab\xED\xA0\x80", 2},         // surrogate
      {"ab\xF4\x90\x80\x80", 2},     // above U+10FFFF
      {"abc\xE6\x97", 3},            // cut
      {"\xF0\x9F\x93\x9D!\x80", 5},  // stray continuation
  };
  for (const Case& c : cases) EXPECT_EQ(first_invalid_utf8(c.text), c.offset) << c.text;
}

}  // namespace
}  // namespace penwick::note_files
