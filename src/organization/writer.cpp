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
NoteAnalysisCache g_cache;

struct StoredNote {
  std::optional<double> auto_title_confidence;
  std::optional<std::string> primary_collection_id;
};

struct StoredRow {
  std::optional<double> confidence;
  std::optional<std::string> reason_text;
};

struct ManualRow {
  std::string collection_id;
  std::string created_at;
};

// (note id, other id) as one hash key; ids never hold U+0001.
std::string pair_key(std::string_view note_id, std::string_view other_id) {
  std::string key;
  key.reserve(note_id.size() + other_id.size() + 1);
  key.append(note_id).push_back('\x01');
  key.append(other_id);
  return key;
}

bool same_real(const std::optional<double>& a, const std::optional<double>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || *a == *b;
}

Status load_inputs(Connection& conn, const std::optional<NoteOverride>& override_note,
                   std::vector<OrganizationInput>& inputs, std::vector<StoredNote>& stored) {
  // The documented input query, plus the two columns the pass would rewrite,
  // so that rows already holding their planned values are left untouched.
  auto query = Statement::prepare(conn,
                                  "SELECT id, title, content, auto_title_source, auto_title_confidence, "
                                  "primary_collection_id FROM notes WHERE status != 'deleted'",
                                  "Failed to prepare organization input query: ");
  if (!query) return query.take_error();
  bool first = true;
  for (;;) {
    Step s = query->step();
    if (s == Step::Done) break;
    if (s == Step::Error) {
      return fail(first ? "Failed to load organization inputs: " : "Failed to collect organization inputs: ",
                  query->error_message());
    }
    first = false;
    OrganizationInput input;
    input.note_id = query->text(0);
    input.current_title = query->text(1);
    if (override_note && override_note->note_id == input.note_id) {
      input.requested_title = override_note->title;
      input.content = override_note->content;
    } else {
      input.requested_title = input.current_title;
      input.content = query->text(2);
    }
    input.auto_title_source = query->optional_text(3);
    stored.push_back({query->optional_real(4), query->optional_text(5)});
    inputs.push_back(std::move(input));
  }
  return {};
}

class PassWriter {
 public:
  PassWriter(Connection& conn, const std::string& now) : conn_(conn), now_(now) {}

  Status apply(const std::vector<OrganizationInput>& inputs, const std::vector<StoredNote>& stored,
               const OrganizationPlan& plan);

 private:
  Status upsert_collections(const OrganizationPlan& plan);
  Status read_links();
  Status read_tags();
  Status write_notes(const std::vector<OrganizationInput>& inputs, const std::vector<StoredNote>& stored,
                     const OrganizationPlan& plan);
  Status write_links(const OrganizationPlan& plan);
  Status write_tags(const OrganizationPlan& plan);
  Status delete_stale_collections();

  Connection& conn_;
  const std::string& now_;

  std::unordered_map<std::string, ManualRow> manual_by_note_;          // latest manual row per note
  std::unordered_set<std::string> manual_pairs_;                       // (note, collection) with a manual row
  std::unordered_set<std::string> pinned_;                             // collections a live note is placed in by hand
  std::unordered_map<std::string, StoredRow> heuristic_links_;         // (note, collection) -> row
  std::unordered_map<std::string, StoredRow> heuristic_tags_;          // (note, tag) -> row
  std::unordered_map<std::string, std::string> tag_names_;             // tag id -> name
  std::unordered_set<std::string> live_notes_;
  std::unordered_set<std::string> stale_collections_;
  std::vector<std::string> smart_ids_;
};

Status PassWriter::apply(const std::vector<OrganizationInput>& inputs, const std::vector<StoredNote>& stored,
                         const OrganizationPlan& plan) {
  live_notes_.reserve(inputs.size());
  for (const OrganizationInput& input : inputs) live_notes_.insert(input.note_id);

  if (Status s = upsert_collections(plan); !s) return s;
  if (Status s = read_links(); !s) return s;
  if (Status s = read_tags(); !s) return s;

  // Every deleted note points at the Inbox, so deleted notes never keep a
  // smart collection alive. Rows already there are left alone.
  {
    auto normalize = Statement::prepare(
        conn_, "UPDATE notes SET primary_collection_id = ?1 WHERE status = 'deleted' AND primary_collection_id IS NOT ?1",
        "Failed to normalize deleted-note collections: ");
    if (!normalize) return normalize.take_error();
    normalize->bind(1, kInboxId);
    if (Status s = normalize->run("Failed to normalize deleted-note collections: "); !s) return s;
  }

  if (Status s = write_notes(inputs, stored, plan); !s) return s;
  if (Status s = write_links(plan); !s) return s;
  if (Status s = write_tags(plan); !s) return s;
  return delete_stale_collections();
}

