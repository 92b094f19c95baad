/*
 * Derives a note's title when the typed one counts as automatic: the first usable heading, else
 * the first usable line, else the placeholder. Prose notes are read through TitleLines, which
 * skips a leading Markdown metadata block and fenced lines. Code notes go through CodeLineReader,
 * which sorts lines into code, comment, directive and blank. Every candidate passes
 * clean_title_candidate, and resolve_title scans for a heading only when the title is automatic.
 */
#include "organization/titles.h"

#include <algorithm>
#include <array>

#include "core/unicode.h"

namespace penwick::organization {
namespace {

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `text` starts with `prefix` when ASCII letters of `text` are lowered;
// `prefix` is lower case already.
bool starts_with_lowered(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (ascii_lower(text[i]) != prefix[i]) return false;
  }
  return true;
}

// Only the exact eight letters match: "UnTitled" does, "untitled note" does not.
bool is_untitled(std::string_view title) { return title.size() == 8 && starts_with_lowered(title, "untitled"); }

// Whether the system derives the title: empty, "untitled" in any ASCII case,
// or an automatic title sent back unchanged.
bool title_is_automatic(std::string_view typed, std::string_view current,
                        const std::optional<std::string>& auto_source) {
  // `typed` is already trimmed by both callers. An unchanged title counts as automatic only when
  // auto_source is set, so a typed title equal to the stored one stays typed.
  return typed.empty() || is_untitled(typed) || (auto_source.has_value() && typed == current);
}

// Plain space is listed because stripping a leading "-" or ":" can expose the single space kept
// between words, as "- Plan" becomes "Plan".
constexpr bool is_trimmed_punctuation(char c) { return c == ':' || c == '-' || c == '|' || c == ' '; }

}  // namespace

bool LineSplitter::next(std::string_view& line) {
  if (done_) return false;
  const std::size_t feed = rest_.find('\n');
  if (feed == std::string_view::npos) {
    line = rest_;
    done_ = true;
    return true;
  }
  std::size_t end = feed;
  // Only a carriage return right before the feed is dropped; one in a last line without a feed
  // stays.
  if (end > 0 && rest_[end - 1] == '\r') --end;
  line = rest_.substr(0, end);
  rest_.remove_prefix(feed + 1);
  // Ending when nothing follows the feed drops the empty piece after a final feed: "a\n\n" gives
  // "a" and "" only.
  done_ = rest_.empty();
  return true;
}

std::string_view strip_list_marker(std::string_view line) {
  static constexpr std::array<std::string_view, 7> kMarkers = {"- [ ] ", "- [x] ", "* [ ] ", "* [x] ",
                                                               "- ",     "* ",     "+ "};
  const std::string_view trimmed = trim(line);
  // Checkbox markers are tried before "- " and "* " so the whole checkbox goes, and the lowering
  // lets "- [X] " match too.
  for (std::string_view marker : kMarkers) {
    if (starts_with_lowered(trimmed, marker)) return trim_start(trimmed.substr(marker.size()));
  }
  std::size_t digits = 0;
  while (digits < trimmed.size() && trimmed[digits] >= '0' && trimmed[digits] <= '9') ++digits;
  if (digits < trimmed.size() && (trimmed[digits] == '.' || trimmed[digits] == ')')) {
    return trim_start(trimmed.substr(digits + 1));
  }
  return trimmed;
}

