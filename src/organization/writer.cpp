/*
 * Runs one organization pass over the note store: it loads every note whose status is not
 * 'deleted', plans titles, collections, links and tags under a process-wide memo, and writes the
 * plan back through PassWriter. PassWriter's steps run in a fixed order, and later steps rely on
 * state the earlier ones gathered: manual placements, smart collection ids and the set of
 * collections about to be removed. Each write step compares stored rows with the planned ones and
 * issues statements only for the differences. write_notes pairs plan.notes[i] with inputs[i] and
 * stored[i], so the plan's notes must come in input order.
 */
#include "organization/writer.h"

#include <chrono>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "db/clock.h"
#include "organization/planner.h"

namespace penwick::organization {
namespace {

using db::Connection;
using db::Statement;
using db::Step;

// Analysis of unchanged notes is remembered between passes of this process.
// The memo never changes a result: it is keyed by everything the analysis
// reads. Passes on different threads take turns on it.
std::mutex g_cache_mutex;
// Read and written only while g_cache_mutex is held: during plan_organization in a pass, and in
// forget_remembered_analysis.
NoteAnalysisCache g_cache;

// The stored values of the two note columns that write_notes may rewrite. There is one per input,
// at the same index, so write_notes can skip rows that already hold their plan.
struct StoredNote {
  std::optional<double> auto_title_confidence;
  std::optional<std::string> primary_collection_id;
};

// created_at is compared as text to pick a note's latest manual row, so later timestamps must sort
// after earlier ones as strings.
struct ManualRow {
  std::string collection_id;
  std::string created_at;
};

// Equal when both are empty, or when both hold values that compare exactly equal with ==. There is
// no tolerance.
bool same_real(const std::optional<double>& a, const std::optional<double>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || *a == *b;
}

// Fills inputs and stored in step, one entry each per row, so index i of both vectors describes
// the same note.
Status load_inputs(Connection& conn, const std::optional<NoteOverride>& override_note,
                   std::vector<OrganizationInput>& inputs, std::vector<StoredNote>& stored) {
  // The documented input query, plus the two columns the pass would rewrite,
  // so that rows already holding their planned values are left untouched.
  auto query = Statement::prepare(conn,
                                  "SELECT id, title, content, auto_title_source, auto_title_confidence, "
                                  "primary_collection_id FROM notes WHERE status != 'deleted'",
                                  "Failed to prepare organization input query: ");
  if (!query) return query.take_error();
  return db::read_rows(
      *query, "Failed to load organization inputs: ", "Failed to collect organization inputs: ", [&](Statement& row) {
        OrganizationInput input;
        input.note_id = row.text(0);
        input.current_title = row.text(1);
        // The override is matched by id among non-deleted rows only. An override for a deleted or
        // unknown note changes nothing. For the overridden note, current_title stays the stored
        // title while requested_title and content come from the override.
        if (override_note && override_note->note_id == input.note_id) {
          input.requested_title = override_note->title;
          input.content = override_note->content;
        } else {
          input.requested_title = input.current_title;
          input.content = row.text(2);
        }
        input.auto_title_source = row.optional_text(3);
        // Pushed in the same callback as the input, which keeps stored aligned with inputs.
        stored.push_back({row.optional_real(4), row.optional_text(5)});
        inputs.push_back(std::move(input));
      });
}

// One row a note should have in note_collection_links or note_tags.
struct WantedRow {
  // The views point into the plan's strings, so WantedRows must not outlive the plan passed to
  // write_links or write_tags.
  std::string_view other_id;  // collection id or tag id
  double confidence;
  std::string_view reason_text;
  std::string_view origin;
};

// What must change in one of the two heuristic row tables.
struct RowChange {
  // Delete carries owned ids because its stored row has no plan note. Update and Insert refer to
  // the plan note by index and carry the wanted row.
  enum Kind { Delete, Update, Insert } kind;
  std::string note_id;   // for Delete
  std::string other_id;  // for Delete
  std::size_t note = 0;  // plan note index, for Update and Insert
  WantedRow row{};       // for Update and Insert
};

// The rows each plan note should have in one heuristic table, flattened:
// the rows of plan note i are rows[first[i]] to rows[first[i + 1]].
struct WantedRows {
  // rows[first[i]] up to, but not including, rows[first[i + 1]]. first therefore has
  // plan.notes.size() + 1 entries.
  std::vector<WantedRow> rows;
  std::vector<std::size_t> first;
  // Parallel to rows. It marks rows already matched by a stored row, and diff_rows resets it on
  // each call.
  std::vector<bool> seen;
};

// Compares the stored heuristic rows (read by `query`, whose columns are note
// id, other id, confidence, reason text; any order) with the rows the plan
// wants, and lists the changes that turn the one into the other. Stored rows
// are compared where they are read, so nothing of them is kept.
Status diff_rows(Statement& query, std::string_view read_prefix, const OrganizationPlan& plan,
                 const std::unordered_map<std::string_view, std::size_t>& note_index, WantedRows& wanted,
                 std::vector<RowChange>& changes) {
  // Reset so each wanted row can be matched by at most one stored row in this read.
  wanted.seen.assign(wanted.rows.size(), false);
  for (;;) {
    Step s = query.step();
    if (s == Step::Done) break;
    if (s == Step::Error) return fail(std::string(read_prefix), query.error_message());
    std::string_view note_id = query.text_view(0);
    std::string_view other_id = query.text_view(1);
    bool matched = false;
    // Stored rows of notes the plan does not hold, such as deleted notes, find no index and end up
    // as Delete.
    if (auto it = note_index.find(note_id); it != note_index.end()) {
      std::size_t note = it->second;
      // Scans only this note's wanted rows, and the first unmatched row with the same other id is
      // taken. Example: the note has wanted rows c1 and c2, and a stored row (n, c2) marks c2
      // seen.
      for (std::size_t j = wanted.first[note]; j < wanted.first[note + 1]; ++j) {
        const WantedRow& row = wanted.rows[j];
        if (wanted.seen[j] || row.other_id != other_id) continue;
        wanted.seen[j] = matched = true;
        std::optional<double> confidence = query.optional_real(2);
        // Only an exact match of confidence and a non-null, equal reason text counts as unchanged.
        // A null in either stored column always forces an Update.
        bool same =
            confidence && *confidence == row.confidence && !query.is_null(3) && query.text_view(3) == row.reason_text;
        if (!same) changes.push_back({RowChange::Update, {}, {}, note, row});
        break;
      }
    }
    // The ids are copied into owned strings, unlike the views of the current row that the loop
    // reads.
    if (!matched) changes.push_back({RowChange::Delete, std::string(note_id), std::string(other_id), 0, {}});
  }
  // Wanted rows that no stored row matched become Inserts, in plan order: note by note, then row
  // by row.
  for (std::size_t note = 0; note < plan.notes.size(); ++note) {
    for (std::size_t j = wanted.first[note]; j < wanted.first[note + 1]; ++j) {
      if (!wanted.seen[j]) changes.push_back({RowChange::Insert, {}, {}, note, wanted.rows[j]});
    }
  }
  return {};
}

// Transparent hashing, together with std::equal_to<>, lets maps keyed by std::string be searched
// with a string_view without building a string.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
};

// The U+0001 separator keeps ("ab", "c") and ("a", "bc") apart, as long as neither id contains
// that byte.
std::string manual_pair(std::string_view note_id, std::string_view collection_id) {
  std::string pair(note_id);
  pair.push_back('\x01');
  pair.append(collection_id);
  return pair;
}

// Writes one plan. Its members are filled by apply's steps and never cleared, so a writer serves a
// single pass. conn_ and now_ are references and must outlive it.
class PassWriter {
 public:
  PassWriter(Connection& conn, const std::string& now) : conn_(conn), now_(now) {}

