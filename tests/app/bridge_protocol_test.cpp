/*
 * Tests how the page's bridge requests are parsed into their variant kinds, including the
 * lone-surrogate repair, which the parsed content shows has already been applied. It also covers
 * the JSON replies and event scripts sent back to the page, and the origin, navigation and
 * mail-link rules for addresses the window meets. render flattens a parsed request into one line,
 * so each case compares a single string, and operations show as their numeric enumerator values.
 */
#include <gtest/gtest.h>

#include "app/bridge_protocol.h"
#include "app/page_origin.h"

namespace penwick::app {
namespace {

// Renders a parsed request as a compact line, or "error: text".
std::string render(std::string_view json) {
  // A parse error becomes "error: " followed by its text, so refusals compare as strings too.
  auto parsed = parse_bridge_request(json);
  if (!parsed.ok()) return "error: " + parsed.error();
  // The generic lambda picks a branch per alternative with if constexpr; the final else covers the
  // process request.
  return std::visit(
      [](const auto& request) -> std::string {
        using T = std::decay_t<decltype(request)>;
        if constexpr (std::is_same_v<T, InvokeRequest>) {
          return "invoke " + request.command + " " + request.args.dump();
        } else if constexpr (std::is_same_v<T, WindowRequest>) {
          // Printing op as an int pins the enumerator order, for example is_visible as 0 and
          // destroy as 4.
          return "window " + std::to_string(static_cast<int>(request.op));
        } else if constexpr (std::is_same_v<T, CloseResponse>) {
          return "close " + std::to_string(request.id) + (request.allow ? " allow" : " refuse");
        } else if constexpr (std::is_same_v<T, UpdaterRequest>) {
          return "updater " + std::to_string(static_cast<int>(request.op)) +
                 " timeout=" + std::to_string(request.timeout_ms) + " handle=" + std::to_string(request.handle) +
                 (request.progress ? " progress" : "");
        } else {
          return "process " + std::to_string(static_cast<int>(request.op)) +
                 (request.text.is_null() ? "" : " " + request.text.dump());
        }
      },
      parsed.value());
}

TEST(BridgeProtocol, ReadsTheUpdaterCallsAndTheirArguments) {
  // The timeout is optional and defaults to 0, and must lie between 0 and 600000 milliseconds
  // (600001 is refused). The handle must be a JSON integer and progress a boolean. Unlisted
  // operations are refused by name.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"kind":"updater","op":"check","timeout":30000})", "updater 0 timeout=30000 handle=0"},
      {R"({"kind":"updater","op":"check"})", "updater 0 timeout=0 handle=0"},
      {R"({"kind":"updater","op":"check","timeout":-1})",
       "error: Quillnest refused the call: the check's timeout must be a whole number of milliseconds up to ten "
       "minutes."},
      {R"({"kind":"updater","op":"check","timeout":600001})",
       "error: Quillnest refused the call: the check's timeout must be a whole number of milliseconds up to ten "
       "minutes."},
      {R"({"kind":"updater","op":"download","handle":3})", "updater 1 timeout=0 handle=3"},
      {R"({"kind":"updater","op":"install","handle":3})", "updater 2 timeout=0 handle=3"},
      {R"({"kind":"updater","op":"download_and_install","handle":4,"progress":true})",
       "updater 3 timeout=0 handle=4 progress"},
      {R"({"kind":"updater","op":"download_and_install","handle":"4"})",
       "error: Quillnest refused the call: the updater call needs the whole-number handle of a found update."},
      {R"({"kind":"updater","op":"download","handle":4,"progress":1})",
       "error: Quillnest refused the call: the updater call's progress must be true or false."},
      {R"({"kind":"updater","op":"set_endpoint"})",
       "error: Quillnest refused the call: the page may not use 'updater.set_endpoint'."},
      {R"({"kind":"updater"})", "error: Quillnest refused the call: the updater call names no operation."},
  };
  for (const auto& [json, expected] : cases) EXPECT_EQ(render(json), expected) << json;
}

TEST(BridgeProtocol, ReadsTheThreeKindsAndRefusesEverythingElse) {
  // A missing or null args becomes {}, while any other shape passes through. Operation names are
  // case-sensitive ("Hide" is refused). A close response needs both fields with their exact types.
  // keep_unsaved needs text to be an object or an explicit null. Every unparsable or non-object
  // request gets the same message.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"kind":"invoke","command":"get_note","args":{"noteId":"n1"}})", R"(invoke get_note {"noteId":"n1"})"},
      {R"({"kind":"invoke","command":"list_notes"})", "invoke list_notes {}"},
      {R"({"kind":"invoke","command":"list_notes","args":null})", "invoke list_notes {}"},
      // Argument shapes are the router's business.
      {R"({"kind":"invoke","command":"get_note","args":[1]})", "invoke get_note [1]"},
      {R"({"kind":"invoke","command":7})", "error: Quillnest refused the call: the call names no command."},
      {R"({"kind":"window","op":"is_visible"})", "window 0"},
      {R"({"kind":"window","op":"destroy"})", "window 4"},
      {R"({"kind":"window","op":"maximize"})",
       "error: Quillnest refused the call: the page may not use 'window.maximize'."},
      {R"({"kind":"window","op":"Hide"})", "error: Quillnest refused the call: the page may not use 'window.Hide'."},
      {R"({"kind":"window"})", "error: Quillnest refused the call: the window call names no operation."},
      {R"({"kind":"close-response","id":3,"allow":true})", "close 3 allow"},
      {R"({"kind":"close-response","id":4,"allow":false})", "close 4 refuse"},
      {R"({"kind":"close-response","id":"4","allow":false})",
       "error: Quillnest refused the call: the close response needs a whole-number id and a true/false allow."},
      {R"({"kind":"close-response","id":4})",
       "error: Quillnest refused the call: the close response needs a whole-number id and a true/false allow."},
      {R"({"kind":"process","op":"exit"})", "error: Quillnest refused the call: the page may not use 'process.exit'."},
      {R"({"kind":"process","op":"restart"})", "process 0"},
      {R"({"kind":"process"})", "error: Quillnest refused the call: the process call names no operation."},
      {R"({"kind":"process","op":"keep_unsaved","text":{"id":"n1","content":"words"}})",
       R"(process 1 {"id":"n1","content":"words"})"},
      {R"({"kind":"process","op":"keep_unsaved","text":null})", "process 1"},
      {R"({"kind":"process","op":"keep_unsaved","text":"words"})",
       "error: Quillnest refused the call: the process call's text must be an object or null."},
      {R"({"kind":"process","op":"keep_unsaved"})",
       "error: Quillnest refused the call: the process call's text must be an object or null."},
      {R"({"kind":"process","op":"read_unsaved"})", "process 2"},
      {R"({"command":"list_notes"})", "error: Quillnest refused the call: the request names no kind."},
      {R"([1,2])", "error: Quillnest refused the call: the request is not a JSON object."},
      {R"({"kind":)", "error: Quillnest refused the call: the request is not a JSON object."},
      {"", "error: Quillnest refused the call: the request is not a JSON object."},
  };
  for (const auto& [json, expected] : cases) EXPECT_EQ(render(json), expected) << json;
}

