// What of a note's text is prose a person wrote, and what is markup, an
// address, a date or code: the words of a line without link targets, images,
// HTML and addresses (for themes), a line without its inline Markdown marks
// (for titles), and the syntax of a note's mode (for its comments and fenced
// code). Pure and allocation-light; nothing depends on the locale.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace penwick::organization {

// How the organization reads a note of a syntax mode.
enum class SyntaxKind : std::uint8_t {
  kPlainText,  // "Plain Text", an unknown mode or none: prose
  kMarkdown,   // prose with fenced code blocks
  kCode,       // a programming or data language: comments are not titles
};

// The comment syntax of a code mode. Unused markers are empty.
struct CommentSyntax {
  std::array<std::string_view, 2> line{};  // markers that start a comment running to the line's end
  std::string_view block_open;             // a comment that may span lines: "/*" ... "*/"
  std::string_view block_close;
  bool hash_directives = false;  // "#include", "#define", "#region": preprocessor lines
  bool docstrings = false;       // a line that starts with """ or ''' opens a docstring
};

struct NoteSyntax {
  SyntaxKind kind = SyntaxKind::kPlainText;
  CommentSyntax comments;  // meaningful for kCode only
};

// The syntax of a note's mode name as the editor names it ("Markdown",
// "Python", "C++"); ASCII case is ignored. Unknown names and the empty name
// read as plain text.
NoteSyntax note_syntax(std::string_view language);

// Replaces with blanks, in `line` (one line, no line feed), everything that
// is not words a person wrote: web and mail addresses, the targets of
// Markdown links ("[text](target)", "[text][ref]") with their brackets,
// images and badges whole ("![alt](src)", "[![alt](src)](target)"),
// reference definitions ("[x]: url", the whole line), HTML tags, comments
// and "<...>" autolinks, HTML entities, and numbers that belong to dates,
// times and version numbers ("2026-10-19", "10:30", "6.20.4", "v1.2.3").
// A link's text stays. The result has the length of `line`, and every byte
// that stays is where it was, so offsets into it are offsets into `line`.
// `open` carries an HTML comment or tag that a line leaves open into the
// next line (whose text up to "-->" or ">" is blanked too; a blank line ends
// an open tag); pass kNone for a lone line.
enum class OpenMarkup : std::uint8_t { kNone, kComment, kTag };
void blank_markup(std::string_view line, std::string& out, OpenMarkup& open);
std::string blank_markup(std::string_view line);

// Walks a note's lines (as LineSplitter splits them) and tells which belong
// to fenced code blocks: in Markdown notes, a line of three or more "`" or
// "~" (indented by at most three blanks) opens a block that a line of at
// least as many of the same character closes; both fence lines and all
// between belong to it, as does everything after a fence that is never
// closed. In other notes no line is code.
class NoteLines {
 public:
  NoteLines(std::string_view text, SyntaxKind kind);

  // Stores the next line and whether it is fenced code; false at the end.
  bool next(std::string_view& line, bool& fenced);

 private:
  std::string_view rest_;
  bool done_;
  bool markdown_;
  char fence_char_ = 0;  // 0 outside a fenced block
  std::size_t fence_length_ = 0;
};

// The text of `content` for theme detection: every line put through
// blank_markup, and in Markdown notes the lines of fenced code blocks blank.
// Lines and their breaks keep their places. Fills `buffer` and gives a view
// of it.
std::string_view words_text(std::string_view content, SyntaxKind kind, std::string& buffer);

// One heading or line as a title would show it: links become their text,
// images and badges, HTML tags and comments disappear, emphasis marks
// ("*", "_", "~~" next to a word), and the backticks of code spans are
// dropped (a code span's text is kept as written), common HTML entities are
// decoded and others dropped, and a backslash before punctuation is dropped.
std::string strip_inline_markup(std::string_view line);

// What a line of a code note is: code, blank, a comment, or a directive (an
// include, import, shebang or other preprocessor line).
enum class CodeLineKind : std::uint8_t { kCode, kBlank, kComment, kDirective };

// Classifies the lines of a code note in order; remembers block comments
// and docstrings that span lines.
class CodeLineReader {
 public:
  explicit CodeLineReader(const CommentSyntax& syntax) : syntax_(syntax) {}

  // The kind of the next line of the note. For a comment, `text` is its text
  // without comment markers, trimmed; otherwise the trimmed line.
  CodeLineKind classify(std::string_view line, std::string_view& text);

 private:
  const CommentSyntax& syntax_;
  std::string_view open_close_;  // the marker that ends the open block comment, empty when none
};

}  // namespace penwick::organization