  Status apply(const std::vector<OrganizationInput>& inputs, const std::vector<StoredNote>& stored,
               const OrganizationPlan& plan);

 private:
  Status upsert_collections(const OrganizationPlan& plan);
  Status read_manual_placements(const std::vector<OrganizationInput>& inputs);
  Status normalize_deleted_notes();
  Status write_notes(const std::vector<OrganizationInput>& inputs, const std::vector<StoredNote>& stored,
                     const OrganizationPlan& plan);
  Status write_links(const OrganizationPlan& plan);
  Status write_tags(const OrganizationPlan& plan);
  Status delete_stale_collections();

  Connection& conn_;
  const std::string& now_;

  // Keys view the plan's note ids, so the plan must outlive apply.
  std::unordered_map<std::string_view, std::size_t> note_index_;                          // note id -> plan note index
  std::unordered_map<std::string, ManualRow, TextHash, std::equal_to<>> manual_by_note_;  // latest manual row per note
  std::unordered_set<std::string> manual_pairs_;            // note id + U+0001 + collection id
  std::unordered_set<std::string> pinned_;                  // collections a live note is placed in by hand
  // Filled only after smart_ids_ is complete in write_notes, so the vector does not reallocate
  // under these views.
  std::unordered_set<std::string_view> stale_collections_;  // views into smart_ids_
  std::vector<std::string> smart_ids_;
};

// The order matters. Manual placements must be known before write_notes chooses primaries and
// stale collections. write_links needs the stale set to drop doomed links. Collections are deleted
// last, after their links are gone. The first failing step returns, and the writes already made
// stay for the caller's transaction to keep or undo.
Status PassWriter::apply(const std::vector<OrganizationInput>& inputs, const std::vector<StoredNote>& stored,
                         const OrganizationPlan& plan) {
  note_index_.reserve(plan.notes.size());
  for (std::size_t i = 0; i < plan.notes.size(); ++i) note_index_.emplace(plan.notes[i].note_id, i);

  if (Status s = upsert_collections(plan); !s) return s;
  if (Status s = read_manual_placements(inputs); !s) return s;
  if (Status s = normalize_deleted_notes(); !s) return s;
  if (Status s = write_notes(inputs, stored, plan); !s) return s;
  if (Status s = write_links(plan); !s) return s;
  if (Status s = write_tags(plan); !s) return s;
  return delete_stale_collections();
}

// Upserts the Inbox and then every discovered collection. On conflict, created_at is not in the
// SET list, so existing rows keep their creation time.
Status PassWriter::upsert_collections(const OrganizationPlan& plan) {
  {
    auto inbox =
        Statement::prepare(conn_,
                           "INSERT INTO collections (id, name, type, rule_json, created_at, updated_at) VALUES "
                           "(?1, 'Inbox', 'system', ?2, ?3, ?3) ON CONFLICT(id) DO UPDATE SET name = "
                           "excluded.name, type = excluded.type, rule_json = excluded.rule_json, updated_at = "
                           "excluded.updated_at",
                           "Failed to upsert Inbox collection: ");
    if (!inbox) return inbox.take_error();
    // ?3 fills both created_at and updated_at for a new row.
    inbox->bind(1, kInboxId).bind(2, kInboxRuleJson).bind(3, now_);
    if (Status s = inbox->run("Failed to upsert Inbox collection: "); !s) return s;
  }
  auto upsert = Statement::prepare(conn_,
                                   "INSERT INTO collections (id, name, type, rule_json, created_at, updated_at) VALUES "
                                   "(?1, ?2, 'smart', ?3, ?4, ?4) ON CONFLICT(id) DO UPDATE SET name = excluded.name, "
                                   "type = excluded.type, rule_json = excluded.rule_json, updated_at = "
                                   "excluded.updated_at",
                                   "Failed to upsert discovered collection: ");
  if (!upsert) return upsert.take_error();
  for (const DiscoveredCollection& collection : plan.collections) {
    // The prepared statement is reset and rebound for each collection rather than prepared again.
    upsert->reset();
    upsert->bind(1, collection.id).bind(2, collection.name).bind(3, collection.rule_json).bind(4, now_);
    if (Status s = upsert->run("Failed to upsert discovered collection: "); !s) return s;
  }
  return {};
}

// Reads every manual link, including those of deleted notes. manual_pairs_ and manual_by_note_
// take them all, while pinned_ takes only the collections of live notes.
Status PassWriter::read_manual_placements(const std::vector<OrganizationInput>& inputs) {
  std::unordered_set<std::string_view> live;
  live.reserve(inputs.size());
  for (const OrganizationInput& input : inputs) live.insert(input.note_id);
  auto query = Statement::prepare(conn_,
                                  "SELECT note_id, collection_id, created_at FROM note_collection_links WHERE "
                                  "assigned_by = ?1",
                                  "Failed to inspect manual collection override: ");
  if (!query) return query.take_error();
  query->bind(1, kManualOrigin);
  for (;;) {
    Step s = query->step();
    if (s == Step::Done) break;
    if (s == Step::Error) return fail("Failed to inspect manual collection override: ", query->error_message());
    std::string note_id = query->text(0);
    std::string collection_id = query->text(1);
    std::string created_at = query->text(2);
    manual_pairs_.insert(manual_pair(note_id, collection_id));
    // Example: a manual link of a deleted note to collection X enters manual_pairs_ but does not
    // pin X.
    if (live.count(note_id) != 0) pinned_.insert(collection_id);
    // The latest manual row of a note is its placement.
    auto [it, inserted] = manual_by_note_.try_emplace(std::move(note_id), ManualRow{collection_id, created_at});
    // On a tie the row read first stays. Example: rows (n, X, "...01") then (n, Y, "...02") leave
    // Y as n's placement.
    if (!inserted && created_at > it->second.created_at) it->second = ManualRow{collection_id, created_at};
  }
  return {};
}

// Runs before delete_stale_collections, so deleted notes are not left naming a smart collection
// that this pass removes.
Status PassWriter::normalize_deleted_notes() {
  // Every deleted note points at the Inbox, so deleted notes never keep a
  // smart collection alive. Rows already there are left alone.
  auto normalize = Statement::prepare(
      conn_, "UPDATE notes SET primary_collection_id = ?1 WHERE status = 'deleted' AND primary_collection_id IS NOT ?1",
      "Failed to normalize deleted-note collections: ");
  if (!normalize) return normalize.take_error();
  normalize->bind(1, kInboxId);
  return normalize->run("Failed to normalize deleted-note collections: ");
}

Status PassWriter::write_notes(const std::vector<OrganizationInput>& inputs, const std::vector<StoredNote>& stored,
                               const OrganizationPlan& plan) {
  {
    // Lists the smart collections before anything is deleted. Their order is reused when deleting
    // stale ones.
    auto query = Statement::prepare(conn_, "SELECT id FROM collections WHERE type = 'smart'",
                                    "Failed to prepare stale collection query: ");
    if (!query) return query.take_error();
    Status s = db::read_rows(
        *query, "Failed to read current smart collections: ", "Failed to collect current smart collections: ",
        [&](Statement& row) { smart_ids_.push_back(row.text(0)); });
    if (!s) return s;
  }

  auto update = Statement::prepare(conn_,
                                   "UPDATE notes SET title = ?2, auto_title_source = ?3, auto_title_confidence = ?4, "
                                   "primary_collection_id = ?5 WHERE id = ?1",
                                   "Failed to update note organization metadata: ");
  if (!update) return update.take_error();
  std::unordered_map<std::string_view, std::size_t> primary_counts;
  for (std::size_t i = 0; i < plan.notes.size(); ++i) {
    const NotePlan& note = plan.notes[i];
    const OrganizationInput& input = inputs[i];
    // A manual placement overrides the planned primary collection.
    auto manual = manual_by_note_.find(note.note_id.view());
    const std::string_view primary = manual != manual_by_note_.end() ? std::string_view(manual->second.collection_id)
                                                                     : note.primary_collection_id.view();
    // Counted for every plan note, unchanged ones included, because these counts decide which
    // smart collections survive.
    ++primary_counts[primary];
    // A row that already holds its plan is not rewritten: rewriting the
    // title would also reindex the note for search.
    const StoredNote& before = stored[i];
    // The title is compared with the stored title, not the requested one, so an overridden title
    // is written whenever the plan differs from what is stored.
    bool unchanged = note.title == input.current_title && note.auto_title_source == input.auto_title_source &&
                     same_real(note.auto_title_confidence, before.auto_title_confidence) &&
                     before.primary_collection_id == primary;
    if (unchanged) continue;
    update->reset();
    update->bind(1, note.note_id).bind(2, note.title).bind(4, note.auto_title_confidence).bind(5, primary);
    if (note.auto_title_source) {
      update->bind(3, *note.auto_title_source);
    } else {
      update->bind_null(3);
    }
    if (Status s = update->run("Failed to update note organization metadata: "); !s) return s;
  }

  // A smart collection survives while a live note has it as primary or is
  // placed in it by hand.
  for (const std::string& id : smart_ids_) {
    // Example: smart collection c1 that no live note has as primary, and that only a deleted
    // note's manual link names, becomes stale.
    if (primary_counts.count(id) == 0 && pinned_.count(id) == 0) stale_collections_.insert(id);
  }
  return {};
}

// Runs the changes of one heuristic table: deletes first, then rewrites in
// place, then inserts.
template <typename Bind>
Status apply_changes(Connection& conn, const std::vector<RowChange>& changes, const OrganizationPlan& plan,
                     const char* delete_sql, const char* update_sql, const char* insert_sql,
                     std::string_view clear_prefix, std::string_view insert_prefix, const std::string& now,
                     Bind before_insert) {
  // With no changes, no statement is prepared. All deletes run before any update, and all updates
  // run before any insert.
  if (changes.empty()) return {};
  auto remove = Statement::prepare(conn, delete_sql, clear_prefix);
  if (!remove) return remove.take_error();
  for (const RowChange& change : changes) {
    if (change.kind != RowChange::Delete) continue;
    remove->reset();
    // The origin binding limits the delete to heuristic rows, so a manual row for the same pair
    // stays.
    remove->bind(1, change.note_id).bind(2, change.other_id).bind(3, kHeuristicOrigin);
    if (Status s = remove->run(clear_prefix); !s) return s;
  }
  auto rewrite = Statement::prepare(conn, update_sql, insert_prefix);
  if (!rewrite) return rewrite.take_error();
  auto insert = Statement::prepare(conn, insert_sql, insert_prefix);
  if (!insert) return insert.take_error();
  for (RowChange::Kind kind : {RowChange::Update, RowChange::Insert}) {
    for (const RowChange& change : changes) {
      if (change.kind != kind) continue;
      // Update and Insert changes store only the plan index, so the note id is read from the plan
      // here.
      const std::string_view note_id = plan.notes[change.note].note_id;
      const WantedRow& row = change.row;
      if (kind == RowChange::Insert) {
        // Called before each insert, and a failing status stops the run. Both callers here pass a
        // hook that does nothing.
        if (Status s = before_insert(row); !s) return s;
      }
      Statement& statement = kind == RowChange::Update ? *rewrite : *insert;
      statement.reset();
      statement.bind(1, note_id)
          .bind(2, row.other_id)
          .bind(3, row.confidence)
          .bind(4, row.origin)
          .bind(5, row.reason_text)
          .bind(6, now);
      // Update and insert failures both report with insert_prefix.
      if (Status s = statement.run(insert_prefix); !s) return s;
    }
  }
  return {};
}

// Builds the wanted links, compares them with stored heuristic links, and applies the difference.
Status PassWriter::write_links(const OrganizationPlan& plan) {
  // The rows a full rewrite would leave: every planned link of a live note,
  // except where the note has a manual row for that collection, and except
  // links to collections that are about to be removed (their rows would go
  // with them). A row that already holds its planned values is left as it
  // is, created_at included: rewriting every heuristic row's time on every
  // save would touch tens of thousands of rows per keystroke pause, and
  // created_at then tells when the pass first made the row as it stands.
  WantedRows wanted;
  wanted.first.reserve(plan.notes.size() + 1);
  for (const NotePlan& note : plan.notes) {
    wanted.first.push_back(wanted.rows.size());
    for (const PlannedLink& link : note.links) {
      // Known at this point because write_notes has already filled stale_collections_.
      if (stale_collections_.count(link.collection_id) != 0) continue;
      // The empty check avoids building the pair string when there are no manual rows at all.
      if (!manual_pairs_.empty() && manual_pairs_.count(manual_pair(note.note_id, link.collection_id)) != 0) continue;
      wanted.rows.push_back({link.collection_id, link.confidence, link.reason_text, link.origin});
    }
  }
  wanted.first.push_back(wanted.rows.size());
  auto query = Statement::prepare(conn_,
                                  "SELECT note_id, collection_id, confidence, reason_text FROM note_collection_links "
                                  "WHERE assigned_by = ?1",
                                  "Failed to clear heuristic collection links: ");
  if (!query) return query.take_error();
  query->bind(1, kHeuristicOrigin);
  std::vector<RowChange> changes;
  if (Status s = diff_rows(*query, "Failed to clear heuristic collection links: ", plan, note_index_, wanted, changes);
      !s) {
    return s;
  }
  // An Update also sets created_at to now, so created_at tells when a row last took its current
  // values.
  return apply_changes(
      conn_, changes, plan,
      "DELETE FROM note_collection_links WHERE note_id = ?1 AND collection_id = ?2 AND assigned_by = ?3",
      "UPDATE note_collection_links SET confidence = ?3, assigned_by = ?4, reason_text = ?5, "
      "created_at = ?6 WHERE note_id = ?1 AND collection_id = ?2",
      "INSERT INTO note_collection_links ( note_id, collection_id, confidence, assigned_by, "
      "reason_text, created_at ) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
      "Failed to clear heuristic collection links: ", "Failed to insert note collection link: ", now_,
      [](const WantedRow&) { return Status{}; });
}

// Makes sure every planned tag exists with its planned name, then reconciles heuristic note_tags
// rows the same way links are reconciled. Wanted tags are not filtered by manual rows or stale
// collections.
Status PassWriter::write_tags(const OrganizationPlan& plan) {
  // Tag names follow from their ids, so a known tag with the same name needs
  // no upsert.
  std::unordered_map<std::string, std::string, TextHash, std::equal_to<>> names;
  {
    auto query = Statement::prepare(conn_, "SELECT id, name FROM tags", "Failed to upsert tag: ");
    if (!query) return query.take_error();
    for (;;) {
      Step s = query->step();
      if (s == Step::Done) break;
      if (s == Step::Error) return fail("Failed to upsert tag: ", query->error_message());
      // emplace keeps the first name read if an id appears more than once.
      names.emplace(query->text(0), query->text(1));
    }
  }
  auto upsert = Statement::prepare(conn_,
                                   "INSERT INTO tags (id, name) VALUES (?1, ?2) ON CONFLICT(id) DO UPDATE SET name = "
                                   "excluded.name",
                                   "Failed to upsert tag: ");
  if (!upsert) return upsert.take_error();
  for (const NotePlan& note : plan.notes) {
    for (const PlannedTag& tag : note.tags) {
      auto known = names.find(tag.tag_id.view());
      if (known != names.end() && known->second == tag.tag_name) continue;
      upsert->reset();
      upsert->bind(1, tag.tag_id).bind(2, tag.tag_name);
      if (Status s = upsert->run("Failed to upsert tag: "); !s) return s;
      // Recorded so that a tag planned for many notes is upserted only once per pass.
      names.insert_or_assign(tag.tag_id.str(), tag.tag_name.str());
    }
  }

  WantedRows wanted;
  wanted.first.reserve(plan.notes.size() + 1);
  for (const NotePlan& note : plan.notes) {
    wanted.first.push_back(wanted.rows.size());
    for (const PlannedTag& tag : note.tags) {
      wanted.rows.push_back({tag.tag_id, tag.confidence, tag.reason_text, tag.origin});
    }
  }
  wanted.first.push_back(wanted.rows.size());
  auto query =
      Statement::prepare(conn_, "SELECT note_id, tag_id, confidence, reason_text FROM note_tags WHERE assigned_by = ?1",
                         "Failed to clear heuristic note tags: ");
  if (!query) return query.take_error();
  query->bind(1, kHeuristicOrigin);
  std::vector<RowChange> changes;
  if (Status s = diff_rows(*query, "Failed to clear heuristic note tags: ", plan, note_index_, wanted, changes); !s) {
    return s;
  }
  return apply_changes(conn_, changes, plan,
                       "DELETE FROM note_tags WHERE note_id = ?1 AND tag_id = ?2 AND assigned_by = ?3",
                       "UPDATE note_tags SET confidence = ?3, assigned_by = ?4, reason_text = ?5, created_at = ?6 "
                       "WHERE note_id = ?1 AND tag_id = ?2",
                       "INSERT INTO note_tags ( note_id, tag_id, confidence, assigned_by, reason_text, created_at ) "
                       "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                       "Failed to clear heuristic note tags: ", "Failed to insert note tag: ", now_,
                       [](const WantedRow&) { return Status{}; });
}

// Deletes the stale collections in smart_ids_ order. This runs last, after the links pointing at
// them have been reconciled.
Status PassWriter::delete_stale_collections() {
  auto remove =
      Statement::prepare(conn_, "DELETE FROM collections WHERE id = ?1", "Failed to delete stale collection: ");
  if (!remove) return remove.take_error();
  // In the order the collections were listed, as the reconcile step does.
  for (const std::string& id : smart_ids_) {
    if (stale_collections_.count(id) == 0) continue;
    remove->reset();
    remove->bind(1, id);
    if (Status s = remove->run("Failed to delete stale collection: "); !s) return s;
  }
  return {};
}

}  // namespace

