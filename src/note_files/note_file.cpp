/*
 * Writes a note as a text file with a front matter block, and reads such files back.
 * render_note_file emits the fixed export keys. read_note_file drops a leading byte order mark,
 * takes the block from split_front_matter and pulls the known fields from its entries. It then
 * decides whether the body starts after the block or keeps it. Times pass through parse_timestamp,
 * which checks a date, an optional time and an optional zone, then rewrites them in UTC with the
 * civil-day helpers.
 */
#include "note_files/note_file.h"

#include <array>
#include <cstdint>
#include <cstdio>

namespace penwick::note_files {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The keys an export writes.
constexpr std::array<std::string_view, 8> kExportKeys = {"title", "created",  "updated", "collection",
                                                         "tags",  "language", "id",      "conflict_of"};

bool is_export_key(std::string_view key) {
  for (std::string_view known : kExportKeys) {
    if (key == known) return true;
  }
  return false;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Takes exactly 36 characters: dashes at indexes 8, 13, 18 and 23, and lower-case hex digits
// everywhere else, so upper-case hex is refused.
bool is_note_id(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !(is_digit(text[i]) || (text[i] >= 'a' && text[i] <= 'f'))) return false;
  }
  return true;
}

// Reads `count` digits at pos.
std::optional<int> digits(std::string_view text, std::size_t& pos, std::size_t count) {
  // pos moves past each digit read, so callers can chain reads. On failure it is left part way,
  // which does not matter because every caller then gives up.
  if (pos + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[pos++];
    if (!is_digit(c)) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t year, int month, int day) {
  // Years count from March so that a leap day ends its year. For the epoch itself, year becomes
  // 1969, era 4, year_of_era 369, day_of_year 306 and day_of_era 135080, and 4 * 146097 + 135080 -
  // 719468 gives 0.
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t year_of_era = year - era * 400;
  const std::int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

// Inverse of days_from_civil: day 0 comes back as 1970, 1, 1. The era division rounds negative
// counts down.
void civil_from_days(std::int64_t days, std::int64_t& year, int& month, int& day) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t day_of_era = days - era * 146097;
  const std::int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::int64_t mp = (5 * day_of_year + 2) / 153;
  day = static_cast<int>(day_of_year - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
}

// month must be 1 to 12, which parse_timestamp checks before calling. 2000 is a leap year; 1900 is
// not.
int days_in_month(std::int64_t year, int month) {
  static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[static_cast<std::size_t>(month - 1)];
}

void append_line(std::string& out, std::string_view key, std::string_view value) {
  out.append(key);
  out.append(": ");
  out.append(value);
  out.push_back('\n');
}

}  // namespace

// Every key but conflict_of is written even when its value is empty; conflict_of appears only for
// a conflict copy.
std::string render_note_file(const NoteFileHeader& header, std::string_view body) {
  std::string out;
  out.reserve(body.size() + 256);
  out.append("---\n");
  append_line(out, "title", yaml_scalar(header.title));
  append_line(out, "created", yaml_scalar(header.created));
  append_line(out, "updated", yaml_scalar(header.updated));
  append_line(out, "collection", yaml_scalar(header.collection));
  append_line(out, "tags", yaml_flow_list(header.tags));
  append_line(out, "language", yaml_scalar(header.language));
  append_line(out, "id", yaml_scalar(header.id));
  if (!header.conflict_of.empty()) append_line(out, "conflict_of", yaml_scalar(header.conflict_of));
  out.append("---\n");
  out.append(body);
  return out;
}

// A successful read always comes back as YYYY-MM-DDTHH:MM:SSZ in UTC. A date alone stands for
// midnight.
std::optional<std::string> parse_timestamp(std::string_view text) {
  std::size_t pos = 0;
  const auto year = digits(text, pos, 4);
  if (!year || pos >= text.size() || text[pos++] != '-') return std::nullopt;
  const auto month = digits(text, pos, 2);
  if (!month || pos >= text.size() || text[pos++] != '-') return std::nullopt;
  const auto day = digits(text, pos, 2);
  // The month range is tested before days_in_month indexes its table. A 30 February fails here.
  if (!day || *month < 1 || *month > 12 || *day < 1 || *day > days_in_month(*year, *month)) return std::nullopt;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int offset_minutes = 0;
  if (pos < text.size()) {
    if (text[pos] != 'T' && text[pos] != 't' && text[pos] != ' ') return std::nullopt;
    ++pos;
    const auto h = digits(text, pos, 2);
    if (!h || pos >= text.size() || text[pos++] != ':') return std::nullopt;
    const auto m = digits(text, pos, 2);
    if (!m) return std::nullopt;
    hour = *h;
    minute = *m;
    if (pos < text.size() && text[pos] == ':') {
      ++pos;
      const auto s = digits(text, pos, 2);
      if (!s) return std::nullopt;
      second = *s;
      if (pos < text.size() && text[pos] == '.') {
        ++pos;
        const std::size_t start = pos;
        while (pos < text.size() && is_digit(text[pos])) ++pos;
        if (pos == start) return std::nullopt;  // fractions of a second are dropped
      }
    }
    if (hour > 23 || minute > 59 || second > 60) return std::nullopt;
    if (second == 60) second = 59;  // a leap second, kept within its minute
    while (pos < text.size() && text[pos] == ' ') ++pos;
    if (pos < text.size()) {
      const char zone = text[pos++];
      if (zone == 'Z' || zone == 'z') {
        // UTC
      } else if (zone == '+' || zone == '-') {
        const auto oh = digits(text, pos, 2);
        if (!oh) return std::nullopt;
        int om = 0;
        // Minutes are optional, with or without a colon: "+02", "+0200" and "+02:00" all give 120
        // minutes.
        if (pos < text.size()) {
          if (text[pos] == ':') ++pos;
          const auto m2 = digits(text, pos, 2);
          if (!m2) return std::nullopt;
          om = *m2;
        }
        if (*oh > 23 || om > 59) return std::nullopt;
        offset_minutes = (zone == '+' ? 1 : -1) * (*oh * 60 + om);
      } else {
        return std::nullopt;
      }
    }
    if (pos != text.size()) return std::nullopt;
  }
  // The offset is subtracted: at +02:00, a local 01:30 lies 1800 seconds before that day's
  // midnight in UTC.
  std::int64_t seconds = days_from_civil(*year, *month, *day) * 86400 + hour * 3600 + minute * 60 + second -
                         static_cast<std::int64_t>(offset_minutes) * 60;
  // Floor division: for -1800, (-1800 - 86399) / 86400 is -1. That leaves rest at 84600, which
  // prints as 23:30:00 of the previous day.
  std::int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
  std::int64_t rest = seconds - days * 86400;
  std::int64_t utc_year = 0;
  int utc_month = 0;
  int utc_day = 0;
  civil_from_days(days, utc_year, utc_month, utc_day);
  // An offset can carry a time in year 0000 or 9999 outside the four digits the format writes;
  // such a time is refused.
  if (utc_year < 0 || utc_year > 9999) return std::nullopt;
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02dZ", static_cast<int>(utc_year), utc_month, utc_day,
                static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60));
  return std::string(buffer);
}

