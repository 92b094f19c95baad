// Import of 10,000 Markdown files and export of a 10,000-note notebook, each
// beside a floor measured in the same run: copying the same bytes as plain
// files (read every file and write it into a fresh folder).
//
//   transfer_bench [notes]     default 10,000
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "notebook.h"
#include "transfer/note_export.h"
#include "transfer/note_import.h"

using namespace penwick;
namespace fs = std::filesystem;

namespace {

void check(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "bench failed: %s\n", what.c_str());
    std::exit(1);
  }
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes;
  bytes.resize(static_cast<std::size_t>(fs::file_size(path)));
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

// The floor: every regular file below `from` read and written anew below `to`.
std::size_t copy_tree(const fs::path& from, const fs::path& to) {
  std::size_t bytes = 0;
  fs::create_directories(to);
  for (const auto& entry : fs::recursive_directory_iterator(from)) {
    const fs::path target = to / fs::relative(entry.path(), from);
    if (entry.is_directory()) {
      fs::create_directories(target);
    } else if (entry.is_regular_file()) {
      const std::string content = read_all(entry.path());
      const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      check(fd >= 0 && ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size()),
            "copy " + target.string());
      ::close(fd);
      bytes += content.size();
    }
  }
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10000;
  constexpr int kRuns = 3;
  bench::ScratchDir scratch;
  const auto notes = bench::generate_notebook(count);

  // Markdown files as another program leaves them: no front matter, a
  // heading or not, the title in the file name.
  const fs::path files = scratch.path() / "markdown";
  fs::create_directories(files);
  for (std::size_t i = 0; i < notes.size(); ++i) {
    const std::string stem =
        notes[i].title.empty() ? "note " + std::to_string(i) : notes[i].title + " " + std::to_string(i);
    std::ofstream(files / (stem + ".md"), std::ios::binary) << notes[i].content;
  }

  int run = 0;
  const double import_floor =
      bench::median_ms(kRuns, [&] { copy_tree(files, scratch.path() / ("copy" + std::to_string(run++))); });
  run = 0;
  const double import_ms = bench::median_ms(kRuns, [&] {
    const fs::path database = scratch.path() / ("import" + std::to_string(run++)) / "penwick.sqlite";
    auto summary = db::import_notes(database, {files}, {});
    check(summary.ok() && summary->imported == count, summary.ok() ? "import count" : summary.error());
  });

  const fs::path notebook = scratch.path() / "notebook.sqlite";
  bench::fill_database(notebook, notes);
  run = 0;
  const double export_ms = bench::median_ms(kRuns, [&] {
    auto summary = db::export_notes(notebook, scratch.path() / ("export" + std::to_string(run++)), {});
    check(summary.ok() && summary->notes == count, summary.ok() ? "export count" : summary.error());
  });
  run = 0;
  const double export_floor = bench::median_ms(
      kRuns, [&] { copy_tree(scratch.path() / "export0", scratch.path() / ("export-copy" + std::to_string(run++))); });

  std::printf("import and export (median of %d runs, ms; floor: copying the same files)\n", kRuns);
  std::printf("%-28s %8s %12s %12s %10s\n", "what", "notes", "floor_ms", "ms", "ratio");
  std::printf("%-28s %8zu %12.1f %12.1f %10.2f\n", "import of Markdown files", count, import_floor, import_ms,
              import_ms / import_floor);
  std::printf("%-28s %8zu %12.1f %12.1f %10.2f\n", "export of the notebook", count, export_floor, export_ms,
              export_ms / export_floor);
  return 0;
}