// Same pass with no timings recorded.
Status run_organization_pass(Connection& conn, const std::optional<NoteOverride>& override_note,
                             const std::string& now) {
  return run_organization_pass(conn, override_note, now, nullptr);
}

// Opens no transaction of its own, so its writes go through whatever transaction conn holds.
// backfill_organization supplies one. The memo lock is held only while planning; loading and
// writing run outside it.
Status run_organization_pass(Connection& conn, const std::optional<NoteOverride>& override_note, const std::string& now,
                             PassTimings* timings) {
  using Clock = std::chrono::steady_clock;
  auto elapsed_ms = [](Clock::time_point since) {
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
  };
  auto start = Clock::now();
  std::vector<OrganizationInput> inputs;
  std::vector<StoredNote> stored;
  if (Status s = load_inputs(conn, override_note, inputs, stored); !s) return s;
  // Each timing is set only when that phase is reached. A failing load records none.
  if (timings != nullptr) timings->load_ms = elapsed_ms(start);
  start = Clock::now();
  OrganizationPlan plan;
  {
    std::lock_guard lock(g_cache_mutex);
    plan = plan_organization(inputs, &g_cache);
  }
  if (timings != nullptr) timings->plan_ms = elapsed_ms(start);
  start = Clock::now();
  PassWriter writer(conn, now);
  Status s = writer.apply(inputs, stored, plan);
  // write_ms is recorded even when apply fails.
  if (timings != nullptr) timings->write_ms = elapsed_ms(start);
  return s;
}

// Empties the memo under its lock, so later passes analyse every note afresh.
void forget_remembered_analysis() {
  std::lock_guard lock(g_cache_mutex);
  g_cache.clear();
}

// One timestamp serves the whole pass, and everything runs inside one transaction. A failing pass
// returns before commit is called.
Status backfill_organization(Connection& conn) {
  std::string now = db::store_timestamp_now();
  auto transaction = db::Transaction::begin(conn, "Failed to start organization backfill transaction: ");
  if (!transaction) return transaction.take_error();
  if (Status s = run_organization_pass(conn, std::nullopt, now); !s) return s;
  return transaction->commit("Failed to commit organization backfill: ");
}

}  // namespace penwick::organization