Status PassWriter::upsert_collections(const OrganizationPlan& plan) {
  {
    auto inbox = Statement::prepare(conn_,
                                    "INSERT INTO collections (id, name, type, rule_json, created_at, updated_at) VALUES "
                                    "(?1, 'Inbox', 'system', ?2, ?3, ?3) ON CONFLICT(id) DO UPDATE SET name = "
                                    "excluded.name, type = excluded.type, rule_json = excluded.rule_json, updated_at = "
                                    "excluded.updated_at",
                                    "Failed to upsert Inbox collection: ");
    if (!inbox) return inbox.take_error();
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
    upsert->reset();
    upsert->bind(1, collection.id).bind(2, collection.name).bind(3, collection.rule_json).bind(4, now_);
    if (Status s = upsert->run("Failed to upsert discovered collection: "); !s) return s;
  }
  return {};
}

Status PassWriter::read_links() {
  auto query = Statement::prepare(conn_,
                                  "SELECT note_id, collection_id, confidence, assigned_by, reason_text, created_at FROM "
                                  "note_collection_links",
                                  "Failed to clear heuristic collection links: ");
  if (!query) return query.take_error();
  for (;;) {
    Step s = query->step();
    if (s == Step::Done) break;
    if (s == Step::Error) return fail("Failed to clear heuristic collection links: ", query->error_message());
    std::string note_id = query->text(0);
    std::string collection_id = query->text(1);
    std::string_view assigned_by = query->text_view(3);
    if (assigned_by == kHeuristicOrigin) {
      heuristic_links_.emplace(pair_key(note_id, collection_id),
                               StoredRow{query->optional_real(2), query->optional_text(4)});
    } else if (assigned_by == kManualOrigin) {
      manual_pairs_.insert(pair_key(note_id, collection_id));
      std::string created_at = query->text(5);
      // The latest manual row of a note is its placement.
      auto [it, inserted] = manual_by_note_.try_emplace(note_id, ManualRow{collection_id, created_at});
      if (!inserted && created_at > it->second.created_at) it->second = ManualRow{collection_id, created_at};
      if (live_notes_.count(note_id) != 0) pinned_.insert(collection_id);
    }
  }
  return {};
}

Status PassWriter::read_tags() {
  {
    auto query = Statement::prepare(conn_, "SELECT note_id, tag_id, confidence, reason_text FROM note_tags WHERE "
                                           "assigned_by = ?1",
                                    "Failed to clear heuristic note tags: ");
    if (!query) return query.take_error();
    query->bind(1, kHeuristicOrigin);
    for (;;) {
      Step s = query->step();
      if (s == Step::Done) break;
      if (s == Step::Error) return fail("Failed to clear heuristic note tags: ", query->error_message());
      heuristic_tags_.emplace(pair_key(query->text_view(0), query->text_view(1)),
                              StoredRow{query->optional_real(2), query->optional_text(3)});
    }
  }
  auto names = Statement::prepare(conn_, "SELECT id, name FROM tags", "Failed to upsert tag: ");
  if (!names) return names.take_error();
  for (;;) {
    Step s = names->step();
    if (s == Step::Done) break;
    if (s == Step::Error) return fail("Failed to upsert tag: ", names->error_message());
    tag_names_.emplace(names->text(0), names->text(1));
  }
  return {};
}

Status PassWriter::write_notes(const std::vector<OrganizationInput>& inputs, const std::vector<StoredNote>& stored,
                               const OrganizationPlan& plan) {
  // Smart collections that will be left without a live note: the existing
  // ones and those just upserted.
  {
    auto query = Statement::prepare(conn_, "SELECT id FROM collections WHERE type = 'smart'",
                                    "Failed to prepare stale collection query: ");
    if (!query) return query.take_error();
    bool first = true;
    for (;;) {
      Step s = query->step();
      if (s == Step::Done) break;
      if (s == Step::Error) {
        return fail(first ? "Failed to read current smart collections: " : "Failed to collect current smart collections: ",
                    query->error_message());
      }
      first = false;
      smart_ids_.push_back(query->text(0));
    }
  }

  auto update = Statement::prepare(conn_,
                                   "UPDATE notes SET title = ?2, auto_title_source = ?3, auto_title_confidence = ?4, "
                                   "primary_collection_id = ?5 WHERE id = ?1",
                                   "Failed to update note organization metadata: ");
  if (!update) return update.take_error();
  std::unordered_map<std::string, std::size_t> primary_counts;
  for (std::size_t i = 0; i < plan.notes.size(); ++i) {
    const NotePlan& note = plan.notes[i];
    const OrganizationInput& input = inputs[i];
    auto manual = manual_by_note_.find(note.note_id);
    const std::string& primary = manual != manual_by_note_.end() ? manual->second.collection_id
                                                                  : note.primary_collection_id;
    ++primary_counts[primary];
    const StoredNote& before = stored[i];
    bool unchanged = note.title == input.current_title && note.auto_title_source == input.auto_title_source &&
                     same_real(note.auto_title_confidence, before.auto_title_confidence) &&
                     before.primary_collection_id == primary;
    if (unchanged) continue;
    update->reset();
    update->bind(1, note.note_id)
        .bind(2, note.title)
        .bind(3, note.auto_title_source)
        .bind(4, note.auto_title_confidence)
        .bind(5, primary);
    if (Status s = update->run("Failed to update note organization metadata: "); !s) return s;
  }

  // A smart collection survives while a live note has it as primary or is
  // placed in it by hand.
  for (const std::string& id : smart_ids_) {
    if (primary_counts.count(id) == 0 && pinned_.count(id) == 0) stale_collections_.insert(id);
  }
  return {};
}

