// Automatic note titles and the line helpers that topic detection reuses.
// Lengths are counted in Unicode scalar values, white space is Unicode white
// space; nothing depends on the locale.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "organization/markup.h"

namespace penwick::organization {

inline constexpr const char* kUntitledTitle = "Untitled";
inline constexpr const char* kFirstHeadingSource = "heuristic:first_heading";
inline constexpr const char* kFirstLineSource = "heuristic:first_line";
inline constexpr double kFirstHeadingConfidence = 0.94;
inline constexpr double kFirstLineConfidence = 0.78;
// Longest automatic title, in characters.
inline constexpr std::size_t kMaxTitleChars = 64;
// Shortest usable title candidate, in characters.
inline constexpr std::size_t kMinTitleChars = 3;

// The title a note ends up with. `title` is never empty; `source` and
// `confidence` are both set (automatic title) or both absent (typed title, or
// the "Untitled" placeholder).
struct ResolvedTitle {
  std::string title;
  std::optional<std::string> source;
  std::optional<double> confidence;

  bool operator==(const ResolvedTitle&) const = default;
};

// Walks the lines of a text: pieces split at each line feed, a carriage
// return right before a line feed belonging to the break; a final piece
// without a line feed is a line, the empty piece after a final line feed is
// not. The views point into the text, which must outlive the splitter.
class LineSplitter {
 public:
  explicit LineSplitter(std::string_view text) : rest_(text), done_(text.empty()) {}

  // Stores the next line in `line` and returns true, or returns false when
  // there are no more lines.
  bool next(std::string_view& line);

 private:
  std::string_view rest_;
  bool done_;
};

// Decides a note's title. `requested` is the title asked for (or the stored
// one when nobody asked), `current` the stored title, `auto_source` the
// stored automatic-title source. A typed title is kept, trimmed; an empty
// title, "untitled" in any ASCII case, or an unchanged automatic title is
// derived from `content` read in `syntax`: first usable heading, else first
// usable line, else "Untitled".
ResolvedTitle resolve_title(std::string_view requested, std::string_view current,
                            const std::optional<std::string>& auto_source, std::string_view content,
                            const NoteSyntax& syntax = {});

// Same decision with the content's first usable heading already known (as
// given by first_heading_title), so callers that need it too scan only once.
ResolvedTitle resolve_title_with_heading(std::string_view requested, std::string_view current,
                                         const std::optional<std::string>& auto_source, std::string_view content,
                                         const std::optional<std::string>& first_heading,
                                         const NoteSyntax& syntax = {});

// The first heading whose text, without inline markup, is a usable
// candidate; nothing when none is. A heading is a line that starts (after
// trimming) with a run of "#" followed by white space or nothing, its text
// the rest without a closing run of "#"; or a line of text underlined by a
// line of "=" or of at least two "-". Lines of fenced code and a leading
// "---" block of metadata in Markdown notes are not headings; code notes
// have none.
std::optional<std::string> first_heading_title(std::string_view content, const NoteSyntax& syntax = {});

// In prose notes, the first line whose text, without its list marker and
// inline markup, is a usable candidate (heading lines included, "#" kept;
// fenced code and metadata skipped). In code notes, the first usable line
// that is neither a comment nor a directive (include, import, shebang);
// else the text of the first usable comment; else the first usable
// directive. Nothing when no line gives one.
std::optional<std::string> first_line_title(std::string_view content, const NoteSyntax& syntax = {});

// The trimmed line without a leading list marker ("- ", "* ", "+ ",
// checkboxes, "12." or "12)"), its start trimmed again. A view into `line`.
std::string_view strip_list_marker(std::string_view line);

// Collapses white space runs to single spaces, trims ":", "-", "|" and white
// space from both ends, and shortens to 64 characters at a word boundary.
// Nothing when fewer than 3 characters remain.
std::optional<std::string> clean_title_candidate(std::string_view text);

// The title the store keeps for a typed title: trimmed, "Untitled" when
// nothing is left.
std::string normalize_title(std::string_view title);

}  // namespace penwick::organization