std::optional<std::string> clean_title_candidate(std::string_view text) {
  std::string joined;
  joined.reserve(text.size());
  bool pending_space = false;
  // A white space run becomes one space, written only before the next other character and never at
  // the start, so joined has no edge spaces.
  for_each_char(text, [&](char32_t c, std::size_t offset, std::size_t length) {
    if (is_white_space(c)) {
      pending_space = true;
      return;
    }
    if (pending_space && !joined.empty()) joined.push_back(' ');
    pending_space = false;
    joined.append(text.substr(offset, length));
  });

  std::string_view result = joined;
  while (!result.empty() && is_trimmed_punctuation(result.front())) result.remove_prefix(1);
  while (!result.empty() && is_trimmed_punctuation(result.back())) result.remove_suffix(1);

  // Only the first kMinTitleChars characters are counted; fewer means the candidate is too short.
  if (count_chars(take_chars(result, kMinTitleChars)) < kMinTitleChars) return std::nullopt;
  const std::string_view head = take_chars(result, kMaxTitleChars);
  // A shorter head means characters were cut; the cut moves back to the last space in it, so a
  // 70-character line with a space after character 60 keeps 60. A head with no space is cut
  // mid-word.
  if (head.size() < result.size()) {
    std::string_view kept = head;
    const std::size_t space = kept.rfind(' ');
    if (space != std::string_view::npos) kept = kept.substr(0, space);
    return std::string(trim(kept));
  }
  return std::string(result);
}

namespace {

// The text of a "#" heading line, without its closing run of "#"; nothing
// when the line is no such heading.
std::optional<std::string_view> hash_heading_text(std::string_view line) {
  const std::string_view t = trim(line);
  if (t.empty() || t.front() != '#') return std::nullopt;
  const std::size_t run = t.find_first_not_of('#');
  // A line of only "#" is a heading with no text: an empty view, not nothing.
  if (run == std::string_view::npos) return std::string_view();
  std::size_t pos = run;
  // The run must be followed by white space, so "#tag" is no heading.
  if (!is_white_space(decode_next(t, pos))) return std::nullopt;
  std::string_view text = trim(t.substr(run));
  const std::size_t last = text.find_last_not_of('#');
  if (last == std::string_view::npos) return std::string_view();
  // A closing run is dropped only after a space or tab: "Title ##" gives "Title", while "C#" keeps
  // its "#".
  if (last + 1 < text.size() && (text[last] == ' ' || text[last] == '\t')) text = trim(text.substr(0, last + 1));
  return text;
}

// A line of "=" (one or more), or of two or more "-", under a heading's text.
bool is_underline(std::string_view trimmed) {
  if (trimmed.empty()) return false;
  const char c = trimmed.front();
  if (c != '=' && c != '-') return false;
  if (trimmed.find_first_not_of(c) != std::string_view::npos) return false;
  return c == '=' || trimmed.size() >= 2;
}

std::optional<std::string> candidate_without_markup(std::string_view text) {
  return clean_title_candidate(strip_inline_markup(text));
}

// Walks the lines of a prose note that can give a title: fenced code and a
// metadata block ("---" on the first line, up to the next "---" or "...")
// of Markdown notes are left out.
class TitleLines {
 public:
  TitleLines(std::string_view content, SyntaxKind kind)
      : lines_(content, kind), metadata_possible_(kind == SyntaxKind::kMarkdown) {}

  bool next(std::string_view& line) {
    bool fenced = false;
    while (lines_.next(line, fenced)) {
      // The flag is cleared on the first line read, so only the note's first line can open the
      // metadata block; an unclosed block hides every later line.
      const bool first = metadata_possible_;
      metadata_possible_ = false;
      if (first && trim_end(line) == "---") {
        in_metadata_ = true;
        continue;
      }
      if (in_metadata_) {
        const std::string_view t = trim_end(line);
        if (t == "---" || t == "...") in_metadata_ = false;
        continue;
      }
      if (!fenced) return true;
    }
    return false;
  }

