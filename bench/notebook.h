// Realistic generated notebooks for benchmarks: notes of 0.2 to 5 KB with
// headings, lists, prose and code, on topics that recur across notes so that
// smart collections form.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace penwick::bench {

struct GeneratedNote {
  std::string title;  // empty for about half the notes: the title is derived
  std::string content;
  std::string language;
};

// `count` notes from a fixed seed: the same call gives the same notebook.
std::vector<GeneratedNote> generate_notebook(std::size_t count, uint32_t seed = 42);

// A new note body of about `bytes` bytes on a random topic.
std::string generate_body(uint32_t seed, std::size_t bytes);

// Creates `database` (which must not exist) holding the notes as an import
// or an older version leaves them: live rows with their own titles
// ("Untitled" when they have none), in the Inbox, not yet organized; all
// inserted in one transaction.
void import_database(const std::filesystem::path& database, const std::vector<GeneratedNote>& notes);

// import_database, then organized once as at start-up.
void fill_database(const std::filesystem::path& database, const std::vector<GeneratedNote>& notes);

// Creates `database` (which must not exist) at schema version 5, the first
// five migrations only, holding the organized notes; of the notes whose
// title was derived, the first `untitled` are stored as "Untitled" again,
// as a version that had not derived them would have left them.
void make_version5_database(const std::filesystem::path& database, const std::vector<GeneratedNote>& notes,
                            std::size_t untitled);

// Copies the database file `from` (without companion files) to `to`,
// replacing `to` and removing its companion files.
void copy_database(const std::filesystem::path& from, const std::filesystem::path& to);

// Median of the samples (milliseconds).
double median(std::vector<double> samples);

// Runs `fn` `runs` times and gives the median wall time in milliseconds.
template <typename F>
double median_ms(int runs, F&& fn) {
  std::vector<double> samples;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    fn();
    samples.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  return median(samples);
}

// A fresh temporary folder, removed on destruction.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace penwick::bench