// Status and error are copied in every case, and the body starts as the whole text, so an absent
// or unreadable block leaves the note whole. Only a read block is scanned for fields.
NoteFileContents read_note_file(std::string_view text) {
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  NoteFileContents contents;
  const FrontMatter block = split_front_matter(text);
  contents.front_matter = block.status;
  contents.body = text;
  contents.front_matter_error = block.error;
  if (block.status != FrontMatter::Status::read) return contents;
  bool only_export_keys = true;
  bool has_tags = false;
  for (const FrontMatterEntry& entry : block.entries) {
    if (!is_export_key(entry.key)) only_export_keys = false;
    if (entry.key == "tags") {
      has_tags = true;
      // Tags split on commas and blanks, so "#a, #b c" gives a, b and c. Aliases split only on
      // commas and line breaks, so an alias may hold spaces.
      for (std::string& tag : items_of(entry, ", \t\n")) {
        if (tag.starts_with('#')) tag.erase(0, 1);
        if (!tag.empty()) contents.tags.push_back(std::move(tag));
      }
    } else if (entry.key == "aliases") {
      contents.aliases = items_of(entry, ",\n");
    }
    // Tags and aliases are read above whatever their shape; every other field must be a scalar.
    if (entry.shape != FrontMatterEntry::Shape::scalar) continue;
    const std::string& value = entry.scalar;
    if (entry.key == "title") {
      contents.title = value;
    } else if (entry.key == "created" || (entry.key == "date" && !contents.created)) {
      contents.created = parse_timestamp(value);
    } else if (entry.key == "updated") {
      contents.updated = parse_timestamp(value);
    } else if (entry.key == "language") {
      contents.language = value;
    } else if (entry.key == "id" && is_note_id(value)) {
      contents.id = value;
    } else if (entry.key == "conflict_of" && is_note_id(value)) {
      contents.conflict_of = value;
    }
  }
  // An export's tags are the ones the organization pass gave; tags in a file
  // of another tool are the writer's own, which the store cannot hold, so
  // such a block stays in the body.
  if (has_tags && !contents.id) only_export_keys = false;
  // The block is split off only when it holds nothing but export keys and, if it has tags, an id.
  if (only_export_keys) contents.body = block.body;
  return contents;
}

}  // namespace penwick::note_files