Status PassWriter::write_links(const OrganizationPlan& plan) {
  // The rows a full rewrite would leave: every planned link of a live note,
  // except where the note has a manual row for that collection, and except
  // links to collections that are about to be removed (their rows would go
  // with them). A row that already holds its planned values is left as it
  // is, created_at included: rewriting every heuristic row's time on every
  // save would touch tens of thousands of rows per keystroke pause, and
  // created_at then tells when the pass first made the row as it stands.
  std::unordered_map<std::string, const PlannedLink*> wanted;
  for (const NotePlan& note : plan.notes) {
    for (const PlannedLink& link : note.links) {
      if (stale_collections_.count(link.collection_id) != 0) continue;
      std::string key = pair_key(note.note_id, link.collection_id);
      if (manual_pairs_.count(key) != 0) continue;
      wanted.emplace(std::move(key), &link);
    }
  }

  auto remove = Statement::prepare(conn_,
                                   "DELETE FROM note_collection_links WHERE note_id = ?1 AND collection_id = ?2 AND "
                                   "assigned_by = ?3",
                                   "Failed to clear heuristic collection links: ");
  if (!remove) return remove.take_error();
  for (const auto& [key, row] : heuristic_links_) {
    if (wanted.count(key) != 0) continue;  // rewritten in place below
    std::size_t split = key.find('\x01');
    remove->reset();
    remove->bind(1, std::string_view(key).substr(0, split))
        .bind(2, std::string_view(key).substr(split + 1))
        .bind(3, kHeuristicOrigin);
    if (Status s = remove->run("Failed to clear heuristic collection links: "); !s) return s;
  }

  auto insert = Statement::prepare(conn_,
                                   "INSERT INTO note_collection_links ( note_id, collection_id, confidence, assigned_by, "
                                   "reason_text, created_at ) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                                   "Failed to insert note collection link: ");
  if (!insert) return insert.take_error();
  auto rewrite = Statement::prepare(conn_,
                                    "UPDATE note_collection_links SET confidence = ?3, reason_text = ?4, created_at = "
                                    "?5 WHERE note_id = ?1 AND collection_id = ?2 AND assigned_by = ?6",
                                    "Failed to insert note collection link: ");
  if (!rewrite) return rewrite.take_error();
  for (const NotePlan& note : plan.notes) {
    for (const PlannedLink& link : note.links) {
      std::string key = pair_key(note.note_id, link.collection_id);
      auto it = wanted.find(key);
      if (it == wanted.end() || it->second != &link) continue;
      auto existing = heuristic_links_.find(key);
      if (existing != heuristic_links_.end()) {
        if (same_real(existing->second.confidence, link.confidence) &&
            existing->second.reason_text == link.reason_text) {
          continue;
        }
        rewrite->reset();
        rewrite->bind(1, note.note_id)
            .bind(2, link.collection_id)
            .bind(3, link.confidence)
            .bind(4, link.reason_text)
            .bind(5, now_)
            .bind(6, kHeuristicOrigin);
        if (Status s = rewrite->run("Failed to insert note collection link: "); !s) return s;
        continue;
      }
      insert->reset();
      insert->bind(1, note.note_id)
          .bind(2, link.collection_id)
          .bind(3, link.confidence)
          .bind(4, link.origin)
          .bind(5, link.reason_text)
          .bind(6, now_);
      if (Status s = insert->run("Failed to insert note collection link: "); !s) return s;
    }
  }

  return {};
}

Status PassWriter::write_tags(const OrganizationPlan& plan) {
  std::unordered_map<std::string, const PlannedTag*> wanted;
  for (const NotePlan& note : plan.notes) {
    for (const PlannedTag& tag : note.tags) wanted.emplace(pair_key(note.note_id, tag.tag_id), &tag);
  }

  auto remove = Statement::prepare(conn_, "DELETE FROM note_tags WHERE note_id = ?1 AND tag_id = ?2 AND assigned_by = ?3",
                                   "Failed to clear heuristic note tags: ");
  if (!remove) return remove.take_error();
  for (const auto& [key, row] : heuristic_tags_) {
    if (wanted.count(key) != 0) continue;  // rewritten in place below
    std::size_t split = key.find('\x01');
    remove->reset();
    remove->bind(1, std::string_view(key).substr(0, split))
        .bind(2, std::string_view(key).substr(split + 1))
        .bind(3, kHeuristicOrigin);
    if (Status s = remove->run("Failed to clear heuristic note tags: "); !s) return s;
  }

  auto upsert = Statement::prepare(conn_,
                                   "INSERT INTO tags (id, name) VALUES (?1, ?2) ON CONFLICT(id) DO UPDATE SET name = "
                                   "excluded.name",
                                   "Failed to upsert tag: ");
  if (!upsert) return upsert.take_error();
  auto insert = Statement::prepare(conn_,
                                   "INSERT INTO note_tags ( note_id, tag_id, confidence, assigned_by, reason_text, "
                                   "created_at ) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                                   "Failed to insert note tag: ");
  if (!insert) return insert.take_error();
  auto rewrite = Statement::prepare(conn_,
                                    "UPDATE note_tags SET confidence = ?3, reason_text = ?4, created_at = ?5 WHERE "
                                    "note_id = ?1 AND tag_id = ?2 AND assigned_by = ?6",
                                    "Failed to insert note tag: ");
  if (!rewrite) return rewrite.take_error();
  for (const NotePlan& note : plan.notes) {
    for (const PlannedTag& tag : note.tags) {
      auto known = tag_names_.find(tag.tag_id);
      if (known == tag_names_.end() || known->second != tag.tag_name) {
        upsert->reset();
        upsert->bind(1, tag.tag_id).bind(2, tag.tag_name);
        if (Status s = upsert->run("Failed to upsert tag: "); !s) return s;
        tag_names_[tag.tag_id] = tag.tag_name;
      }
      std::string key = pair_key(note.note_id, tag.tag_id);
      auto existing = heuristic_tags_.find(key);
      if (existing != heuristic_tags_.end()) {
        if (same_real(existing->second.confidence, tag.confidence) && existing->second.reason_text == tag.reason_text) {
          continue;
        }
        rewrite->reset();
        rewrite->bind(1, note.note_id)
            .bind(2, tag.tag_id)
            .bind(3, tag.confidence)
            .bind(4, tag.reason_text)
            .bind(5, now_)
            .bind(6, kHeuristicOrigin);
        if (Status s = rewrite->run("Failed to insert note tag: "); !s) return s;
        continue;
      }
      insert->reset();
      insert->bind(1, note.note_id)
          .bind(2, tag.tag_id)
          .bind(3, tag.confidence)
          .bind(4, tag.origin)
          .bind(5, tag.reason_text)
          .bind(6, now_);
      if (Status s = insert->run("Failed to insert note tag: "); !s) return s;
    }
  }

  return {};
}

Status PassWriter::delete_stale_collections() {
  auto remove = Statement::prepare(conn_, "DELETE FROM collections WHERE id = ?1", "Failed to delete stale collection: ");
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

Status run_organization_pass(Connection& conn, const std::optional<NoteOverride>& override_note,
                             const std::string& now) {
  return run_organization_pass(conn, override_note, now, nullptr);
}

Status run_organization_pass(Connection& conn, const std::optional<NoteOverride>& override_note,
                             const std::string& now, PassTimings* timings) {
  using Clock = std::chrono::steady_clock;
  auto elapsed_ms = [](Clock::time_point since) {
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
  };
  auto start = Clock::now();
  std::vector<OrganizationInput> inputs;
  std::vector<StoredNote> stored;
  if (Status s = load_inputs(conn, override_note, inputs, stored); !s) return s;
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
  if (timings != nullptr) timings->write_ms = elapsed_ms(start);
  return s;
}

void forget_remembered_analysis() {
  std::lock_guard lock(g_cache_mutex);
  g_cache.clear();
}

Status backfill_organization(Connection& conn) {
  std::string now = db::store_timestamp_now();
  auto transaction = db::Transaction::begin(conn, "Failed to start organization backfill transaction: ");
  if (!transaction) return transaction.take_error();
  if (Status s = run_organization_pass(conn, std::nullopt, now); !s) return s;
  return transaction->commit("Failed to commit organization backfill: ");
}

}  // namespace penwick::organization
