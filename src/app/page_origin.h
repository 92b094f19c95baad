// Which addresses belong to the application's own page.
#pragma once

#include <string>
#include <string_view>

namespace penwick::app {

// True when `uri` lies under `origin` ("scheme://host[:port]"): equal to it,
// or followed by '/', '?' or '#'. Case-sensitive, as WebKit normalises the
// scheme and host of the URIs it reports.
bool uri_has_origin(std::string_view uri, std::string_view origin);

// What the web view does with a navigation to `uri`.
enum class NavigationVerdict {
  allow,         // the app's own page, or a blank frame (about:blank)
  open_outside,  // a web or mail address: the user's browser opens it
  refuse,        // anything else (files, data, other schemes)
};

NavigationVerdict judge_navigation(std::string_view uri, std::string_view app_origin);

// The address handed to the user's own program for an open_outside link.
// Web addresses pass unchanged. A mailto: link keeps its recipients and only
// the fields subject, body, cc and bcc (names matched as a mail program
// reads them: any letter case, percent-escapes decoded); every other field
// (attach, to, in-reply-to...) and any fragment are dropped.
std::string outside_link(std::string_view uri);

}  // namespace penwick::app
