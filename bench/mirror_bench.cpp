// The notes folder: the first mirror of a notebook beside an export of the
// same notebook (its floor), a save until its file is on disk, a file change
// until its note holds it, and the process's CPU time while it keeps an idle
// folder of that many files.
//
//   mirror_bench [notes]     default 10,000
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "db/database.h"
#include "db/notes.h"
#include "notebook.h"
#include "transfer/note_export.h"
#include "transfer/notes_folder.h"

using namespace penwick;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Ends the whole process with status 1, so one failed step stops every later measurement.
void check(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "bench failed: %s\n", what.c_str());
    std::exit(1);
  }
}

// Reads the file as raw bytes. A file that cannot be opened yields an empty string, so the polling
// loops below simply try again.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// CPU time used by every thread of the process, in seconds, including the mirror's thread.
double cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The first note list_notes returns; an empty or failed listing ends the bench.
std::string first_note_id(const fs::path& database) {
  auto notes = db::list_notes(database);
  check(notes && !notes->empty(), "list notes");
  return notes->front().id;
}

// The file of a note in the folder, by the id in its front matter.
fs::path file_of(const fs::path& folder, const std::string& id) {
  // Each file is read whole and matched on a full "id: " line with a newline on both sides, so an
  // id that is a prefix of another cannot match.
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (read_all(entry.path()).find("\nid: " + id + "\n") != std::string::npos) return entry.path();
  }
  // Reached only when no file holds the id; check exits, and the empty return is never used.
  check(false, "no file for " + id);
  return {};
}

}  // namespace

