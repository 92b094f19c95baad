// Saving and creating notes end to end, the organization pass split into its
// halves, and start-up, at growing notebook sizes; each with the floor of
// reading every live note once.
#include <cstdio>
#include <cstdlib>
#include <random>

#include "db/database.h"
#include "db/note_store.h"
#include "db/notes.h"
#include "notebook.h"
#include "organization/writer.h"

using namespace penwick;

namespace {

// The floor: every live note's id, title and content through one prepared
// statement on a fresh connection.
void read_all_notes(const std::filesystem::path& database) {
  auto conn = db::open_database(database);
  auto statement = db::Statement::prepare(*conn, "SELECT id, title, content FROM notes WHERE status != 'deleted'", "");
  std::size_t bytes = 0;
  while (statement->step() == db::Step::Row) {
    bytes += statement->text_view(0).size() + statement->text_view(1).size() + statement->text_view(2).size();
  }
  if (bytes == 0) std::abort();
}

void check(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "bench failed: %s\n", what.c_str());
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::size_t> sizes = {100, 1000, 10000};
  if (argc > 1) sizes = {static_cast<std::size_t>(std::atol(argv[1]))};
  std::printf("%-8s %12s %12s %12s %12s %12s %12s %10s\n", "notes", "floor_ms", "save_ms", "create_ms", "load_ms",
              "plan_ms", "write_ms", "save/floor");
  for (std::size_t size : sizes) {
    bench::ScratchDir dir;
    auto database = dir.path() / "penwick.sqlite";
    auto notes = bench::generate_notebook(size);
    bench::fill_database(database, notes);
    auto listed = db::list_notes(database);
    check(listed.ok() && listed->size() == size, "fill");
    std::vector<std::string> ids;
    for (const auto& note : *listed) ids.push_back(note.id);

    const int runs = size >= 10000 ? 9 : 21;
    double floor = bench::median_ms(runs, [&] { read_all_notes(database); });

    std::mt19937 random(1);
    // One save first, as the app's start-up would have done, so the
    // process remembers the analysis of unchanged notes.
    check(db::save_note(database, {ids[0], "", bench::generate_body(0, 800), "Markdown"}).ok(), "warm save");
    int edit = 0;
    double save = bench::median_ms(runs, [&] {
      const std::string& id = ids[random() % ids.size()];
      auto saved = db::save_note(database, {id, "", bench::generate_body(++edit, 1500), "Markdown"});
      check(saved.ok(), saved.ok() ? "" : saved.error());
    });
    double create = bench::median_ms(runs, [&] {
      auto created = db::create_note(database, {"", bench::generate_body(++edit, 1500), "Markdown"});
      check(created.ok(), created.ok() ? "" : created.error());
    });

    std::vector<double> load, plan, write;
    for (int i = 0; i < runs; ++i) {
      auto conn = db::open_database(database);
      check(conn->exec("BEGIN", "").ok(), "begin");
      const std::string& id = ids[random() % ids.size()];
      organization::PassTimings timings;
      organization::NoteOverride change{id, "", bench::generate_body(++edit, 1500)};
      check(organization::run_organization_pass(*conn, change, "2027-01-01T00:00:00Z", &timings).ok(), "pass");
      check(conn->exec("ROLLBACK", "").ok(), "rollback");
      load.push_back(timings.load_ms);
      plan.push_back(timings.plan_ms);
      write.push_back(timings.write_ms);
    }
    std::printf("%-8zu %12.2f %12.2f %12.2f %12.2f %12.2f %12.2f %10.2f\n", size, floor, save, create,
                bench::median(load), bench::median(plan), bench::median(write), save / floor);
    std::fflush(stdout);

    if (size >= 10000) {
      // Start-up on an existing notebook in a new process: nothing remembered.
      double startup = bench::median_ms(5, [&] {
        organization::forget_remembered_analysis();
        check(db::initialize_note_store_at(database).ok(), "startup");
      });
      std::printf("startup backfill at %zu notes (nothing remembered): %.2f ms (%.2fx floor)\n", size, startup,
                  startup / floor);
    }
  }
  return 0;
}