 private:
  NoteLines lines_;
  bool metadata_possible_;
  bool in_metadata_ = false;
};

std::optional<std::string> first_code_line_title(std::string_view content, const CommentSyntax& comments) {
  // Tags carry no title text in markup languages; their text may.
  const bool markup = comments.block_open == "<!--";
  CodeLineReader reader(comments);
  std::optional<std::string> comment;
  std::optional<std::string> directive;
  LineSplitter lines(content);
  std::string_view line;
  while (lines.next(line)) {
    std::string_view text;
    switch (reader.classify(line, text)) {
      case CodeLineKind::kCode:
        // The first usable code line is returned at once, ahead of any comment or directive seen
        // before it.
        if (auto title = markup ? candidate_without_markup(text) : clean_title_candidate(text)) return title;
        break;
      case CodeLineKind::kComment:
        // An unusable comment leaves `comment` empty, so later comments are still tried.
        if (!comment) comment = clean_title_candidate(text);
        break;
      case CodeLineKind::kDirective:
        if (!directive) directive = clean_title_candidate(text);
        break;
      case CodeLineKind::kBlank:
        break;
    }
  }
  return comment ? comment : directive;
}

}  // namespace

std::optional<std::string> first_heading_title(std::string_view content, const NoteSyntax& syntax) {
  if (syntax.kind == SyntaxKind::kCode) return std::nullopt;
  TitleLines lines(content, syntax.kind);
  std::string_view line;
  // The line before, when it could be the text of an underlined heading.
  std::string_view paragraph;
  while (lines.next(line)) {
    if (const auto heading = hash_heading_text(line)) {
      // An unusable "#" heading also clears paragraph, so an underline right after it makes no
      // heading.
      if (auto title = candidate_without_markup(*heading)) return title;
      paragraph = {};
      continue;
    }
    const std::string_view t = trim(line);
    // Only the single line right above the underline is the heading: "Intro", "My Title", "==="
    // gives "My Title".
    if (!paragraph.empty() && is_underline(t)) {
      if (auto title = candidate_without_markup(paragraph)) return title;
      paragraph = {};
      continue;
    }
    // List items and blank lines are not the text of an underlined heading.
    paragraph = strip_list_marker(t).size() == t.size() ? t : std::string_view();
  }
  return std::nullopt;
}

std::optional<std::string> first_line_title(std::string_view content, const NoteSyntax& syntax) {
  if (syntax.kind == SyntaxKind::kCode) return first_code_line_title(content, syntax.comments);
  TitleLines lines(content, syntax.kind);
  std::string_view line;
  while (lines.next(line)) {
    const std::string_view text = strip_list_marker(line);
    // Underline lines are skipped so a row of "=" is never taken as the title.
    if (is_underline(text)) continue;
    if (auto title = candidate_without_markup(text)) return title;
  }
  return std::nullopt;
}

ResolvedTitle resolve_title_with_heading(std::string_view requested, std::string_view current,
                                         const std::optional<std::string>& auto_source, std::string_view content,
                                         const std::optional<std::string>& first_heading, const NoteSyntax& syntax) {
  const std::string_view typed = trim(requested);
  // A typed title is returned trimmed, without source or confidence; it is non-empty, as an empty
  // one counts as automatic.
  if (!title_is_automatic(typed, current, auto_source))
    return ResolvedTitle{std::string(typed), std::nullopt, std::nullopt};
  if (first_heading) return ResolvedTitle{*first_heading, kFirstHeadingSource, kFirstHeadingConfidence};
  if (auto line = first_line_title(content, syntax)) {
    return ResolvedTitle{std::move(*line), kFirstLineSource, kFirstLineConfidence};
  }
  return ResolvedTitle{kUntitledTitle, std::nullopt, std::nullopt};
}

ResolvedTitle resolve_title(std::string_view requested, std::string_view current,
                            const std::optional<std::string>& auto_source, std::string_view content,
                            const NoteSyntax& syntax) {
  const bool automatic = title_is_automatic(trim(requested), current, auto_source);
  // Only an automatic title needs the heading; skip the scan otherwise.
  return resolve_title_with_heading(requested, current, auto_source, content,
                                    automatic ? first_heading_title(content, syntax) : std::nullopt, syntax);
}

std::string normalize_title(std::string_view title) {
  const std::string_view trimmed = trim(title);
  // Nothing is derived from content here: an empty result becomes "Untitled".
  return trimmed.empty() ? std::string(kUntitledTitle) : std::string(trimmed);
}

}  // namespace penwick::organization
