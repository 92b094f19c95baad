#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/unicode.h"
#include "note_files/file_names.h"
#include "note_files/front_matter.h"
#include "note_files/note_file.h"
#include "note_files/syntax_files.h"

namespace penwick::note_files {
namespace {

TEST(SafeName, KeepsWhatEveryFileSystemAcceptsAndNothingElse) {
  struct Case {
    std::string title;
    std::string name;
  };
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
  for (const Case& c : cases) EXPECT_EQ(safe_name(c.title, "Untitled"), c.name) << c.title;
}

TEST(SafeName, CutsLongNamesAtACharacterBoundary) {
  std::string title;
  for (int i = 0; i < 100; ++i) title += "é";  // 200 bytes
  const std::string name = safe_name(title, "Untitled");
  EXPECT_LE(name.size(), kMaxStemBytes);
  EXPECT_GE(name.size(), kMaxStemBytes - 1);
  EXPECT_EQ(first_invalid_utf8(name), std::string::npos);
  EXPECT_EQ(safe_name(std::string(119, 'a') + " b", "Untitled"), std::string(119, 'a'));  // no blank at the end
}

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
    const std::string block = "---\nvalue: " + yaml_scalar(text) + "\nlist: [" + yaml_scalar(text) + ", " +
                              yaml_scalar(text) + "]\n---\nbody";
    const FrontMatter read = split_front_matter(block);
    ASSERT_EQ(read.status, FrontMatter::Status::read) << block;
    ASSERT_EQ(read.entries.size(), 2u);
    EXPECT_EQ(read.entries[0].scalar, text);
    EXPECT_EQ(read.entries[1].items, (std::vector<std::string>{text, text}));
    EXPECT_EQ(read.body, "body");
  }
}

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
      {"---\ntags:\n- a\n  - 'b c'\n---\n", "read tags=[a;b c;] | "},
      {"---\ntags: []\n---\n", "read tags=[] | "},
      {"---\nlayout: post\nextra:\n  nested: map\ntext: |\n  block\n---\nb", "read layout='post' extra=? text=? | b"},
      {"---\nflow: [a, [b]]\nmap: {a: 1}\n---\n", "read flow=? map=? | "},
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
      {"---\n  indented: first\n---\nb", "unreadable | ---\n  indented: first\n---\nb"},
  };
  for (const Case& c : cases) EXPECT_EQ(describe(split_front_matter(c.text)), c.read) << c.text;
}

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
  for (const Case& c : cases) EXPECT_EQ(parse_timestamp(c.text).value_or(""), c.stamp) << c.text;
}

TEST(NoteFile, ReadsBackWhatItWrites) {
  NoteFileHeader header{"Réunion: \"Q3\"",
                        "2026-03-01T09:05:00Z",
                        "2026-03-02T10:00:00Z",
                        "Budget planning",
                        {"budget", "2024", "c#"},
                        "C++",
                        "0190abcd-0000-7000-8000-000000000001"};
  const std::string body = "---\nnot: front matter\n---\n\xEF\xBB\xBFline\r\nno newline at the end";
  const std::string file = render_note_file(header, body);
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

TEST(NoteFile, KeepsABlockItCannotStoreInTheBody) {
  const std::string foreign = "---\ntitle: Post\ndate: 2024-01-05\nlayout: post\n---\nText";
  const std::string with_mark = "\xEF\xBB\xBF" + foreign;
  const NoteFileContents post = read_note_file(with_mark);
  EXPECT_EQ(post.title, "Post");
  EXPECT_EQ(post.created, "2024-01-05T00:00:00Z");
  EXPECT_EQ(post.body, foreign);

  const std::string unreadable = "---\ntitle: [unclosed\n: x\n---\nText";
  const NoteFileContents broken = read_note_file(unreadable);
  EXPECT_EQ(broken.front_matter, FrontMatter::Status::unreadable);
  EXPECT_FALSE(broken.title);
  EXPECT_EQ(broken.body, unreadable);

  const NoteFileContents odd = read_note_file("---\nid: NOT-AN-ID\ncreated: soon\ntitle: [a]\n---\nx");
  EXPECT_FALSE(odd.id);
  EXPECT_FALSE(odd.created);
  EXPECT_FALSE(odd.title);
  EXPECT_EQ(odd.body, "x");
}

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