// A lone UTF-16 surrogate reaches the shell as an escape that JSON parsers
// refuse; it must not make the request (a note being saved) unreadable.
TEST(BridgeProtocol, LoneSurrogatesReadAsReplacementCharacters) {
  const std::pair<std::string_view, std::string_view> repairs[] = {
      {R"("a\ud800b")", R"("a\ufffdb")"},
      {R"("a\udc00b")", R"("a\ufffdb")"},
      {R"("end\uDBFF")", R"("end\ufffd")"},
      {R"("\udc00\ud800")", R"("\ufffd\ufffd")"},
      {R"("\ud800\ud800\udc00")", R"("\ufffd\ud800\udc00")"},
      {R"("\ud83d\ude00 kept")", R"("\ud83d\ude00 kept")"},
      {R"("\u00e9 \n \"q\" kept")", R"("\u00e9 \n \"q\" kept")"},
      // An escaped backslash followed by "ud800" is text, not an escape.
      {R"("\\ud800")", R"("\\ud800")"},
      {R"("\ud800\u12")", R"("\ufffd\u12")"},
  };
  for (const auto& [json, repaired] : repairs) EXPECT_EQ(replace_lone_surrogate_escapes(json), repaired) << json;

  // After parsing, the repaired escape appears as the three UTF-8 bytes of U+FFFD, and a valid
  // pair as a single four-byte character.
  EXPECT_EQ(render(R"({"kind":"invoke","command":"save_note","args":{"content":"half \ud83d pair"}})"),
            "invoke save_note {\"content\":\"half \xef\xbf\xbd pair\"}");
  EXPECT_EQ(render(R"({"kind":"invoke","command":"save_note","args":{"content":"whole \ud83d\ude00"}})"),
            "invoke save_note {\"content\":\"whole \xf0\x9f\x98\x80\"}");
}

// Page input of any depth is taken without copying or writing it out
// recursively (either would overflow the stack).
TEST(BridgeProtocol, DeeplyNestedInputIsReadWithoutRecursion) {
  // 100000 levels of nesting on each side.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  auto args = parse_bridge_request(R"({"kind":"invoke","command":"get_note","args":)" + deep + "}");
  ASSERT_TRUE(args.ok());
  // The nested args are kept as parsed.
  EXPECT_TRUE(std::get<InvokeRequest>(args.value()).args.is_array());
  // A deeply nested op is refused as naming no operation, not as a crash.
  EXPECT_EQ(render(R"({"kind":"window","op":)" + deep + "}"),
            "error: Quillnest refused the call: the window call names no operation.");
}

