// The organization pass on the note database: the store's half of the
// organization engine. It reads what the planner needs, asks the pure planner
// (organization/planner.h) for a plan and applies the plan with SQL inside
// the caller's open transaction.
//
// What a pass leaves is remembered in the process, so that the next pass on
// the same database reads and analyses only what changed since: the live
// notes' stored titles, primary collections and heuristic rows, the manual
// placements, the tag names, and each note's analysis. It is used only while
// nothing else has written to the database since; see OrganizingTransaction.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "db/sqlite.h"
#include "organization/plan.h"

namespace penwick::db {

// Where the time of one pass went; for benchmarks.
struct PassTimings {
  double load_ms = 0;       // reading the notes and rows the pass needs
  double plan_ms = 0;       // analysing changed notes and planning
  double write_ms = 0;      // applying the plan
  bool remembered = false;  // whether the pass started from what an earlier pass left
};

// The write transaction of an operation that changes notes, links, tags or
// collections. It begins with "BEGIN IMMEDIATE", so the operation holds the
// write lock from its first statement, and reads the database's change token
// (a random value that triggers replace on every change to a row the pass
// reads, whoever writes it): when the token is the one this process
// remembered at its last commit on the database, nothing else has written
// since, and the pass starts from what it remembered plus the notes the
// operation names as changed. Any other token means another connection or
// process wrote in between, and the pass reads everything again.
//
// Usage: begin; the operation's own statements, naming every note whose row
// or links it changed (note_changed) and every collection it deleted
// (collection_deleted); run_organization_pass when the operation organizes;
// commit. Without a commit the transaction rolls back and the memory of this
// database is dropped. One thread at a time; the connection must outlive it.
class OrganizingTransaction {
 public:
  // Sends "BEGIN IMMEDIATE" (waiting up to the busy timeout for another
  // writer); on failure gives prefix + message.
  static Result<OrganizingTransaction> begin(Connection& conn, std::string_view prefix);

  OrganizingTransaction(OrganizingTransaction&&) noexcept;
  OrganizingTransaction& operator=(OrganizingTransaction&&) = delete;
  OrganizingTransaction(const OrganizingTransaction&) = delete;
  OrganizingTransaction& operator=(const OrganizingTransaction&) = delete;
  ~OrganizingTransaction();

  // The operation changed this note's row (other than its last opening) or
  // its collection links or tags.
  void note_changed(std::string_view note_id);
  // The operation deleted this collection (with its link rows).
  void collection_deleted(std::string_view collection_id);

  // Rewrites the titles, primary collections, heuristic links and tags of
  // all live notes, upserts the Inbox and the discovered smart collections,
  // and removes smart collections no live note uses; the stored result is
  // that of the full rewrite. `override_note` carries the title and content
  // a create or save gives its note. `now` is the operation's store
  // timestamp; every created_at and updated_at written is that value.
  // Manual placements win over the plan. Rows already holding their planned
  // values are left as they are. On failure gives the failing step's text
  // and the caller rolls back.
  Status run_organization_pass(const std::optional<organization::NoteOverride>& override_note, const std::string& now,
                               PassTimings* timings = nullptr);

  // Sends "COMMIT"; on failure gives prefix + message. After a pass it first
  // records, in the same transaction, that the database is organized.
  Status commit(std::string_view prefix);

  struct State;

 private:
  friend Status backfill_organization(Connection& conn);
  OrganizingTransaction(Connection& conn, Transaction transaction);
  Connection* conn_;
  std::optional<Transaction> transaction_;
  std::unique_ptr<State> state_;
};

// The start-up pass on a freshly opened connection. When the database is
// recorded as organized by this version's planner with nothing written since,
// it does nothing and takes no write lock. Otherwise it works the pass out
// in a read transaction and only when the pass would change something (other
// than the time of the collections it upserts) writes it, in a write
// transaction, as any pass does. Gives the pass's or the transaction's error
// ("Failed to start organization backfill transaction: {e}", "Failed to
// commit organization backfill: {e}").
Status backfill_organization(Connection& conn);

// Builds in memory, reading only, what the next pass on the database at
// `database` starts from (every note's analysis and stored organization), so
// that the first write after start-up costs what it changes. Dropped when a
// write of this process got there first or the database is not organized.
// May run on any thread beside the store's operations. Failures only mean
// nothing is remembered.
void remember_organization(const std::filesystem::path& database);

// Forgets what the passes of this process remember, as a new process would;
// for benchmarks and tests.
void forget_remembered_organization();

// How many passes of this process started from what an earlier one left, and
// how many read everything; for tests and benchmarks.
struct PassCounts {
  std::size_t remembered = 0;
  std::size_t read_everything = 0;
};
PassCounts pass_counts();

}  // namespace penwick::db
