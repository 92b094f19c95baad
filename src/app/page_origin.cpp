#include "app/page_origin.h"

namespace penwick::app {

bool uri_has_origin(std::string_view uri, std::string_view origin) {
  if (origin.empty() || !uri.starts_with(origin)) return false;
  if (uri.size() == origin.size()) return true;
  const char next = uri[origin.size()];
  return next == '/' || next == '?' || next == '#';
}

NavigationVerdict judge_navigation(std::string_view uri, std::string_view app_origin) {
  if (uri_has_origin(uri, app_origin)) return NavigationVerdict::allow;
  if (uri == "about:blank" || uri == "about:srcdoc") return NavigationVerdict::allow;
  if (uri.starts_with("https://") || uri.starts_with("http://") || uri.starts_with("mailto:")) {
    return NavigationVerdict::open_outside;
  }
  return NavigationVerdict::refuse;
}

}  // namespace penwick::app