TEST(BridgeProtocol, RepliesAndEventsAreValidJsonAndScriptsWhateverTheText) {
  EXPECT_EQ(ok_reply(nullptr), R"({"ok":null})");
  EXPECT_EQ(ok_reply(Json::array({1, "a"})), R"({"ok":[1,"a"]})");
  EXPECT_EQ(error_reply("Note not found: \"x\"\n"), R"({"error":"Note not found: \"x\"\n"})");
  // Invalid UTF-8 from a store message must not break the reply.
  EXPECT_TRUE(Json::accept(error_reply(std::string("bad \xff byte"))));

  EXPECT_EQ(
      event_script("penwick://new-note", nullptr),
      R"(window.dispatchEvent(new CustomEvent("penwick:event", {detail: {"event":"penwick://new-note","payload":null}}));)");
  // Line and paragraph separators are escaped: they would end a string in older script engines.
  const std::string tricky = event_script("e", "\xe2\x80\xa8</script>\"");
  EXPECT_EQ(tricky.find("\xe2\x80\xa8"), std::string::npos);
  EXPECT_NE(tricky.find(R"(\u2028</script>\")"), std::string::npos);
  // The id is written as a bare number in the event detail.
  EXPECT_EQ(close_request_script(12),
            R"(window.dispatchEvent(new CustomEvent("penwick:close-requested", {detail: {id: 12}}));)");
}

TEST(PageOrigin, OnlyTheAppsOwnPageIsTrustedAndOtherAddressesLeaveTheWindow) {
  // The origin must be followed by the end, '/' or '?'. A plain prefix match is not enough, as the
  // port 14200 case shows, and neither is the origin text appearing later in the path.
  EXPECT_TRUE(uri_has_origin("penwick://app/index.html", "penwick://app"));
  EXPECT_TRUE(uri_has_origin("penwick://app", "penwick://app"));
  EXPECT_TRUE(uri_has_origin("penwick://app?x", "penwick://app"));
  EXPECT_FALSE(uri_has_origin("penwick://app.example.com/", "penwick://app"));
  EXPECT_FALSE(uri_has_origin("penwick://application/", "penwick://app"));
  EXPECT_FALSE(uri_has_origin("http://localhost:14200/", "http://localhost:1420"));
  EXPECT_FALSE(uri_has_origin("https://example.com/penwick://app/", "penwick://app"));

  // The app's own origin and about:blank load in the window. http, https and mailto go outside.
  // Every other address is refused, including about:srcdoc and another host under the app's own
  // scheme.
  const std::pair<std::string_view, NavigationVerdict> cases[] = {
      {"penwick://app/index.html#tab", NavigationVerdict::allow},
      {"about:blank", NavigationVerdict::allow},
      {"about:srcdoc", NavigationVerdict::refuse},
      {"https://example.com/", NavigationVerdict::open_outside},
      {"http://example.com/", NavigationVerdict::open_outside},
      {"mailto:someone@example.com", NavigationVerdict::open_outside},
      {"file:///etc/passwd", NavigationVerdict::refuse},
      {"data:text/html,hi", NavigationVerdict::refuse},
      {"javascript:alert(1)", NavigationVerdict::refuse},
      {"penwick://other/index.html", NavigationVerdict::refuse},
  };
  for (const auto& [uri, verdict] : cases) EXPECT_EQ(judge_navigation(uri, "penwick://app"), verdict) << uri;
}

TEST(PageOrigin, MailLinksKeepOnlyTheMessageFields) {
  // Non-mailto links pass unchanged. A mailto link keeps only subject, body, cc and bcc pairs,
  // whose names are matched case-insensitively after percent-decoding and kept as written. Other
  // names, pairs without '=' or a name, and the fragment are dropped, and the '?' goes when
  // nothing is left.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"https://example.com/a?attach=x#top", "https://example.com/a?attach=x#top"},
      {"mailto:ana@example.com", "mailto:ana@example.com"},
      {"mailto:ana@example.com?subject=Hi&body=Line%0A2", "mailto:ana@example.com?subject=Hi&body=Line%0A2"},
      {"mailto:ana@example.com?cc=b@example.com&bcc=c@example.com",
       "mailto:ana@example.com?cc=b@example.com&bcc=c@example.com"},
      {"mailto:ana@example.com?attach=/home/ana/.ssh/id_rsa", "mailto:ana@example.com"},
      {"mailto:ana@example.com?subject=Hi&attach=%2Fetc%2Fpasswd&body=x", "mailto:ana@example.com?subject=Hi&body=x"},
      {"mailto:ana@example.com?ATTACH=x&Attachment=y&Subject=kept", "mailto:ana@example.com?Subject=kept"},
      {"mailto:ana@example.com?%61ttach=x&%73ubject=kept", "mailto:ana@example.com?%73ubject=kept"},
      {"mailto:ana@example.com?to=eve@example.com&in-reply-to=x&subject=s", "mailto:ana@example.com?subject=s"},
      {"mailto:ana@example.com?attach=x", "mailto:ana@example.com"},
      {"mailto:ana@example.com?subject&body=b&=x&&", "mailto:ana@example.com?body=b"},
      {"mailto:?body=x&attach=y#frag", "mailto:?body=x"},
      {"mailto:ana@example.com#attach=x", "mailto:ana@example.com"},
  };
  for (const auto& [link, handed] : cases) EXPECT_EQ(outside_link(link), handed) << link;
}

}  // namespace
}  // namespace penwick::app
