#include "app/page_origin.h"

#include <array>
#include <cctype>
#include <string>

namespace penwick::app {

bool uri_has_origin(std::string_view uri, std::string_view origin) {
  if (origin.empty() || !uri.starts_with(origin)) return false;
  if (uri.size() == origin.size()) return true;
  const char next = uri[origin.size()];
  return next == '/' || next == '?' || next == '#';
}

NavigationVerdict judge_navigation(std::string_view uri, std::string_view app_origin) {
  if (uri_has_origin(uri, app_origin)) return NavigationVerdict::allow;
  // Frames start blank. The page writes no srcdoc frames, so none may load:
  // a frame of its own text would be one more place for script to run.
  if (uri == "about:blank") return NavigationVerdict::allow;
  if (uri.starts_with("https://") || uri.starts_with("http://") || uri.starts_with("mailto:")) {
    return NavigationVerdict::open_outside;
  }
  return NavigationVerdict::refuse;
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A header field's name as a mail program reads it: percent-escapes decoded,
// letters in lower case.
std::string field_name(std::string_view raw) {
  std::string name;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '%' && i + 2 < raw.size() && hex_value(raw[i + 1]) >= 0 && hex_value(raw[i + 2]) >= 0) {
      name += static_cast<char>(hex_value(raw[i + 1]) * 16 + hex_value(raw[i + 2]));
      i += 2;
    } else {
      name += raw[i];
    }
  }
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

}  // namespace

std::string outside_link(std::string_view uri) {
  if (!uri.starts_with("mailto:")) return std::string(uri);
  // A mail link may fill in a message, never attach files or change where
  // it goes beyond the copies it names.
  static constexpr std::array<std::string_view, 4> kKept = {"subject", "body", "cc", "bcc"};
  uri = uri.substr(0, uri.find('#'));
  const auto question = uri.find('?');
  std::string link(uri.substr(0, question));
  if (question == std::string_view::npos) return link;
  std::string_view fields = uri.substr(question + 1);
  char separator = '?';
  while (!fields.empty()) {
    const auto amp = fields.find('&');
    const std::string_view field = fields.substr(0, amp);
    fields = amp == std::string_view::npos ? std::string_view() : fields.substr(amp + 1);
    const auto equals = field.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string name = field_name(field.substr(0, equals));
    bool kept = false;
    for (const auto allowed : kKept) kept = kept || name == allowed;
    if (!kept) continue;
    link += separator;
    link += field;
    separator = '&';
  }
  return link;
}

}  // namespace penwick::app