// Runs in order: the export and first-mirror medians, a pass with nothing to do, then a background
// mirror loop for the idle CPU, save-to-file and file-to-note timings, and finally the stop
// signal.
int main(int argc, char** argv) {
  const std::size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10000;
  constexpr int kRuns = 3;
  constexpr int kEdits = 7;
  bench::ScratchDir scratch;
  const auto notes = bench::generate_notebook(count);
  const fs::path base = scratch.path() / "base.sqlite";
  bench::fill_database(base, notes);

  int run = 0;
  // Each run exports into a new folder (export0, export1, export2), so no run meets an earlier
  // run's files.
  const double export_ms = bench::median_ms(kRuns, [&] {
    db::ExportOptions options;
    auto done = db::export_notes(base, scratch.path() / ("export" + std::to_string(run++)), options);
    check(done.ok(), "export");
  });
  // `run` restarts at 0 for the mirrors. Afterwards it is 3, so run - 1 names mirror2.sqlite and
  // folder2, the last notebook mirrored.
  run = 0;
  const double mirror_ms = bench::median_ms(kRuns, [&] {
    const fs::path database = scratch.path() / ("mirror" + std::to_string(run) + ".sqlite");
    // Each run mirrors a fresh copy of the base, so every first mirror starts from the same
    // unmirrored notebook. It must write one file per note.
    bench::copy_database(base, database);
    auto folder = transfer::NotesFolder::open(database, scratch.path() / ("folder" + std::to_string(run++)));
    check(folder.ok(), "open folder");
    auto report = folder->sync();
    check(report.ok() && report->files_written == count, "first mirror");
  });
  std::printf("first mirror of %zu notes: %.0f ms (export of the same notebook: %.0f ms)\n", count, mirror_ms,
              export_ms);
  {
    // A pass that finds both sides in step: what every later pass costs
    // before it does anything.
    auto folder = transfer::NotesFolder::open(scratch.path() / ("mirror" + std::to_string(run - 1) + ".sqlite"),
                                              scratch.path() / ("folder" + std::to_string(run - 1)));
    check(folder.ok(), "open folder");
    // Five passes over the last mirror, each required to change nothing. This confirms the first
    // mirror left both sides in step.
    const double idle_pass_ms = bench::median_ms(kRuns + 2, [&] {
      auto again = folder->sync();
      check(again.ok() && !again->changed_anything(), "a pass with nothing to do");
    });
    std::printf("a pass that finds nothing to do: %.0f ms\n", idle_pass_ms);
  }

  // The last first-mirrored notebook, now kept by the mirror's loop.
  const fs::path database = scratch.path() / ("mirror" + std::to_string(run - 1) + ".sqlite");
  const fs::path folder = scratch.path() / ("folder" + std::to_string(run - 1));
  // The eventfd is the stop signal handed to run_mirror; the write of 1 at the end releases it.
  const int stop = ::eventfd(0, EFD_CLOEXEC);
  std::atomic<int> passes{0};
  // run_mirror blocks in this thread until stopped, counting each pass through its callback. The
  // main thread waits for the first pass, so the timings start after the loop is running.
  std::thread keeper([&] {
    Status s = transfer::run_mirror(
        database, folder, stop, [&](const transfer::MirrorReport&) { ++passes; },
        [](const std::string& error) { std::fprintf(stderr, "pass failed: %s\n", error.c_str()); });
    check(s.ok(), "run mirror");
  });
  while (passes.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));

  // Idle: nothing changes for ten seconds.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double cpu_before = cpu_seconds();
  const auto idle_start = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(10));
  // CPU seconds over wall seconds, times 100. For example, 0.05 s of CPU in 10.0 s gives 0.50% of
  // one core.
  const double idle_cpu = (cpu_seconds() - cpu_before) / (ms_since(idle_start) / 1000.0) * 100.0;
  std::printf("idle CPU keeping a folder of %zu files: %.2f%% of one core\n", count, idle_cpu);

  const std::string id = first_note_id(database);
  // Found once, before any timing, since the lookup reads every file in the folder.
  const fs::path file = file_of(folder, id);
  std::vector<double> save_only;
  std::vector<double> save_to_file;
  for (int i = 0; i < kEdits; ++i) {
    // The body carries the edit's number, so an earlier edit's text cannot satisfy the wait below.
    const std::string body = "# Timed\nsave " + std::to_string(i) + "\n";
    const auto start = Clock::now();
    check(db::save_note(database, {id, "", body, "Markdown"}).ok(), "save");
    // The save alone ends when save_note returns; the wait below adds the time until the mirror
    // has written the note's file, polled every 2 ms.
    save_only.push_back(ms_since(start));
    while (!read_all(file).ends_with(body)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    save_to_file.push_back(ms_since(start));
    // Spaces the edits 300 ms apart, so each measurement starts with the mirror quiet.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  std::printf("save to its file on disk: %.0f ms (the save alone: %.0f ms)\n", bench::median(save_to_file),
              bench::median(save_only));

  std::vector<double> file_to_note;
  for (int i = 0; i < kEdits; ++i) {
    const std::string text = read_all(file);
    const std::string body = "# Timed\nfile " + std::to_string(i) + "\n";
    // Keeps the front matter and swaps the body. The search starts at offset 4, past the opening
    // delimiter, and + 4 keeps the closing one. For "---\nid: x\n---\nold", find returns 10, so
    // the first 14 bytes are kept.
    const std::string changed = text.substr(0, text.find("---\n", 4) + 4) + body;
    const auto start = Clock::now();
    const fs::path temp = folder / ".bench-save.tmp";
    // Written to a temporary file in the same folder and then renamed over the note's file, so the
    // mirror never sees a half-written file.
    std::ofstream(temp, std::ios::binary) << changed;
    fs::rename(temp, file);
    for (;;) {
      // A fresh read-only connection on each try, polled every 5 ms until the stored content
      // equals the new body.
      auto stored = db::open_database(database, db::Access::read);
      check(stored.ok(), "open");
      auto statement = db::Statement::prepare(*stored, "SELECT content FROM notes WHERE id = ?1", "");
      check(statement.ok(), "prepare");
      statement->bind(1, id);
      if (statement->step() == db::Step::Row && statement->text(0) == body) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    file_to_note.push_back(ms_since(start));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  // The default settle delay is printed beside the timing, so the share that is deliberate waiting
  // can be seen.
  transfer::MirrorOptions defaults;
  std::printf("file change to its note: %.0f ms (of which %lld ms waiting for the file to settle)\n",
              bench::median(file_to_note), static_cast<long long>(defaults.settle.count()));

  const std::uint64_t one = 1;
  // An eventfd write must be exactly 8 bytes; the value 1 makes the descriptor readable, which
  // ends run_mirror and lets join return.
  check(::write(stop, &one, sizeof one) == sizeof one, "stop");
  keeper.join();
  ::close(stop);
  return 0;
}
