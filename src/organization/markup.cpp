/*
 * Finds the markup in note text so that its words can be read or counted, and sorts the lines of
 * code notes. Blanker overwrites links, tags, entities, addresses and dated numbers with blanks in
 * a copy of each line, keeping every byte offset. strip_region instead drops markup and keeps the
 * readable text. NoteLines splits text into lines and flags Markdown fenced code, and
 * CodeLineReader labels code lines using the comment syntax that note_syntax picks by mode name.
 * An open HTML comment or tag, a fence and a block comment are the state carried from line to
 * line.
 */
#include "organization/markup.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "core/unicode.h"

namespace penwick::organization {
namespace {

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_alnum(char c) { return is_digit(c) || is_alpha(c); }
constexpr char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr bool is_blank(char c) { return c == ' ' || c == '\t'; }
// Bytes of a word for emphasis purposes: ASCII letters and digits, and every
// byte of a non-ASCII character.
constexpr bool is_word_byte(char c) { return is_alnum(c) || static_cast<unsigned char>(c) >= 0x80; }
// Decides which backslash escapes strip_region resolves: "\*" gives "*", while "\d" keeps its
// backslash.
constexpr bool is_ascii_punctuation(char c) {
  return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~');
}
// Characters of the local part of a mail address and of a host name with
// its dots (a superset of both; checked further where it matters).
constexpr bool is_address_char(char c) {
  return is_alnum(c) || c == '.' || c == '-' || c == '_' || c == '%' || c == '+';
}

// A word start followed by one of these is tried as an address or dated number; other words are
// skipped whole without that work.
constexpr bool is_joiner(char c) {
  return c == '.' || c == '-' || c == '_' || c == '%' || c == '+' || c == '@' || c == ':' || c == '/';
}

// Only text is folded, so lower_word must already be lower case.
bool equals_lowered(std::string_view text, std::string_view lower_word) {
  if (text.size() != lower_word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (lower(text[i]) != lower_word[i]) return false;
  }
  return true;
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Top-level domains common enough in notes that "name.tld" reads as an
// address even without "www." or a scheme. Names that are also file
// extensions of notes (".md", ".py", ".rs", ".sh") and words that follow a
// dot in run-together sentences ("so", "me", "us") are left out.
bool is_known_domain_ending(std::string_view label) {
  static constexpr std::string_view kEndings[] = {"com", "org",  "net", "io",  "dev", "app",  "edu",
                                                  "gov", "info", "co",  "ai",  "uk",  "de",   "fr",
                                                  "br",  "pt",   "eu",  "xyz", "ly",  "cloud"};
  // Every listed ending has two to five letters, so other lengths are refused before the scan.
  // "readme.md" ends in the unlisted "md" and stays a word.
  if (label.size() < 2 || label.size() > 5) return false;
  return std::any_of(std::begin(kEndings), std::end(kEndings),
                     [&](std::string_view ending) { return equals_lowered(label, ending); });
}

// A Markdown link or image body that starts with "[" at `open`: the text
// between the brackets and the end of what follows it, "(target)" or
// "[ref]".
struct LinkMatch {
  std::size_t text_begin;
  std::size_t text_end;
  std::size_t end;
};

// depth tracks nested brackets, so "[a [b] c](x)" closes at the last "]", and a backslash skips
// one byte. "(" or "[" must follow the brackets at once, so a lone "[text]" is no link. Target
// parentheses nest too: "[a](f(x))" ends after the second ")". A "[text][ref]" ends at the first
// "]" after its second "[".
std::optional<LinkMatch> match_link(std::string_view s, std::size_t open, std::size_t end) {
  std::size_t depth = 0;
  std::size_t close = open;
  for (;; ++close) {
    if (close >= end) return std::nullopt;
    const char c = s[close];
    if (c == '\\') {
      ++close;
      continue;
    }
    if (c == '[') ++depth;
    if (c == ']' && --depth == 0) break;
  }
  const std::size_t after = close + 1;
  if (after >= end) return std::nullopt;
  if (s[after] == '(') {
    std::size_t parens = 0;
    for (std::size_t p = after; p < end; ++p) {
      const char c = s[p];
      if (c == '\\') {
        ++p;
      } else if (c == '(') {
        ++parens;
      } else if (c == ')' && --parens == 0) {
        return LinkMatch{open + 1, close, p + 1};
      }
    }
    return std::nullopt;
  }
  if (s[after] == '[') {
    const std::size_t ref_close = s.find(']', after + 1);
    if (ref_close == std::string_view::npos || ref_close >= end) return std::nullopt;
    return LinkMatch{open + 1, close, ref_close + 1};
  }
  return std::nullopt;
}

// The end of an address that continues at `p`: up to white space, a quote,
// an angle bracket, a backtick or a closing bracket it did not open.
std::size_t address_end(std::string_view s, std::size_t p, std::size_t end) {
  // Parentheses balance, so in "p_(c))" the address keeps "(c)" and stops before the last ")",
  // which closes the surrounding prose.
  std::size_t parens = 0;
  for (; p < end; ++p) {
    const char c = s[p];
    if (is_blank(c) || c == '<' || c == '>' || c == '"' || c == '\'' || c == '`' || c == ']') break;
    if (c == '(') ++parens;
    if (c == ')') {
      if (parens == 0) break;
      --parens;
    }
  }
  return p;
}

// The end of an HTML tag, comment or "<...>" autolink that starts at `open`
// ("<"), or nothing. An HTML comment left open runs to `end` and sets
// `carried` to kComment; so does a start tag whose attributes go on on the
// next line ('<img src="..."' then 'alt="..." />'), with kTag.
std::optional<std::size_t> match_tag(std::string_view s, std::size_t open, std::size_t end, OpenMarkup& carried) {
  // Without "-->" on this line, the rest of the line is taken, and carried has the next line look
  // for the close.
  const std::string_view rest = s.substr(open, end - open);
  if (starts_with(rest, "<!--")) {
    const std::size_t close = rest.find("-->", 4);
    if (close == std::string_view::npos) {
      carried = OpenMarkup::kComment;
      return end;
    }
    return open + close + 3;
  }
  std::size_t p = open + 1;
  // An optional "/", "!" or "?" admits end tags, declarations and instructions. The name must
  // start with an ASCII letter, so "<3" and "< b" are text.
  if (p < end && (s[p] == '/' || s[p] == '!' || s[p] == '?')) ++p;
  if (p >= end || !is_alpha(s[p])) return std::nullopt;
  std::size_t name_end = p;
  while (name_end < end && (is_alnum(s[name_end]) || s[name_end] == '-')) ++name_end;
  const std::size_t gt = rest.find('>', name_end - open);
  if (gt == std::string_view::npos) {
    // A start tag left open, after a blank or at the line's start: its name,
    // then nothing or attributes ("name=").
    if (open > 0 && !is_blank(s[open - 1])) return std::nullopt;
    if (s[open + 1] == '/' || s[open + 1] == '!' || s[open + 1] == '?') return std::nullopt;
    const std::string_view attributes = s.substr(name_end, end - name_end);
    if (!attributes.empty() && !is_blank(attributes.front())) return std::nullopt;
    // Text after the name must hold an "=", so "<b and more" reads as prose rather than a tag left
    // open. End tags and the like never run over.
    if (!trim(attributes).empty() && attributes.find('=') == std::string_view::npos) return std::nullopt;
    if (attributes.find('<') != std::string_view::npos) return std::nullopt;
    carried = OpenMarkup::kTag;
    return end;
  }
  const std::string_view inside = rest.substr(name_end - open, gt - (name_end - open));
  // A second "<" before the ">" means this one opened nothing: in "a<b<c>" only "<c>" is a tag.
  if (inside.find('<') != std::string_view::npos) return std::nullopt;
  const char next = s[name_end];
  // A ">", "/" or blank after the name makes a tag such as "<br/>". Anything else, like the ":" in
  // "<x:y>", makes an autolink.
  const bool tag = next == '>' || next == '/' || is_blank(next);
  // An autolink or an address in angle brackets holds no blank.
  const bool autolink = !tag && inside.find_first_of(" \t") == std::string_view::npos;
  if (!tag && !autolink) return std::nullopt;
  return open + gt + 1;
}

// The end of an HTML entity ("&amp;", "&#39;", "&#x1F600;") at `amp`, or nothing.
std::optional<std::size_t> match_entity(std::string_view s, std::size_t amp, std::size_t end) {
  std::size_t p = amp + 1;
  // The scan stops 32 bytes on, so a stray "&" never reads through a long line. Both kinds need
  // the closing ";", so "AT&T" stays text.
  const std::size_t limit = std::min(end, amp + 32);
  if (p < limit && s[p] == '#') {
    ++p;
    const bool hex = p < limit && (s[p] == 'x' || s[p] == 'X');
    if (hex) ++p;
    const std::size_t digits = p;
    while (p < limit && (hex ? (is_digit(s[p]) || (lower(s[p]) >= 'a' && lower(s[p]) <= 'f')) : is_digit(s[p]))) ++p;
    if (p == digits) return std::nullopt;
  } else {
    if (p >= limit || !is_alpha(s[p])) return std::nullopt;
    while (p < limit && is_alnum(s[p])) ++p;
  }
  if (p < limit && s[p] == ';') return p + 1;
  return std::nullopt;
}

// The end of a date, time or version number that starts at `p`: groups of
// digits joined by ".", "-", ":" or "/" (at least two groups), optionally
// after a "v", a date joined to its time by "T" and a closing "Z". Nothing
// when `p` starts no such number.
std::optional<std::size_t> match_dated_number(std::string_view s, std::size_t p, std::size_t end) {
  // A separator joins only when a digit follows it, so a trailing "3." is one group and no match.
  // "T" joins only after three groups, tying a date to its time. "10:30" and "2.5" have two
  // groups; "v1.2.3-4" has four.
  if ((s[p] == 'v' || s[p] == 'V') && p + 1 < end && is_digit(s[p + 1])) ++p;
  if (!is_digit(s[p])) return std::nullopt;
  std::size_t groups = 0;
  for (;;) {
    while (p < end && is_digit(s[p])) ++p;
    ++groups;
    if (p + 1 >= end || !is_digit(s[p + 1])) break;
    const char sep = s[p];
    const bool joined = sep == '.' || sep == '-' || sep == ':' || sep == '/' || (sep == 'T' && groups >= 3);
    if (!joined) break;
    ++p;
  }
  if (groups < 2) return std::nullopt;
  // A "Z" followed by a letter or digit stays out, so "12:00Zulu" ends at the last zero.
  if (p < end && s[p] == 'Z' && (p + 1 == end || !is_alnum(s[p + 1]))) ++p;
  return p;
}

// The end of a web or mail address, or of a dated number, that starts at the
// word start `p`, or nothing.
std::optional<std::size_t> match_word_thing(std::string_view s, std::size_t p, std::size_t end, bool scheme_possible,
                                            bool at_possible, bool dot_possible) {
  // run spans address characters from the word start, and what stops it picks the kind. "://" or
  // "mailto:" starts a link that runs as far as address_end allows, "@" starts a mail address, and
  // anything else is tried as a host name.
  std::size_t run = p;
  while (run < end && is_address_char(s[run])) ++run;
  if (run < end && s[run] == ':') {
    // "scheme://..." and "mailto:..."
    if (scheme_possible && is_alpha(s[p]) && s.substr(run, 3) == "://") return address_end(s, run + 3, end);
    if (equals_lowered(s.substr(p, run - p), "mailto") && run + 1 < end && !is_blank(s[run + 1])) {
      return address_end(s, run + 1, end);
    }
  }
  if (at_possible && run < end && s[run] == '@' && run > p) {
    std::size_t q = run + 1;
    std::size_t last_dot = 0;
    while (q < end && (is_alnum(s[q]) || s[q] == '-' || s[q] == '.')) {
      if (s[q] == '.' && q + 1 < end && is_alnum(s[q + 1])) last_dot = q;
      ++q;
    }
    if (last_dot > run + 1) return q;
  }
  if (dot_possible) {
    std::size_t host_end = run;
    while (host_end > p && (s[host_end - 1] == '.' || s[host_end - 1] == '-')) --host_end;
    const std::string_view host = s.substr(p, host_end - p);
    const std::size_t dot = host.rfind('.');
    if (dot != std::string_view::npos && dot > 0) {
      const bool www = host.size() > 4 && equals_lowered(host.substr(0, 4), "www.");
      if (www || is_known_domain_ending(host.substr(dot + 1))) {
        // A path or port after the host belongs to the address.
        if (host_end == run && run < end && (s[run] == '/' || s[run] == ':')) return address_end(s, run, end);
        return host_end;
      }
    }
  }
  return match_dated_number(s, p, end);
}

// Which kinds of address a text can hold at all.
struct AddressHints {
  // Scanned once so that Blanker can skip the scheme, "@" and dot tests for texts that hold none
  // of them. Hints of an enclosing text only allow more tests, so no match in a line is lost.
  explicit AddressHints(std::string_view text)
      : scheme(text.find("://") != std::string_view::npos),
        at(text.find('@') != std::string_view::npos),
        dot(text.find('.') != std::string_view::npos) {}
  bool scheme;
  bool at;
  bool dot;
};

// Blanks the markup of s[begin, end) into `out` (which holds a copy of `s`).
class Blanker {
 public:
  // `hints` are those of `s` or of a text that holds it.
  Blanker(std::string_view s, char* out, OpenMarkup& open, const AddressHints& hints)
      : s_(s),
        out_(out),
        open_(open),
        scheme_possible_(hints.scheme),
        at_possible_(hints.at),
        dot_possible_(hints.dot) {}

  // Markup carried from the previous line is finished first: blanked through its close, or across
  // the whole line while it stays open. Only a line with nothing carried in can be a reference
  // definition, which is blanked whole. region may set open_ again for the next line.
  void line() {
    std::size_t start = 0;
    if (open_ == OpenMarkup::kComment) {
      const std::size_t close = s_.find("-->");
      if (close == std::string_view::npos) {
        blank(0, s_.size());
        return;
      }
      open_ = OpenMarkup::kNone;
      start = close + 3;
      blank(0, start);
    } else if (open_ == OpenMarkup::kTag) {
      const std::size_t close = s_.find('>');
      if (close == std::string_view::npos) {
        if (trim(s_).empty()) open_ = OpenMarkup::kNone;  // a tag never spans a blank line
        blank(0, s_.size());
        return;
      }
      open_ = OpenMarkup::kNone;
      start = close + 1;
      blank(0, start);
    }
    if (start == 0 && is_reference_definition()) {
      blank(0, s_.size());
      return;
    }
    region(start, s_.size());
  }

 private:
  // out_ holds a copy of the line, so bytes not blanked stay and the line keeps its length.
  void blank(std::size_t b, std::size_t e) { std::memset(out_ + b, ' ', e - b); }

  // "[label]: target", indented by at most three blanks; footnotes ("[^1]: text") are text.
  bool is_reference_definition() const {
    // The target after "]:" must not be blank, so "[x]:" alone is text.
    std::size_t p = 0;
    while (p < s_.size() && p < 3 && s_[p] == ' ') ++p;
    if (p + 1 >= s_.size() || s_[p] != '[' || s_[p + 1] == '^') return false;
    const std::size_t close = s_.find(']', p + 1);
    if (close == std::string_view::npos || close + 1 >= s_.size() || s_[close + 1] != ':') return false;
    return !trim(s_.substr(close + 2)).empty();
  }

  // Each matched construct is blanked and skipped whole. An image goes together with its alt text.
  // A link loses only its brackets and target, and its text is scanned again by recursion, so
  // markup inside it is blanked too. A word that starts no address is skipped whole, so the "1.2"
  // in "x1.2" is not read as a number.
  void region(std::size_t begin, std::size_t end) {
    std::size_t i = begin;
    while (i < end) {
      const char c = s_[i];
      if (c == '!' && i + 1 < end && s_[i + 1] == '[') {
        if (auto link = match_link(s_, i + 1, end)) {
          blank(i, link->end);
          i = link->end;
          continue;
        }
      } else if (c == '[') {
        if (auto link = match_link(s_, i, end)) {
          blank(i, link->text_begin);
          region(link->text_begin, link->text_end);
          blank(link->text_end, link->end);
          i = link->end;
          continue;
        }
      } else if (c == '<') {
        // match_tag may set open_, so an unclosed comment or start tag carries into the next line.
        if (auto tag_end = match_tag(s_, i, end, open_)) {
          blank(i, *tag_end);
          i = *tag_end;
          continue;
        }
      } else if (c == '&') {
        if (auto entity_end = match_entity(s_, i, end)) {
          blank(i, *entity_end);
          i = *entity_end;
          continue;
        }
      } else if (is_alnum(c)) {
        // A non-ASCII byte before this one belongs to a letter of another script, so no word
        // starts here.
        const bool word_start = i == 0 || (!is_alnum(s_[i - 1]) && static_cast<unsigned char>(s_[i - 1]) < 0x80);
        std::size_t word_end = i;
        while (word_end < end && is_alnum(s_[word_end])) ++word_end;
        // Addresses and dated numbers join their first run of letters or
        // digits to what follows with one of these; most words end otherwise.
        if (word_start && word_end < end && is_joiner(s_[word_end])) {
          if (auto thing_end = match_word_thing(s_, i, end, scheme_possible_, at_possible_, dot_possible_)) {
            blank(i, *thing_end);
            i = *thing_end;
            continue;
          }
        }
        i = word_end;
        continue;
      }
      ++i;
    }
  }

  std::string_view s_;
  char* out_;
  OpenMarkup& open_;
  bool scheme_possible_;
  bool at_possible_;
  bool dot_possible_;
};

// A Blanker lives for one line; open belongs to the caller and outlives it.
void blank_into(std::string_view line, char* out, OpenMarkup& open, const AddressHints& hints) {
  Blanker(line, out, open, hints).line();
}

// Opening or closing fence of a fenced code block: its character and length.
struct Fence {
  char c = 0;
  std::size_t length = 0;
  std::string_view rest;
};

// Up to three leading blanks are allowed, then at least three backticks or tildes. rest is the
// info string after the run.
std::optional<Fence> fence_of(std::string_view line) {
  std::size_t p = 0;
  while (p < line.size() && p < 4 && line[p] == ' ') ++p;
  if (p > 3 || p >= line.size() || (line[p] != '`' && line[p] != '~')) return std::nullopt;
  const char c = line[p];
  std::size_t q = p;
  while (q < line.size() && line[q] == c) ++q;
  if (q - p < 3) return std::nullopt;
  return Fence{c, q - p, line.substr(q)};
}

// Appends what the entity `entity` ("&...;") stands for, when it is a
// character worth showing; drops it otherwise.
void append_entity(std::string_view entity, std::string& out) {
  // entity is a whole match from match_entity, so its digits are already checked. The loop stops
  // once the code passes the Unicode range, so long digit runs cannot overflow. Codes under 0x20
  // and surrogates are dropped. "&#65;" appends "A", while a name outside the six listed, such as
  // "&copy;", is dropped.
  const std::string_view name = entity.substr(1, entity.size() - 2);
  if (!name.empty() && name[0] == '#') {
    const bool hex = name.size() > 1 && (name[1] == 'x' || name[1] == 'X');
    char32_t value = 0;
    for (const char c : name.substr(hex ? 2 : 1)) {
      const auto digit = static_cast<char32_t>(is_digit(c) ? c - '0' : lower(c) - 'a' + 10);
      value = value * (hex ? 16 : 10) + digit;
      if (value > 0x10FFFF) return;
    }
    if (value >= 0x20 && (value < 0xD800 || value > 0xDFFF)) append_utf8(out, value);
    return;
  }
  static constexpr std::pair<std::string_view, std::string_view> kNamed[] = {
      {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", " "}};
  for (const auto& [entity_name, text] : kNamed) {
    if (name == entity_name) out.append(text);
  }
}

// Unlike Blanker, this writes only readable text. Escapes lose their backslash, code spans keep
// their content verbatim, and link text is kept and stripped again. Images and tags vanish,
// entities become characters, and emphasis runs that act as marks go. carried is local, so markup
// left open ends with the region.
void strip_region(std::string_view s, std::size_t begin, std::size_t end, std::string& out) {
  OpenMarkup carried = OpenMarkup::kNone;
  std::size_t i = begin;
  while (i < end) {
    const char c = s[i];
    switch (c) {
      case '\\':
        if (i + 1 < end && is_ascii_punctuation(s[i + 1])) {
          out.push_back(s[i + 1]);
          i += 2;
          continue;
        }
        break;
      case '`': {
        std::size_t run = i;
        while (run < end && s[run] == '`') ++run;
        const std::size_t ticks = run - i;
        // The closing run has exactly as many backticks.
        std::size_t close = run;
        // A closing run of another length is skipped whole, so "``a`b``" keeps "a`b".
        for (;;) {
          close = s.find('`', close);
          if (close == std::string_view::npos || close >= end) break;
          std::size_t close_end = close;
          while (close_end < end && s[close_end] == '`') ++close_end;
          if (close_end - close == ticks) break;
          close = close_end;
        }
        if (close == std::string_view::npos || close >= end) {
          i = run;  // an unmatched run: the marks go, the text stays
          continue;
        }
        out.append(s.substr(run, close - run));
        i = close + ticks;
        continue;
      }
      case '!':
        if (i + 1 < end && s[i + 1] == '[') {
          if (auto link = match_link(s, i + 1, end)) {
            i = link->end;
            continue;
          }
        }
        break;
      case '[':
        if (auto link = match_link(s, i, end)) {
          strip_region(s, link->text_begin, link->text_end, out);
          i = link->end;
          continue;
        }
        break;
      case '<':
        if (auto tag_end = match_tag(s, i, end, carried)) {
          i = *tag_end;
          continue;
        }
        break;
      case '&':
        if (auto entity_end = match_entity(s, i, end)) {
          append_entity(s.substr(i, *entity_end - i), out);
          i = *entity_end;
          continue;
        }
        break;
      case '*':
      case '_':
      case '~': {
        // A run is dropped unless it sits inside a word, as in "snake_case" or "2*3", or between
        // blanks, as in "a * b". A lone "~" is kept, while "~~old~~" gives "old". The region's
        // edges count as blanks.
        std::size_t run = i;
        while (run < end && s[run] == c) ++run;
        const char before = i > begin ? s[i - 1] : ' ';
        const char after = run < end ? s[run] : ' ';
        const bool inside_word = is_word_byte(before) && is_word_byte(after);
        const bool between_blanks = is_blank(before) && is_blank(after);
        const bool marks = !inside_word && !between_blanks && (c != '~' || run - i >= 2);
        if (!marks) out.append(s.substr(i, run - i));
        i = run;
        continue;
      }
      default:
        break;
    }
    out.push_back(c);
    ++i;
  }
}

// Comment syntaxes of the editor's code modes.
constexpr CommentSyntax kCLike{{"//", ""}, "/*", "*/", false, false};
// Used only by the C family; it differs from kCLike in its first flag alone.
constexpr CommentSyntax kCDirectives{{"//", ""}, "/*", "*/", true, false};
constexpr CommentSyntax kHash{{"#", ""}, "", "", false, false};
// Differs from kHash only in its last flag, which no other syntax here sets.
constexpr CommentSyntax kPython{{"#", ""}, "", "", false, true};
constexpr CommentSyntax kHashBlock{{"#", ""}, "/*", "*/", false, false};
constexpr CommentSyntax kCLikeHash{{"//", "#"}, "/*", "*/", false, false};
constexpr CommentSyntax kSql{{"--", ""}, "/*", "*/", false, false};
constexpr CommentSyntax kMySql{{"--", "#"}, "/*", "*/", false, false};
constexpr CommentSyntax kSqlSlashes{{"--", "//"}, "/*", "*/", false, false};
// Its block opener starts with its line marker, as kCoffee's and kOctave's do. classify tests
// block openers first, so "--[[" opens a block.
constexpr CommentSyntax kLua{{"--", ""}, "--[[", "]]", false, false};
constexpr CommentSyntax kHaskell{{"--", ""}, "{-", "-}", false, false};
constexpr CommentSyntax kDashes{{"--", ""}, "", "", false, false};
constexpr CommentSyntax kSemicolon{{";", ""}, "", "", false, false};
constexpr CommentSyntax kSemicolonHash{{";", "#"}, "/*", "*/", false, false};
constexpr CommentSyntax kPercent{{"%", ""}, "", "", false, false};
constexpr CommentSyntax kPercentBlock{{"%", ""}, "/*", "*/", false, false};
constexpr CommentSyntax kOctave{{"%", "#"}, "%{", "%}", false, false};
constexpr CommentSyntax kMarkupComments{{"", ""}, "<!--", "-->", false, false};
constexpr CommentSyntax kCss{{"", ""}, "/*", "*/", false, false};
constexpr CommentSyntax kMl{{"", ""}, "(*", "*)", false, false};
constexpr CommentSyntax kFSharp{{"//", ""}, "(*", "*)", false, false};
constexpr CommentSyntax kQuote{{"'", ""}, "", "", false, false};
constexpr CommentSyntax kBang{{"!", ""}, "", "", false, false};
constexpr CommentSyntax kPowerShell{{"#", ""}, "<#", "#>", false, false};
constexpr CommentSyntax kCoffee{{"#", ""}, "###", "###", false, false};
constexpr CommentSyntax kVelocity{{"##", ""}, "#*", "*#", false, false};
constexpr CommentSyntax kXQuery{{"", ""}, "(:", ":)", false, false};
constexpr CommentSyntax kWasm{{";;", ""}, "(;", ";)", false, false};
constexpr CommentSyntax kJinja{{"", ""}, "{#", "#}", false, false};
constexpr CommentSyntax kProperties{{"#", "!"}, "", "", false, false};
constexpr CommentSyntax kCobol{{"*>", ""}, "", "", false, false};
constexpr CommentSyntax kApl{{"\u235D", ""}, "", "", false, false};
// A code mode with no comments: its lines classify only as blank, directive or code.
constexpr CommentSyntax kNone{{"", ""}, "", "", false, false};

struct ModeSyntax {
  std::string_view name;
  const CommentSyntax* comments;  // nullptr: prose
};

// Matched by name, ignoring ASCII case, in note_syntax, and the first match wins. Every entry
// points at a syntax, which note_syntax dereferences directly.
constexpr ModeSyntax kModes[] = {
    {"C", &kCDirectives},
    {"C++", &kCDirectives},
    {"Objective-C", &kCDirectives},
    {"Objective-C++", &kCDirectives},
    {"C#", &kCDirectives},
    {"Java", &kCLike},
    {"JavaScript", &kCLike},
    {"TypeScript", &kCLike},
    {"JSX", &kCLike},
    {"TSX", &kCLike},
    {"Go", &kCLike},
    {"Rust", &kCLike},
    {"Kotlin", &kCLike},
    {"Scala", &kCLike},
    {"Swift", &kCLike},
    {"Dart", &kCLike},
    {"Groovy", &kCLike},
    {"D", &kCLike},
    {"Haxe", &kCLike},
    {"Modelica", &kCLike},
    {"ProtoBuf", &kCLike},
    {"Web IDL", &kCLike},
    {"Verilog", &kCLike},
    {"SystemVerilog", &kCLike},
    {"TTCN", &kCLike},
    {"TTCN_CFG", &kCLike},
    {"Dylan", &kCLike},
    {"Esper", &kCLike},
    {"FCL", &kCLike},
    {"ECL", &kCLike},
    {"Yacas", &kCLike},
    {"Cypher", &kCLike},
    {"Pug", &kCLike},
    {"LESS", &kCLike},
    {"SCSS", &kCLike},
    {"Sass", &kCLike},
    {"Stylus", &kCLike},
    {"Closure Stylesheets (GSS)", &kCLike},
    {"CSS", &kCss},
    {"PHP", &kCLikeHash},
    {"Squirrel", &kCLikeHash},
    {"MscGen", &kCLikeHash},
    {"MsGenny", &kCLikeHash},
    {"Xù", &kCLikeHash},
    {"Python", &kPython},
    {"Cython", &kPython},
    {"Shell", &kHash},
    {"Ruby", &kHash},
    {"Perl", &kHash},
    {"R", &kHash},
    {"Julia", &kHash},
    {"Crystal", &kHash},
    {"Tcl", &kHash},
    {"YAML", &kHash},
    {"TOML", &kHash},
    {"CMake", &kHash},
    {"Dockerfile", &kHash},
    {"Nginx", &kHash},
    {"Puppet", &kHash},
    {"Gherkin", &kHash},
    {"HXML", &kHash},
    {"LiveScript", &kHash},
    {"RPM Spec", &kHash},
    {"SPARQL", &kHash},
    {"Turtle", &kHash},
    {"NTriples", &kHash},
    {"Sieve", &kHashBlock},
    {"Gas", &kHashBlock},
    {"CoffeeScript", &kCoffee},
    {"PowerShell", &kPowerShell},
    {"Properties files", &kProperties},
    {"SQL", &kSql},
    {"SQLite", &kSql},
    {"PostgreSQL", &kSql},
    {"MS SQL", &kSql},
    {"PLSQL", &kSql},
    {"Pig", &kSql},
    {"MySQL", &kMySql},
    {"MariaDB SQL", &kMySql},
    {"CQL", &kSqlSlashes},
    {"Lua", &kLua},
    {"Haskell", &kHaskell},
    {"Elm", &kHaskell},
    {"VHDL", &kDashes},
    {"Eiffel", &kDashes},
    {"ASN.1", &kDashes},
    {"Common Lisp", &kSemicolon},
    {"Clojure", &kSemicolon},
    {"ClojureScript", &kSemicolon},
    {"Scheme", &kSemicolon},
    {"edn", &kSemicolon},
    {"Z80", &kSemicolon},
    {"MUMPS", &kSemicolon},
    {"mIRC", &kSemicolon},
    {"Asterisk", &kSemicolon},
    {"IDL", &kSemicolon},
    {"NSIS", &kSemicolonHash},
    {"Erlang", &kPercent},
    {"LaTeX", &kPercent},
    {"sTeX", &kPercent},
    {"Oz", &kPercentBlock},
    {"Octave", &kOctave},
    {"HTML", &kMarkupComments},
    {"XML", &kMarkupComments},
    {"Vue", &kMarkupComments},
    {"Angular Template", &kMarkupComments},
    {"DTD", &kMarkupComments},
    {"OCaml", &kMl},
    {"SML", &kMl},
    {"Mathematica", &kMl},
    {"EBNF", &kMl},
    {"Pascal", &kFSharp},
    {"F#", &kFSharp},
    {"VB.NET", &kQuote},
    {"VBScript", &kQuote},
    {"Fortran", &kBang},
    {"Factor", &kBang},
    {"Velocity", &kVelocity},
    {"XQuery", &kXQuery},
    {"WebAssembly", &kWasm},
    {"Jinja", &kJinja},
    {"Cobol", &kCobol},
    {"APL", &kApl},
    {"JSON", &kNone},
    {"JSON-LD", &kNone},
    {"Liquid", &kNone},
    {"Brainfuck", &kNone},
};

// Lines that only bring in other code or set up the file: imports,
// includes, shebangs, XML declarations and "use strict".
bool is_directive_line(std::string_view t) {
  // t arrives trimmed, so each prefix is tested at its first non-blank character.
  static constexpr std::string_view kPrefixes[] = {
      "import ", "package ", "require ",  "require(",  "library(",     "extern crate ",  "@import ", "@use ",
      "<?php",   "<?xml",    "<!DOCTYPE", "<!doctype", "'use strict'", "\"use strict\"", "#!"};
  for (std::string_view prefix : kPrefixes) {
    if (starts_with(t, prefix)) return true;
  }
  if (starts_with(t, "from ") && t.find(" import ") != std::string_view::npos) return true;
  // starts_with succeeded, so t is not empty when back() is read. Without the ";", a "use" line
  // counts as code.
  if ((starts_with(t, "using ") || starts_with(t, "use ")) && t.back() == ';') return true;
  return false;
}

// A comment's text without the decoration around it: repeated marker
// characters, "!" of doc comments, and the "*" that starts lines of block
// comments.
std::string_view comment_text(std::string_view text, char marker) {
  while (!text.empty() && (text.front() == marker || text.front() == '!' || text.front() == '*')) {
    text.remove_prefix(1);
  }
  return trim(text);
}

}  // namespace

// " markdown " is Markdown. A name that is neither Markdown nor in kModes, such as Plain Text,
// gets a default NoteSyntax.
NoteSyntax note_syntax(std::string_view language) {
  const std::string_view name = trim(language);
  const auto same = [&](std::string_view mode) {
    if (mode.size() != name.size()) return false;
    for (std::size_t i = 0; i < mode.size(); ++i) {
      if (lower(mode[i]) != lower(name[i])) return false;
    }
    return true;
  };
  if (same("Markdown")) return NoteSyntax{SyntaxKind::kMarkdown, {}};
  for (const ModeSyntax& mode : kModes) {
    if (same(mode.name)) return NoteSyntax{SyntaxKind::kCode, *mode.comments};
  }
  return NoteSyntax{};
}

// open carries an unclosed comment or tag to the next call, so lines must go in order and share
// one open.
void blank_markup(std::string_view line, std::string& out, OpenMarkup& open) {
  out.assign(line);
  blank_into(line, out.data(), open, AddressHints(line));
}

// Treats one line with nothing carried in; whatever the line leaves open is discarded.
std::string blank_markup(std::string_view line) {
  std::string out;
  OpenMarkup open = OpenMarkup::kNone;
  blank_markup(line, out, open);
  return out;
}

// An empty text yields no lines at all.
NoteLines::NoteLines(std::string_view text, SyntaxKind kind)
    : rest_(text), done_(text.empty()), markdown_(kind == SyntaxKind::kMarkdown) {}

// Lines end at LF, and a CR before it is dropped; a text ending in a line break yields no empty
// last line. In Markdown, the opening fence, each line inside and the closing fence are flagged. A
// close needs the opening character, at least the opening length and only blanks after it, so
// "````" closes "```" but "```js" does not.
bool NoteLines::next(std::string_view& line, bool& fenced) {
  if (done_) return false;
  const std::size_t feed = rest_.find('\n');
  if (feed == std::string_view::npos) {
    line = rest_;
    done_ = true;
  } else {
    std::size_t end = feed;
    if (end > 0 && rest_[end - 1] == '\r') --end;
    line = rest_.substr(0, end);
    rest_.remove_prefix(feed + 1);
    done_ = rest_.empty();
  }
  fenced = false;
  if (!markdown_) return true;
  if (fence_char_ != 0) {
    fenced = true;
    const auto fence = fence_of(line);
    if (fence && fence->c == fence_char_ && fence->length >= fence_length_ && trim(fence->rest).empty()) {
      fence_char_ = 0;
    }
    return true;
  }
  if (const auto fence = fence_of(line)) {
    // A backtick fence's info string holds no backtick (else it is inline code).
    if (fence->c == '~' || fence->rest.find('`') == std::string_view::npos) {
      fence_char_ = fence->c;
      fence_length_ = fence->length;
      fenced = true;
    }
  }
  return true;
}

// Each line is blanked in buffer at its own offset in content, so offsets match and line breaks
// stay. Fenced lines are blanked whole. The returned view points into buffer and lasts only while
// buffer is unchanged.
std::string_view words_text(std::string_view content, SyntaxKind kind, std::string& buffer) {
  buffer.assign(content);
  NoteLines lines(content, kind);
  std::string_view line;
  bool fenced = false;
  OpenMarkup open = OpenMarkup::kNone;
  const AddressHints hints(content);
  while (lines.next(line, fenced)) {
    char* out = buffer.data() + (line.data() - content.data());
    if (fenced) {
      std::memset(out, ' ', line.size());
    } else {
      blank_into(line, out, open, hints);
    }
  }
  return buffer;
}

// Each call starts with nothing carried in, so markup spanning lines is not followed.
std::string strip_inline_markup(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  strip_region(line, 0, line.size(), out);
  return out;
}

// Inside a block comment, a line is a comment up to the close, and any code after the close is
// ignored. Otherwise the checks run in this order: blank, shebang, "#" directives, block opener,
// docstring quotes, line markers, directive prefixes. The first that fits wins.
CodeLineKind CodeLineReader::classify(std::string_view line, std::string_view& text) {
  const std::string_view t = trim(line);
  if (!open_close_.empty()) {
    const std::size_t close = t.find(open_close_);
    if (close != std::string_view::npos) open_close_ = {};
    text = comment_text(t.substr(0, close), '*');
    return CodeLineKind::kComment;
  }
  text = t;
  if (t.empty()) return CodeLineKind::kBlank;
  if (starts_with(t, "#!")) return CodeLineKind::kDirective;
  if (syntax_.hash_directives && t.front() == '#') return CodeLineKind::kDirective;
  const auto block = [&](std::string_view open, std::string_view close) {
    const std::string_view inner = t.substr(open.size());
    const std::size_t end = inner.find(close);
    // Only a block that is not closed on its own line sets open_close_.
    if (end == std::string_view::npos) open_close_ = close;
    text = comment_text(inner.substr(0, end), open.front());
    return CodeLineKind::kComment;
  };
  if (!syntax_.block_open.empty() && starts_with(t, syntax_.block_open)) {
    return block(syntax_.block_open, syntax_.block_close);
  }
  if (syntax_.docstrings) {
    for (std::string_view quotes : {std::string_view("\"\"\""), std::string_view("'''")}) {
      if (starts_with(t, quotes)) return block(quotes, quotes);
    }
  }
  // An empty marker is skipped. The marker's first character is stripped again from the text, so
  // "///" and "##" read like "//" and "#".
  for (std::string_view marker : syntax_.line) {
    if (!marker.empty() && starts_with(t, marker)) {
      text = comment_text(t.substr(marker.size()), marker.front());
      return CodeLineKind::kComment;
    }
  }
  if (is_directive_line(t)) return CodeLineKind::kDirective;
  return CodeLineKind::kCode;
}

}  // namespace penwick::organization
