// The organization pass: loads every live note, asks the planner for a plan
// and applies it inside the caller's open transaction.
#pragma once

#include <optional>
#include <string>

#include "core/result.h"
#include "db/sqlite.h"
#include "organization/plan.h"

namespace penwick::organization {

// Rewrites, inside the open transaction on `conn`, the titles, primary
// collections, heuristic links and tags of all live notes, upserts the Inbox
// and the discovered smart collections, and removes smart collections that no
// live note uses. `now` is the caller's store timestamp; every created_at and
// updated_at written is that value. Manual placements win over the plan.
// Neither begins nor commits; on failure gives the failing step's text and
// the caller rolls back. Statements whose outcome is already in place are
// skipped, so the stored result equals that of a full rewrite.
Status run_organization_pass(db::Connection& conn, const std::optional<NoteOverride>& override_note,
                             const std::string& now);

// Where the time of one pass went; for benchmarks.
struct PassTimings {
  double load_ms = 0;   // reading the live notes
  double plan_ms = 0;   // the planner
  double write_ms = 0;  // applying the plan
};
Status run_organization_pass(db::Connection& conn, const std::optional<NoteOverride>& override_note,
                             const std::string& now, PassTimings* timings);

// Forgets the remembered analysis of unchanged notes, as in a new process;
// for benchmarks of the first pass.
void forget_remembered_analysis();

// The start-up pass: one transaction on the freshly opened connection, the
// pass without override, commit. Rolls back and gives the error on failure.
Status backfill_organization(db::Connection& conn);

}  // namespace penwick::organization
