// The command router on arbitrary arguments, on a scratch database. The
// input's first line is the command name, the rest the arguments' JSON text;
// text that does not parse is handed to every argument key as a string.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "commands/router.h"
#include "db/note_store.h"

namespace {

using penwick::commands::Json;

class QuietApp : public penwick::commands::AppHandle {
 public:
  void finish_quit() override {}
  void cancel_quit() override {}
};

// A database in a temporary folder, started like the app's and replaced now
// and then so the notebook (and each organization pass) stays small.
class Scratch {
 public:
  Scratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "penwick-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    folder_ = pattern;
    reset();
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }

  const penwick::commands::CommandContext& context() {
    if (++runs_ % 64 == 0) reset();
    return context_;
  }

 private:
  void reset() {
    std::error_code ec;
    std::filesystem::remove_all(folder_ / "data", ec);
    auto started = penwick::db::initialize_note_store_at(folder_ / "data" / "penwick.sqlite");
    if (!started) {
      std::fprintf(stderr, "start-up failed: %s\n", started.error().c_str());
      std::abort();
    }
    context_ = {started->database, &app_};
  }

  std::filesystem::path folder_;
  QuietApp app_;
  penwick::commands::CommandContext context_;
  long runs_ = 0;
};

Json every_key(const std::string& text) {
  return {{"noteId", text},  {"collectionId", text},
          {"name", text},    {"query", text},
          {"version", text}, {"input", {{"id", text}, {"title", text}, {"content", text}, {"language", text}}}};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Scratch scratch;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t cut = input.find('\n');
  std::string name(input.substr(0, cut));
  std::string text(cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1));

  Json args = Json::parse(text, nullptr, false);
  if (args.is_discarded()) args = every_key(text);
  auto result = penwick::commands::route_command(name, args, scratch.context());
  if (result) {
    // Answers must serialise; invalid UTF-8 stored in a note is replaced.
    std::string answer = result->dump(-1, ' ', false, Json::error_handler_t::replace);
    if (!Json::accept(answer)) std::abort();
  } else if (result.error().empty() || result.error().rfind("Quillnest ran into an internal error", 0) == 0) {
    // A handler threw, or a failure came without a text.
    std::fprintf(stderr, "bad failure for %s: '%s'\n", name.c_str(), result.error().c_str());
    std::abort();
  }
  return 0;
}
