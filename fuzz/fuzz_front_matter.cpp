// Front matter on arbitrary bytes: splitting, reading a note file and
// rewriting the app's own keys, checked against what the import and the
// notes folder rely on. Nothing of a file is ever lost: an unreadable block
// stays whole in the body, and a rewrite keeps every key it was not asked
// to change as it was written.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/unicode.h"
#include "note_files/front_matter.h"
#include "note_files/note_file.h"

namespace {

using namespace penwick;
using namespace penwick::note_files;

#define CHECK(condition)                                                           \
  do {                                                                             \
    if (!(condition)) {                                                            \
      std::fprintf(stderr, "check failed at line %d: %s\n", __LINE__, #condition); \
      std::abort();                                                                \
    }                                                                              \
  } while (false)

bool inside(std::string_view part, std::string_view whole) {
  return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

// `text` as it reads back after yaml_scalar: ill-formed bytes become U+FFFD.
std::string well_formed(std::string_view text) {
  std::string out;
  for_each_char(text, [&](char32_t c, std::size_t offset, std::size_t length) {
    if (c == kReplacementCharacter) {
      append_utf8(out, c);
    } else {
      out.append(text.substr(offset, length));
    }
  });
  return out;
}

void check_split(std::string_view text, const FrontMatter& front) {
  switch (front.status) {
    case FrontMatter::Status::absent:
      CHECK(front.entries.empty() && front.body == text && front.error.empty());
      break;
    case FrontMatter::Status::unreadable:
      CHECK(front.entries.empty() && front.body == text && !front.error.empty());
      CHECK(first_invalid_utf8(front.error) == std::string::npos && front.error.find('\n') == std::string::npos);
      break;
    case FrontMatter::Status::read: {
      CHECK(front.error.empty() && text.starts_with("---") && text.ends_with(front.body));
      CHECK(inside(front.block, text) && inside(front.body, text));
      std::unordered_set<std::string> keys;
      for (const FrontMatterEntry& entry : front.entries) {
        CHECK(!entry.key.empty() && keys.insert(entry.key).second);
        CHECK(inside(entry.source, front.block) && !entry.source.empty());
        CHECK(entry.shape == FrontMatterEntry::Shape::list || entry.items.empty());
      }
      break;
    }
  }
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Sets "title" to `title`, removes "updated", adds or sets "id". A leading
// byte order mark stays in front of the block.
void check_rewrite(std::string_view text, std::string_view title) {
  const bool marked = text.starts_with(kByteOrderMark);
  const FrontMatter front = split_front_matter(marked ? text.substr(kByteOrderMark.size()) : text);
  const std::vector<FrontMatterChange> changes = {
      {"title", yaml_scalar(title)},
      {"updated", std::nullopt},
      {"id", yaml_scalar("0190abcd-0000-7000-8000-000000000001")},
  };
  const Result<std::string> rewritten = rewrite_front_matter(text, changes, "body");
  const bool can = front.status == FrontMatter::Status::absent || front.rewritable;
  if (front.status == FrontMatter::Status::unreadable) {
    CHECK(!rewritten && rewritten.error() == front.error);
    return;
  }
  CHECK(rewritten.ok() == can);
  if (!rewritten) return;
  CHECK(rewritten->starts_with(kByteOrderMark) == marked);
  const FrontMatter after = split_front_matter(std::string_view(*rewritten).substr(marked ? kByteOrderMark.size() : 0));
  CHECK(after.status == FrontMatter::Status::read && after.body == "body");
  std::vector<std::string_view> kept_before;
  std::vector<std::string_view> kept_after;
  for (const FrontMatterEntry& entry : front.entries) {
    if (entry.key != "title" && entry.key != "updated" && entry.key != "id") kept_before.push_back(entry.source);
  }
  bool has_title = false;
  for (const FrontMatterEntry& entry : after.entries) {
    CHECK(entry.key != "updated");
    if (entry.key == "title") {
      has_title = true;
      CHECK(entry.shape == FrontMatterEntry::Shape::scalar && entry.scalar == well_formed(title));
    } else if (entry.key == "id") {
      CHECK(entry.scalar == "0190abcd-0000-7000-8000-000000000001");
    } else {
      kept_after.push_back(entry.source);
    }
  }
  CHECK(has_title && kept_after == kept_before);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const FrontMatter front = split_front_matter(input);
  check_split(input, front);

  // The first line after the block's opening stands in for a typed title.
  const std::size_t line = input.find('\n');
  const std::string_view title =
      line == std::string_view::npos ? input : input.substr(line + 1, input.find('\n', line + 1) - line - 1);
  check_rewrite(input, title);

  // Every text the writer gives reads back, alone and in a list.
  const std::string block = "---\nvalue: " + yaml_scalar(title) +
                            "\nlist: " + yaml_flow_list({std::string(title), std::string(title)}) + "\n---\n";
  const FrontMatter written = split_front_matter(block);
  CHECK(written.status == FrontMatter::Status::read && written.entries.size() == 2);
  CHECK(written.entries[0].scalar == well_formed(title));
  CHECK(written.entries[1].items == (std::vector<std::string>{well_formed(title), well_formed(title)}));

  if (first_invalid_utf8(input) == std::string_view::npos) {
    const NoteFileContents contents = read_note_file(input);
    CHECK(inside(contents.body, input) && input.ends_with(contents.body));
    CHECK(contents.front_matter == FrontMatter::Status::read || contents.body == input ||
          (input.starts_with(kByteOrderMark) && contents.body == input.substr(kByteOrderMark.size())));
  }
  return 0;
}
