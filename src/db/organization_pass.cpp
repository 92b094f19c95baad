#include "db/organization_pass.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <limits>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "db/clock.h"
#include "organization/planner.h"

namespace penwick::db {

using organization::DiscoveredCollection;
using organization::NoteOverride;
using organization::NotePlan;
using organization::OrganizationInput;
using organization::OrganizationPlan;
using organization::PlannedLink;
using organization::PlannedTag;
using organization::PlanText;

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<std::size_t> g_remembered_passes{0};
std::atomic<std::size_t> g_full_passes{0};

double elapsed_ms(Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

// Names what made a stored organization: the planner's heuristics and this
// pass. Change the pass's part when the pass starts storing anything else.
std::string organization_revision() { return std::string(organization::kPlannerRevision) + "/pass-1"; }

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
};

template <typename Value>
using TextMap = std::unordered_map<std::string, Value, TextHash, std::equal_to<>>;
using TextSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

// One heuristic link or tag row, as stored or as a plan wants it.
struct StoredRow {
  PlanText other_id;  // collection id or tag id
  PlanText reason_text;
  double confidence = 0;
  // False for a stored row whose confidence or reason is NULL: no planned
  // row equals it.
  bool exact = true;
};

constexpr std::uint32_t kNoPlan = std::numeric_limits<std::uint32_t>::max();

// A live note as the pass stores it.
struct StoredNote {
  PlanText id;
  int64_t rowid = 0;
  PlanText title;
  std::optional<PlanText> auto_title_source;
  std::optional<double> auto_title_confidence;
  std::optional<PlanText> primary_collection_id;
  // Where its heuristic rows come from: its plan in the memory's plan (its
  // planned rows, less the links that plan's pass left out), or, when the
  // note changed since that pass, the rows read from the database.
  std::uint32_t plan_index = kNoPlan;
  std::vector<StoredRow> links;  // read rows, without a plan index
  std::vector<StoredRow> tags;
};

// A note that is no longer live (or an id without a note) that still has
// heuristic rows, which the pass deletes.
struct LeavingNote {
  PlanText id;
  std::vector<StoredRow> links;
  std::vector<StoredRow> tags;
};

struct ManualRow {
  std::string collection_id;
  std::string created_at;
};

// A note's manual placement rows, and whether the note is live.
struct ManualRows {
  std::vector<ManualRow> rows;
  bool live = false;
};

bool same_real(const std::optional<double>& a, const std::optional<double>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || *a == *b;
}

bool same_text(const std::optional<PlanText>& a, const std::optional<PlanText>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || a->view() == b->view();
}

std::optional<PlanText> optional_plan_text(const Statement& row, int column) {
  if (row.is_null(column)) return std::nullopt;
  return PlanText(row.text_view(column));
}

StoredRow stored_row(const Statement& row, int other, int confidence, int reason) {
  StoredRow stored;
  stored.other_id = PlanText(row.text_view(other));
  stored.exact = !row.is_null(confidence) && !row.is_null(reason);
  stored.confidence = row.real(confidence);
  stored.reason_text = PlanText(row.text_view(reason));
  return stored;
}

}  // namespace

// What the passes of this process know of one database between transactions:
// the database as the last pass (or load) left it.
struct OrganizationMemory {
  std::vector<StoredNote> live;             // every live note, by rowid
  OrganizationPlan plan;                    // the last pass's plan, which the stored texts borrow from
  std::vector<std::string> stale;           // the collections that pass wrote no links to
  TextMap<ManualRows> manual;               // every manual placement row, by note id
  TextMap<std::string> tag_names;           // every row of tags
  organization::NotebookAnalyses analyses;  // of every live note's next input
  // What writes that did not organize changed, for the next pass to read.
  TextSet changed_notes;
  TextSet deleted_collections;
};

namespace {

// The one database this process remembers, with the change token it had.
struct Remembered {
  std::mutex mutex;
  std::string database;
  int64_t token = 0;
  std::unique_ptr<OrganizationMemory> memory;
};

Remembered& remembered() {
  static Remembered instance;
  return instance;
}

// Takes the memory of `database` when it was kept at `token`; anything else
// remembered is stale and dropped.
std::unique_ptr<OrganizationMemory> take_memory(const std::string& database, std::optional<int64_t> token) {
  std::unique_ptr<OrganizationMemory> memory;
  {
    Remembered& r = remembered();
    std::lock_guard lock(r.mutex);
    memory = std::move(r.memory);
    if (!memory || !token || r.database != database || r.token != *token) memory.reset();
  }
  return memory;
}

// Keeps `memory` as that of `database` at `token`. When `only_if_empty`,
// keeps it only while nothing else is remembered.
void keep_memory(const std::string& database, int64_t token, std::unique_ptr<OrganizationMemory> memory,
                 bool only_if_empty = false) {
  std::unique_ptr<OrganizationMemory> dropped;
  Remembered& r = remembered();
  std::lock_guard lock(r.mutex);
  if (only_if_empty && r.memory) {
    dropped = std::move(memory);
    return;
  }
  dropped = std::move(r.memory);
  r.database = database;
  r.token = token;
  r.memory = std::move(memory);
}

std::string database_key(const Connection& conn) {
  const char* name = sqlite3_db_filename(conn.handle(), "main");
  return name != nullptr ? name : "";
}

struct OrganizationState {
  int64_t change_token = 0;
  std::optional<int64_t> organized_token;
  std::optional<std::string> organized_by;

  bool organized() const { return organized_token == change_token && organized_by == organization_revision(); }
};

// The row of organization_state; nothing when it cannot be read.
std::optional<OrganizationState> read_organization_state(const Connection& conn) {
  auto query = Statement::prepare(
      conn, "SELECT change_token, organized_token, organized_by FROM organization_state WHERE id = 1", "");
  if (!query || query->step() != Step::Row) return std::nullopt;
  OrganizationState state;
  state.change_token = query->integer(0);
  if (!query->is_null(1)) state.organized_token = query->integer(1);
  state.organized_by = query->optional_text(2);
  return state;
}

// What one pass is about to change.
struct RowChange {
  enum Kind { Delete, Update, Insert } kind;
  std::string_view note_id;
  StoredRow row;
};

struct NoteUpdate {
  std::size_t note;          // plan note index
  std::string_view primary;  // the primary collection to store
};

// A pass worked out but not yet applied: the memory it starts from (brought
// up to date with the database), the plan, and the statements that turn the
// stored rows into the planned ones.
struct PreparedPass {
  std::unique_ptr<OrganizationMemory> memory;
  OrganizationPlan new_plan;            // the plan of this pass
  std::vector<std::uint8_t> unchanged;  // per plan note: its plan and rows are those of the last pass
  std::vector<LeavingNote> leaving;
  bool normalize_deleted = false;  // a deleted note points elsewhere than the Inbox
  std::vector<std::string> smart_ids;

  std::vector<NoteUpdate> note_updates;
  std::vector<std::string_view> primaries;  // per plan note, the primary collection to store
  std::vector<StoredRow> wanted_links;      // per plan note, flattened
  std::vector<std::size_t> first_link;      // plan note i owns wanted_links[first_link[i]..first_link[i+1])
  std::vector<StoredRow> wanted_tags;
  std::vector<std::size_t> first_tag;
  std::vector<RowChange> link_changes;
  std::vector<RowChange> tag_changes;
  std::vector<std::pair<std::string_view, std::string_view>> tag_upserts;  // id, name
  // Tags of no planned id renamed because a planned tag took their name: id,
  // new name. Filled while the pass is applied.
  std::vector<std::pair<std::string, std::string>> tag_renames;
  std::vector<std::string> stale_collections;  // reserved up front: `stale` views point into it
  std::size_t stale_listed = 0;                // of them, collections that existed before the pass

  // Whether applying the pass changes any row but the collections it upserts.
  bool changes_rows() const {
    return normalize_deleted || !note_updates.empty() || !link_changes.empty() || !tag_changes.empty() ||
           !tag_upserts.empty() || stale_listed != 0;
  }
};

// Reads the live notes, the manual placements, the heuristic rows and the
// tag names into a fresh memory, and analyses every live note.
Status load_everything(Connection& conn, const std::optional<NoteOverride>& override_note, PreparedPass& pass) {
  auto memory = std::make_unique<OrganizationMemory>();
  {
    auto query =
        Statement::prepare(conn,
                           "SELECT rowid, id, title, content, auto_title_source, auto_title_confidence, "
                           "primary_collection_id, language FROM notes WHERE status != 'deleted' ORDER BY rowid",
                           "Failed to prepare organization input query: ");
    if (!query) return query.take_error();
    // Analysed in batches, so that the bodies of a large notebook are never
    // all held at once.
    constexpr std::size_t kBatchBytes = 1 << 20;
    std::vector<OrganizationInput> batch;
    std::size_t batch_bytes = 0;
    Status s = read_rows(
        *query, "Failed to load organization inputs: ", "Failed to collect organization inputs: ", [&](Statement& row) {
          StoredNote& note = memory->live.emplace_back();
          note.rowid = row.integer(0);
          note.id = PlanText(row.text_view(1));
          note.title = PlanText(row.text_view(2));
          note.auto_title_source = optional_plan_text(row, 4);
          note.auto_title_confidence = row.optional_real(5);
          note.primary_collection_id = optional_plan_text(row, 6);
          OrganizationInput& input = batch.emplace_back();
          input.note_id = row.text(1);
          input.current_title = row.text(2);
          input.auto_title_source = row.optional_text(4);
          input.language = row.optional_text(7).value_or("");
          if (override_note && override_note->note_id == input.note_id) {
            input.requested_title = override_note->title;
            input.content = override_note->content;
            if (!override_note->language.empty()) input.language = override_note->language;
          } else {
            input.requested_title = input.current_title;
            input.content = row.text(3);
          }
          batch_bytes += input.content.size();
          if (batch_bytes >= kBatchBytes) {
            memory->analyses.analyse(batch);
            batch.clear();
            batch_bytes = 0;
          }
        });
    if (!s) return s;
    memory->analyses.analyse(batch);
    memory->live.shrink_to_fit();
  }
  std::unordered_map<std::string_view, std::uint32_t> live_index;
  live_index.reserve(memory->live.size());
  for (std::size_t i = 0; i < memory->live.size(); ++i) {
    live_index.emplace(memory->live[i].id.view(), static_cast<std::uint32_t>(i));
  }
  TextMap<std::size_t> leaving_index;
  const auto leaving = [&](std::string_view note_id) -> LeavingNote& {
    auto [it, inserted] = leaving_index.try_emplace(std::string(note_id), pass.leaving.size());
    if (inserted) pass.leaving.emplace_back().id = PlanText(note_id);
    return pass.leaving[it->second];
  };
  {
    auto query = Statement::prepare(
        conn, "SELECT note_id, collection_id, created_at FROM note_collection_links WHERE assigned_by = ?1",
        "Failed to inspect manual collection override: ");
    if (!query) return query.take_error();
    query->bind(1, organization::kManualOrigin);
    Status s = read_rows(*query, "Failed to inspect manual collection override: ",
                         "Failed to inspect manual collection override: ", [&](Statement& row) {
                           ManualRows& manual = memory->manual[row.text(0)];
                           manual.rows.push_back({row.text(1), row.text(2)});
                           manual.live = live_index.count(row.text_view(0)) != 0;
                         });
    if (!s) return s;
  }
  const auto read_heuristic = [&](const char* sql, std::string_view prefix, std::vector<StoredRow> StoredNote::*own,
                                  std::vector<StoredRow> LeavingNote::*left) -> Status {
    auto query = Statement::prepare(conn, sql, prefix);
    if (!query) return query.take_error();
    query->bind(1, organization::kHeuristicOrigin);
    return read_rows(*query, prefix, prefix, [&](Statement& row) {
      if (auto it = live_index.find(row.text_view(0)); it != live_index.end()) {
        (memory->live[it->second].*own).push_back(stored_row(row, 1, 2, 3));
      } else {
        (leaving(row.text_view(0)).*left).push_back(stored_row(row, 1, 2, 3));
      }
    });
  };
  if (Status s =
          read_heuristic("SELECT note_id, collection_id, confidence, reason_text FROM note_collection_links "
                         "WHERE assigned_by = ?1",
                         "Failed to clear heuristic collection links: ", &StoredNote::links, &LeavingNote::links);
      !s) {
    return s;
  }
  if (Status s = read_heuristic("SELECT note_id, tag_id, confidence, reason_text FROM note_tags WHERE assigned_by = ?1",
                                "Failed to clear heuristic note tags: ", &StoredNote::tags, &LeavingNote::tags);
      !s) {
    return s;
  }
  {
    auto query = Statement::prepare(conn, "SELECT id, name FROM tags", "Failed to upsert tag: ");
    if (!query) return query.take_error();
    Status s = read_rows(*query, "Failed to upsert tag: ", "Failed to upsert tag: ", [&](Statement& row) {
      memory->tag_names.emplace(row.text(0), row.text(1));
    });
    if (!s) return s;
  }
  {
    auto query = Statement::prepare(
        conn, "SELECT 1 FROM notes WHERE status = 'deleted' AND primary_collection_id IS NOT ?1 LIMIT 1",
        "Failed to normalize deleted-note collections: ");
    if (!query) return query.take_error();
    query->bind(1, organization::kInboxId);
    Step s = query->step();
    if (s == Step::Error) return fail("Failed to normalize deleted-note collections: ", query->error_message());
    pass.normalize_deleted = s == Step::Row;
  }
  pass.memory = std::move(memory);
  return {};
}

// Brings the remembered memory up to date with the notes that writes since
// changed: each is read again, with its rows, and analysed again while live.
Status refresh_changed(Connection& conn, const TextSet& changed, const std::optional<NoteOverride>& override_note,
                       PreparedPass& pass) {
  OrganizationMemory& memory = *pass.memory;
  auto note_query = Statement::prepare(conn,
                                       "SELECT rowid, title, content, auto_title_source, auto_title_confidence, "
                                       "primary_collection_id, status, language FROM notes WHERE id = ?1",
                                       "Failed to prepare organization input query: ");
  if (!note_query) return note_query.take_error();
  auto links_query = Statement::prepare(conn,
                                        "SELECT collection_id, confidence, reason_text, assigned_by, created_at FROM "
                                        "note_collection_links WHERE note_id = ?1",
                                        "Failed to clear heuristic collection links: ");
  if (!links_query) return links_query.take_error();
  auto tags_query = Statement::prepare(
      conn, "SELECT tag_id, confidence, reason_text FROM note_tags WHERE note_id = ?1 AND assigned_by = ?2",
      "Failed to clear heuristic note tags: ");
  if (!tags_query) return tags_query.take_error();

  std::vector<OrganizationInput> inputs;
  struct Refreshed {
    StoredNote note;
    LeavingNote rows;
  };
  std::vector<Refreshed> refreshed;
  for (const std::string& id : changed) {
    Refreshed fresh;
    StoredNote& note = fresh.note;
    LeavingNote& rows = fresh.rows;
    rows.id = note.id = PlanText(id);
    bool live = false;
    note_query->reset();
    note_query->bind(1, id);
    Step step = note_query->step();
    if (step == Step::Error) return fail("Failed to load organization inputs: ", note_query->error_message());
    if (step == Step::Row) {
      live = note_query->text_view(6) != "deleted";
      note.rowid = note_query->integer(0);
      note.title = PlanText(note_query->text_view(1));
      note.auto_title_source = optional_plan_text(*note_query, 3);
      note.auto_title_confidence = note_query->optional_real(4);
      note.primary_collection_id = optional_plan_text(*note_query, 5);
      if (live) {
        OrganizationInput& input = inputs.emplace_back();
        input.note_id = id;
        input.current_title = note_query->text(1);
        input.auto_title_source = note_query->optional_text(3);
        input.language = note_query->optional_text(7).value_or("");
        if (override_note && override_note->note_id == id) {
          input.requested_title = override_note->title;
          input.content = override_note->content;
          if (!override_note->language.empty()) input.language = override_note->language;
        } else {
          input.requested_title = input.current_title;
          input.content = note_query->text(2);
        }
      }
    }
    ManualRows manual;
    manual.live = live;
    links_query->reset();
    links_query->bind(1, id);
    Status s = read_rows(*links_query, "Failed to clear heuristic collection links: ",
                         "Failed to clear heuristic collection links: ", [&](Statement& row) {
                           const std::string_view origin = row.text_view(3);
                           if (origin == organization::kHeuristicOrigin) {
                             rows.links.push_back(stored_row(row, 0, 1, 2));
                           } else if (origin == organization::kManualOrigin) {
                             manual.rows.push_back({row.text(0), row.text(4)});
                           }
                         });
    if (!s) return s;
    tags_query->reset();
    tags_query->bind(1, id).bind(2, organization::kHeuristicOrigin);
    s = read_rows(*tags_query, "Failed to clear heuristic note tags: ", "Failed to clear heuristic note tags: ",
                  [&](Statement& row) { rows.tags.push_back(stored_row(row, 0, 1, 2)); });
    if (!s) return s;
    if (manual.rows.empty()) {
      memory.manual.erase(id);
    } else {
      memory.manual[id] = std::move(manual);
    }
    if (live) {
      refreshed.push_back(std::move(fresh));
    } else {
      memory.analyses.forget(id);
      if (!rows.links.empty() || !rows.tags.empty()) pass.leaving.push_back(std::move(rows));
    }
  }
  // The refreshed live notes take the place of their old selves, in rowid
  // order.
  std::sort(refreshed.begin(), refreshed.end(),
            [](const Refreshed& a, const Refreshed& b) { return a.note.rowid < b.note.rowid; });
  std::vector<StoredNote> live;
  live.reserve(memory.live.size() + refreshed.size());
  auto next = refreshed.begin();
  const auto take_next = [&] {
    next->note.links = std::move(next->rows.links);
    next->note.tags = std::move(next->rows.tags);
    live.push_back(std::move(next->note));
    ++next;
  };
  // Most writes change one note: compare ids directly rather than hash every
  // live note's id.
  std::vector<std::string_view> few;
  if (changed.size() <= 8) few.assign(changed.begin(), changed.end());
  const auto was_changed = [&](std::string_view id) {
    if (changed.size() > 8) return changed.find(id) != changed.end();
    return std::find(few.begin(), few.end(), id) != few.end();
  };
  for (StoredNote& note : memory.live) {
    if (was_changed(note.id.view())) continue;
    while (next != refreshed.end() && next->note.rowid < note.rowid) take_next();
    live.push_back(std::move(note));
  }
  while (next != refreshed.end()) take_next();
  memory.live = std::move(live);
  memory.analyses.analyse(inputs);
  return {};
}

Status read_smart_ids(Connection& conn, std::vector<std::string>& smart_ids) {
  auto query = Statement::prepare(conn, "SELECT id FROM collections WHERE type = 'smart'",
                                  "Failed to prepare stale collection query: ");
  if (!query) return query.take_error();
  return read_rows(*query,
                   "Failed to read current smart collections: ", "Failed to collect current smart collections: ",
                   [&](Statement& row) { smart_ids.push_back(row.text(0)); });
}

// Compares the rows a note has with those it should have. `matched` has a
// place for each wanted row.
template <typename Marks>
void diff_rows(std::string_view note_id, std::span<const StoredRow> stored, std::span<const StoredRow> wanted,
               Marks& matched, std::vector<RowChange>& changes) {
  for (const StoredRow& row : stored) {
    bool found = false;
    for (std::size_t j = 0; j < wanted.size(); ++j) {
      if (matched[j] || wanted[j].other_id.view() != row.other_id.view()) continue;
      matched[j] = found = true;
      const bool same =
          row.exact && row.confidence == wanted[j].confidence && row.reason_text.view() == wanted[j].reason_text.view();
      if (!same) changes.push_back({RowChange::Update, note_id, wanted[j]});
      break;
    }
    if (!found) changes.push_back({RowChange::Delete, note_id, row});
  }
  for (std::size_t j = 0; j < wanted.size(); ++j) {
    if (!matched[j]) changes.push_back({RowChange::Insert, note_id, wanted[j]});
  }
}

void diff_rows(std::string_view note_id, std::span<const StoredRow> stored, std::span<const StoredRow> wanted,
               std::vector<RowChange>& changes) {
  // A note plans a handful of rows: mark them without allocating.
  if (wanted.size() <= 16) {
    std::array<bool, 16> matched{};
    diff_rows(note_id, stored, wanted, matched, changes);
  } else {
    std::vector<bool> matched(wanted.size(), false);
    diff_rows(note_id, stored, wanted, matched, changes);
  }
}

// Whether the note has a manual row for the collection.
bool has_manual_row(const OrganizationMemory& memory, std::string_view note_id, std::string_view collection_id) {
  if (memory.manual.empty()) return false;
  auto it = memory.manual.find(note_id);
  if (it == memory.manual.end()) return false;
  return std::any_of(it->second.rows.begin(), it->second.rows.end(),
                     [&](const ManualRow& row) { return row.collection_id == collection_id; });
}

// The rows a full rewrite leaves for a note planned as `note`: every planned
// link but those to collections left out and those the note has a manual row
// for; every planned tag.
template <typename LeftOut>
void planned_rows(const OrganizationMemory& memory, const NotePlan& note, LeftOut&& left_out,
                  std::vector<StoredRow>& links, std::vector<StoredRow>& tags) {
  for (const PlannedLink& link : note.links) {
    if (left_out(link.collection_id.view())) continue;
    if (has_manual_row(memory, note.note_id.view(), link.collection_id.view())) continue;
    links.push_back({link.collection_id, link.reason_text, link.confidence, true});
  }
  for (const PlannedTag& tag : note.tags) tags.push_back({tag.tag_id, tag.reason_text, tag.confidence, true});
}

// The heuristic rows the note has now. `moved`, when given, is its plan from
// the memory's plan after the planner moved it into a new plan.
void stored_rows(const OrganizationMemory& memory, const StoredNote& note, std::vector<StoredRow>& links,
                 std::vector<StoredRow>& tags, const NotePlan* moved = nullptr) {
  if (note.plan_index == kNoPlan) {
    links = note.links;
    tags = note.tags;
    return;
  }
  links.clear();
  tags.clear();
  planned_rows(
      memory, moved != nullptr ? *moved : memory.plan.notes[note.plan_index],
      [&](std::string_view id) {
        return std::find(memory.stale.begin(), memory.stale.end(), id) != memory.stale.end();
      },
      links, tags);
}

// Plans the memory's live notes and works out what to write.
void plan_writes(PreparedPass& pass) {
  OrganizationMemory& memory = *pass.memory;
  std::vector<std::string_view> ids;
  ids.reserve(memory.live.size());
  for (const StoredNote& note : memory.live) ids.push_back(note.id.view());
  pass.new_plan = memory.analyses.plan(ids, &memory.plan);
  const OrganizationPlan& plan = pass.new_plan;

  // Manual placements: the latest row of each note is its placement; a
  // collection in which a live note is placed by hand is pinned.
  std::unordered_map<std::string_view, std::string_view> placement;  // note id -> collection id
  std::unordered_set<std::string_view> pinned;
  for (const auto& [note_id, manual] : memory.manual) {
    const ManualRow* latest = nullptr;
    for (const ManualRow& row : manual.rows) {
      if (latest == nullptr || row.created_at > latest->created_at) latest = &row;
      if (manual.live) pinned.insert(row.collection_id);
    }
    if (latest != nullptr) placement.emplace(note_id, latest->collection_id);
  }
  // Titles and primary collections. A notebook files its notes into a few
  // collections, so they are counted in a short list, most recent first.
  std::vector<std::pair<std::string_view, std::size_t>> primary_counts;
  const auto count_primary = [&](std::string_view id) {
    for (auto& [counted, count] : primary_counts) {
      if (counted.data() == id.data() || counted == id) {
        ++count;
        return;
      }
    }
    primary_counts.emplace_back(id, 1);
  };
  const auto is_primary = [&](std::string_view id) {
    return std::any_of(primary_counts.begin(), primary_counts.end(),
                       [&](const auto& entry) { return entry.first == id; });
  };
  pass.primaries.resize(plan.notes.size());
  for (std::size_t i = 0; i < plan.notes.size(); ++i) {
    const NotePlan& note = plan.notes[i];
    const StoredNote& stored = memory.live[i];
    std::string_view primary = note.primary_collection_id.view();
    if (!placement.empty()) {
      if (auto manual = placement.find(note.note_id.view()); manual != placement.end()) primary = manual->second;
    }
    pass.primaries[i] = primary;
    count_primary(primary);
    if (memory.live[i].plan_index != kNoPlan && memory.analyses.replanned()[i] == 0) continue;  // as left
    // A row that already holds its plan is not rewritten: rewriting the title
    // would also reindex the note for search.
    const bool unchanged = note.title.view() == stored.title.view() &&
                           same_text(note.auto_title_source, stored.auto_title_source) &&
                           same_real(note.auto_title_confidence, stored.auto_title_confidence) &&
                           stored.primary_collection_id && stored.primary_collection_id->view() == primary;
    if (!unchanged) pass.note_updates.push_back({i, primary});
  }

  // A smart collection survives while a live note has it as primary or is
  // placed in it by hand. The smart collections are those listed before the
  // pass (but the Inbox, which the pass makes a system one again) and those
  // it discovers; a discovered one that no note chose is upserted and
  // removed again in the same pass.
  pass.stale_collections.reserve(pass.smart_ids.size() + plan.collections.size());
  std::unordered_set<std::string_view> stale;
  const auto consider = [&](const std::string& id, bool listed) {
    if (id == organization::kInboxId || stale.count(id) != 0) return;
    if (is_primary(id) || pinned.count(id) != 0) return;
    pass.stale_collections.push_back(id);
    stale.insert(pass.stale_collections.back());
    if (listed) ++pass.stale_listed;
  };
  std::unordered_set<std::string_view> listed(pass.smart_ids.begin(), pass.smart_ids.end());
  for (const std::string& id : pass.smart_ids) consider(id, true);
  for (const DiscoveredCollection& collection : plan.collections) {
    if (listed.count(collection.id) == 0) consider(collection.id, false);
  }

  // A note whose plan is a copy of the last pass's, with rows that pass
  // left, and the same collections left out, keeps its rows.
  bool same_stale = stale.size() == memory.stale.size();
  for (const std::string& id : memory.stale) same_stale = same_stale && stale.count(id) != 0;
  const std::span<const std::uint8_t> replanned = memory.analyses.replanned();
  pass.unchanged.assign(plan.notes.size(), 0);
  if (same_stale) {
    for (std::size_t i = 0; i < plan.notes.size(); ++i) {
      pass.unchanged[i] = replanned[i] == 0 && memory.live[i].plan_index != kNoPlan ? 1 : 0;
    }
  }

  // The rows a full rewrite would leave, compared with those each note has.
  pass.first_link.reserve(plan.notes.size() + 1);
  pass.first_tag.reserve(plan.notes.size() + 1);
  const auto left_out = [&](std::string_view id) { return !stale.empty() && stale.count(id) != 0; };
  std::vector<StoredRow> links;
  std::vector<StoredRow> tags;
  for (std::size_t i = 0; i < plan.notes.size(); ++i) {
    pass.first_link.push_back(pass.wanted_links.size());
    pass.first_tag.push_back(pass.wanted_tags.size());
    if (pass.unchanged[i] != 0) continue;
    planned_rows(memory, plan.notes[i], left_out, pass.wanted_links, pass.wanted_tags);
    stored_rows(memory, memory.live[i], links, tags, replanned[i] == 0 ? &plan.notes[i] : nullptr);
    const std::string_view note_id = plan.notes[i].note_id.view();
    diff_rows(note_id, links, std::span(pass.wanted_links).subspan(pass.first_link[i]), pass.link_changes);
    diff_rows(note_id, tags, std::span(pass.wanted_tags).subspan(pass.first_tag[i]), pass.tag_changes);
  }
  pass.first_link.push_back(pass.wanted_links.size());
  pass.first_tag.push_back(pass.wanted_tags.size());
  for (const LeavingNote& note : pass.leaving) {
    diff_rows(note.id.view(), note.links, {}, pass.link_changes);
    diff_rows(note.id.view(), note.tags, {}, pass.tag_changes);
  }

  // Tag names follow from their ids, so a known tag with the same name needs
  // no upsert. Names are compared with what the table holds at that point of
  // the plan: as it was, or as an earlier upsert of this pass left it.
  // What the tags table holds for each id at this point of the plan: as it
  // was, or as an earlier upsert of this pass left it. Tags share their
  // texts across notes, so each id text is looked up by its address after
  // the first time.
  std::unordered_map<std::string_view, std::optional<std::string_view>> running;  // id -> name
  struct Slot {
    std::size_t size = 0;
    std::optional<std::string_view>* name = nullptr;
  };
  std::unordered_map<const char*, Slot> by_address;
  for (const NotePlan& note : plan.notes) {
    for (const PlannedTag& tag : note.tags) {
      const std::string_view id = tag.tag_id.view();
      const std::string_view name = tag.tag_name.view();
      Slot& found = by_address[id.data()];
      if (found.name == nullptr || found.size != id.size()) {
        auto [it, inserted] = running.try_emplace(id);
        if (inserted) {
          auto known = memory.tag_names.find(id);
          if (known != memory.tag_names.end()) it->second = std::string_view(known->second);
        }
        found = {id.size(), &it->second};
      }
      std::optional<std::string_view>* slot = found.name;
      if (*slot == name) continue;
      *slot = name;
      pass.tag_upserts.emplace_back(id, name);
    }
  }
}

// Many rows of one kind are written with one statement over rows staged in a
// temporary table. Row by row, every statement (the change token's triggers
// make each one that may need undoing part-way) would keep a statement
// journal, and with the search index in the transaction each would also make
// the index write out what it holds.
constexpr std::size_t kStageFrom = 32;

// Rows staged in temp.pass_rows: seq, then up to five values.
class StagedRows {
 public:
  static Result<StagedRows> begin(Connection& conn, std::string_view prefix) {
    if (Status s = conn.exec("CREATE TEMP TABLE IF NOT EXISTS pass_rows ( seq INTEGER PRIMARY KEY, a, b, c, d, e ); "
                             "DELETE FROM temp.pass_rows;",
                             prefix);
        !s) {
      return s.take_error();
    }
    auto insert =
        Statement::prepare(conn, "INSERT INTO temp.pass_rows (a, b, c, d, e) VALUES (?1, ?2, ?3, ?4, ?5)", prefix);
    if (!insert) return insert.take_error();
    return StagedRows(conn, std::move(*insert), prefix);
  }

  // The insert statement, reset and cleared, for the caller to bind.
  Statement& next() {
    insert_.reset();
    insert_.clear_bindings();
    return insert_;
  }
  Status add() { return insert_.run(prefix_); }

  // Runs `sql`, which reads temp.pass_rows, with `bind` binding its own
  // parameters.
  template <typename Bind>
  Status apply(const char* sql, Bind bind) {
    auto statement = Statement::prepare(*conn_, sql, prefix_);
    if (!statement) return statement.take_error();
    bind(*statement);
    return statement->run(prefix_);
  }

 private:
  StagedRows(Connection& conn, Statement insert, std::string_view prefix)
      : conn_(&conn), insert_(std::move(insert)), prefix_(prefix) {}
  Connection* conn_;
  Statement insert_;
  std::string_view prefix_;
};

// The statements of one heuristic table, by RowChange::Kind: for one row,
// and for every row staged in temp.pass_rows.
struct HeuristicTable {
  const char* row_sql[3];
  const char* staged_sql[3];
};

constexpr HeuristicTable kLinkTable{
    {"DELETE FROM note_collection_links WHERE note_id = ?1 AND collection_id = ?2 AND assigned_by = ?3",
     "UPDATE note_collection_links SET confidence = ?3, assigned_by = ?4, reason_text = ?5, created_at = ?6 "
     "WHERE note_id = ?1 AND collection_id = ?2",
     "INSERT INTO note_collection_links ( note_id, collection_id, confidence, assigned_by, reason_text, "
     "created_at ) VALUES (?1, ?2, ?3, ?4, ?5, ?6)"},
    {"DELETE FROM note_collection_links WHERE assigned_by = ?1 AND (note_id, collection_id) IN (SELECT a, b "
     "FROM temp.pass_rows)",
     "UPDATE note_collection_links SET confidence = staged.c, assigned_by = ?1, reason_text = staged.d, "
     "created_at = ?2 FROM temp.pass_rows AS staged WHERE note_collection_links.note_id = staged.a AND "
     "note_collection_links.collection_id = staged.b",
     "INSERT INTO note_collection_links ( note_id, collection_id, confidence, assigned_by, reason_text, "
     "created_at ) SELECT a, b, c, ?1, d, ?2 FROM temp.pass_rows ORDER BY seq"}};

constexpr HeuristicTable kTagTable{
    {"DELETE FROM note_tags WHERE note_id = ?1 AND tag_id = ?2 AND assigned_by = ?3",
     "UPDATE note_tags SET confidence = ?3, assigned_by = ?4, reason_text = ?5, created_at = ?6 WHERE "
     "note_id = ?1 AND tag_id = ?2",
     "INSERT INTO note_tags ( note_id, tag_id, confidence, assigned_by, reason_text, created_at ) VALUES "
     "(?1, ?2, ?3, ?4, ?5, ?6)"},
    {"DELETE FROM note_tags WHERE assigned_by = ?1 AND (note_id, tag_id) IN (SELECT a, b FROM temp.pass_rows)",
     "UPDATE note_tags SET confidence = staged.c, assigned_by = ?1, reason_text = staged.d, created_at = ?2 "
     "FROM temp.pass_rows AS staged WHERE note_tags.note_id = staged.a AND note_tags.tag_id = staged.b",
     "INSERT INTO note_tags ( note_id, tag_id, confidence, assigned_by, reason_text, created_at ) SELECT a, "
     "b, c, ?1, d, ?2 FROM temp.pass_rows ORDER BY seq"}};

// Runs the changes of one heuristic table: deletes first, then rewrites in
// place, then inserts.
Status apply_changes(Connection& conn, const std::vector<RowChange>& changes, const HeuristicTable& table,
                     std::string_view clear_prefix, std::string_view insert_prefix, const std::string& now) {
  if (changes.empty()) return {};
  std::size_t counts[3] = {0, 0, 0};
  for (const RowChange& change : changes) ++counts[change.kind];
  const auto prefix_of = [&](RowChange::Kind kind) { return kind == RowChange::Delete ? clear_prefix : insert_prefix; };
  for (RowChange::Kind kind : {RowChange::Delete, RowChange::Update, RowChange::Insert}) {
    if (counts[kind] == 0) continue;
    const std::string_view prefix = prefix_of(kind);
    if (counts[kind] < kStageFrom) {
      auto statement = Statement::prepare(conn, table.row_sql[kind], prefix);
      if (!statement) return statement.take_error();
      for (const RowChange& change : changes) {
        if (change.kind != kind) continue;
        statement->reset();
        statement->bind(1, change.note_id).bind(2, change.row.other_id.view());
        if (kind == RowChange::Delete) {
          statement->bind(3, organization::kHeuristicOrigin);
        } else {
          statement->bind(3, change.row.confidence)
              .bind(4, organization::kHeuristicOrigin)
              .bind(5, change.row.reason_text.view())
              .bind(6, now);
        }
        if (Status s = statement->run(prefix); !s) return s;
      }
      continue;
    }
    auto staged = StagedRows::begin(conn, prefix);
    if (!staged) return staged.take_error();
    for (const RowChange& change : changes) {
      if (change.kind != kind) continue;
      staged->next()
          .bind(1, change.note_id)
          .bind(2, change.row.other_id.view())
          .bind(3, change.row.confidence)
          .bind(4, change.row.reason_text.view());
      if (Status s = staged->add(); !s) return s;
    }
    Status s = staged->apply(table.staged_sql[kind], [&](Statement& statement) {
      statement.bind(1, organization::kHeuristicOrigin);
      if (kind != RowChange::Delete) statement.bind(2, now);
    });
    if (!s) return s;
  }
  return {};
}

// Frees the names the tag upserts give (tags.name is unique) from the tags
// of other ids that hold them, as a stale tag may: one whose own upsert
// follows gets a passing name until then; any other is renamed for good to
// "{name} ({id})", or the first free of that followed by " 2", " 3" and so
// on, and listed in pass.tag_renames.
Status free_tag_names(Connection& conn, PreparedPass& pass) {
  constexpr std::string_view kPrefix = "Failed to upsert tag: ";
  std::vector<std::pair<std::string, std::string>> holders;  // id, name
  if (pass.tag_upserts.size() >= kStageFrom) {
    auto staged = StagedRows::begin(conn, kPrefix);
    if (!staged) return staged.take_error();
    for (const auto& [id, name] : pass.tag_upserts) {
      staged->next().bind(1, id).bind(2, name);
      if (Status s = staged->add(); !s) return s;
    }
    auto query = Statement::prepare(conn,
                                    "SELECT tags.id, tags.name FROM temp.pass_rows AS staged JOIN tags ON tags.name = "
                                    "staged.b WHERE tags.id != staged.a",
                                    kPrefix);
    if (!query) return query.take_error();
    if (Status s = read_rows(*query, kPrefix, kPrefix,
                             [&](Statement& row) { holders.emplace_back(row.text(0), row.text(1)); });
        !s) {
      return s;
    }
  } else {
    auto query = Statement::prepare(conn, "SELECT id FROM tags WHERE name = ?1 AND id != ?2", kPrefix);
    if (!query) return query.take_error();
    for (const auto& [id, name] : pass.tag_upserts) {
      query->reset();
      query->bind(1, name).bind(2, id);
      const Step step = query->step();
      if (step == Step::Error) return fail(std::string(kPrefix), query->error_message());
      if (step == Step::Row) holders.emplace_back(query->text(0), std::string(name));
    }
  }
  if (holders.empty()) return {};
  std::unordered_set<std::string_view> upserted;
  std::unordered_set<std::string_view> wanted_names;
  for (const auto& [id, name] : pass.tag_upserts) {
    upserted.insert(id);
    wanted_names.insert(name);
  }
  auto rename = Statement::prepare(conn, "UPDATE tags SET name = ?2 WHERE id = ?1", kPrefix);
  if (!rename) return rename.take_error();
  auto taken = Statement::prepare(conn, "SELECT 1 FROM tags WHERE name = ?1", kPrefix);
  if (!taken) return taken.take_error();
  for (const auto& [id, name] : holders) {
    std::string fresh;
    if (upserted.count(id) != 0) {
      fresh = "\x01" + id;  // no tag name starts so; its upsert follows
    } else {
      std::string base = name;
      base.append(" (").append(id).append(")");
      for (int n = 1;; ++n) {
        fresh = n == 1 ? base : base + " " + std::to_string(n);
        if (wanted_names.count(fresh) != 0) continue;
        taken->reset();
        taken->bind(1, fresh);
        const Step step = taken->step();
        if (step == Step::Error) return fail(std::string(kPrefix), taken->error_message());
        if (step == Step::Done) break;
      }
      pass.tag_renames.emplace_back(id, fresh);
    }
    rename->reset();
    rename->bind(1, id).bind(2, fresh);
    if (Status s = rename->run(kPrefix); !s) return s;
  }
  return {};
}

// Writes what plan_writes worked out, in the order of the documented pass.
Status apply_writes(Connection& conn, PreparedPass& pass, const std::string& now) {
  {
    auto inbox =
        Statement::prepare(conn,
                           "INSERT INTO collections (id, name, type, rule_json, created_at, updated_at) VALUES "
                           "(?1, 'Inbox', 'system', ?2, ?3, ?3) ON CONFLICT(id) DO UPDATE SET name = "
                           "excluded.name, type = excluded.type, rule_json = excluded.rule_json, updated_at = "
                           "excluded.updated_at",
                           "Failed to upsert Inbox collection: ");
    if (!inbox) return inbox.take_error();
    inbox->bind(1, organization::kInboxId).bind(2, organization::kInboxRuleJson).bind(3, now);
    if (Status s = inbox->run("Failed to upsert Inbox collection: "); !s) return s;
  }
  {
    auto upsert = Statement::prepare(conn,
                                     "INSERT INTO collections (id, name, type, rule_json, created_at, updated_at) "
                                     "VALUES (?1, ?2, 'smart', ?3, ?4, ?4) ON CONFLICT(id) DO UPDATE SET name = "
                                     "excluded.name, type = excluded.type, rule_json = excluded.rule_json, "
                                     "updated_at = excluded.updated_at",
                                     "Failed to upsert discovered collection: ");
    if (!upsert) return upsert.take_error();
    for (const DiscoveredCollection& collection : pass.new_plan.collections) {
      upsert->reset();
      upsert->bind(1, collection.id).bind(2, collection.name).bind(3, collection.rule_json).bind(4, now);
      if (Status s = upsert->run("Failed to upsert discovered collection: "); !s) return s;
    }
  }
  if (pass.normalize_deleted) {
    // Every deleted note points at the Inbox, so deleted notes never keep a
    // smart collection alive. Rows already there are left alone.
    auto normalize = Statement::prepare(
        conn,
        "UPDATE notes SET primary_collection_id = ?1 WHERE status = 'deleted' AND primary_collection_id IS NOT ?1",
        "Failed to normalize deleted-note collections: ");
    if (!normalize) return normalize.take_error();
    normalize->bind(1, organization::kInboxId);
    if (Status s = normalize->run("Failed to normalize deleted-note collections: "); !s) return s;
  }
  if (pass.note_updates.size() >= kStageFrom) {
    auto staged = StagedRows::begin(conn, "Failed to update note organization metadata: ");
    if (!staged) return staged.take_error();
    for (const NoteUpdate& change : pass.note_updates) {
      const NotePlan& note = pass.new_plan.notes[change.note];
      Statement& row = staged->next();
      row.bind(1, note.note_id.view())
          .bind(2, note.title.view())
          .bind(4, note.auto_title_confidence)
          .bind(5, change.primary);
      if (note.auto_title_source) row.bind(3, note.auto_title_source->view());
      if (Status s = staged->add(); !s) return s;
    }
    Status s = staged->apply(
        "UPDATE notes SET title = staged.b, auto_title_source = staged.c, auto_title_confidence = staged.d, "
        "primary_collection_id = staged.e FROM temp.pass_rows AS staged WHERE notes.id = staged.a",
        [](Statement&) {});
    if (!s) return s;
  } else if (!pass.note_updates.empty()) {
    auto update = Statement::prepare(conn,
                                     "UPDATE notes SET title = ?2, auto_title_source = ?3, auto_title_confidence = "
                                     "?4, primary_collection_id = ?5 WHERE id = ?1",
                                     "Failed to update note organization metadata: ");
    if (!update) return update.take_error();
    for (const NoteUpdate& change : pass.note_updates) {
      const NotePlan& note = pass.new_plan.notes[change.note];
      update->reset();
      update->bind(1, note.note_id.view())
          .bind(2, note.title.view())
          .bind(4, note.auto_title_confidence)
          .bind(5, change.primary);
      if (note.auto_title_source) {
        update->bind(3, note.auto_title_source->view());
      } else {
        update->bind_null(3);
      }
      if (Status s = update->run("Failed to update note organization metadata: "); !s) return s;
    }
  }
  if (Status s = apply_changes(conn, pass.link_changes, kLinkTable, "Failed to clear heuristic collection links: ",
                               "Failed to insert note collection link: ", now);
      !s) {
    return s;
  }
  if (Status s = free_tag_names(conn, pass); !s) return s;
  if (pass.tag_upserts.size() >= kStageFrom) {
    auto staged = StagedRows::begin(conn, "Failed to upsert tag: ");
    if (!staged) return staged.take_error();
    for (const auto& [id, name] : pass.tag_upserts) {
      staged->next().bind(1, id).bind(2, name);
      if (Status s = staged->add(); !s) return s;
    }
    Status s = staged->apply(
        "INSERT INTO tags (id, name) SELECT a, b FROM temp.pass_rows WHERE true ORDER BY seq ON CONFLICT(id) DO "
        "UPDATE SET name = excluded.name",
        [](Statement&) {});
    if (!s) return s;
  } else if (!pass.tag_upserts.empty()) {
    auto upsert = Statement::prepare(
        conn, "INSERT INTO tags (id, name) VALUES (?1, ?2) ON CONFLICT(id) DO UPDATE SET name = excluded.name",
        "Failed to upsert tag: ");
    if (!upsert) return upsert.take_error();
    for (const auto& [id, name] : pass.tag_upserts) {
      upsert->reset();
      upsert->bind(1, id).bind(2, name);
      if (Status s = upsert->run("Failed to upsert tag: "); !s) return s;
    }
  }
  if (Status s = apply_changes(conn, pass.tag_changes, kTagTable,
                               "Failed to clear heuristic note tags: ", "Failed to insert note tag: ", now);
      !s) {
    return s;
  }
  if (!pass.stale_collections.empty()) {
    auto remove =
        Statement::prepare(conn, "DELETE FROM collections WHERE id = ?1", "Failed to delete stale collection: ");
    if (!remove) return remove.take_error();
    for (const std::string& id : pass.stale_collections) {
      remove->reset();
      remove->bind(1, id);
      if (Status s = remove->run("Failed to delete stale collection: "); !s) return s;
    }
  }
  return {};
}

// The memory of the database once the prepared pass is (or, with nothing to
// change, would be) applied: every live note holds its plan.
std::unique_ptr<OrganizationMemory> settle(PreparedPass&& pass) {
  std::unique_ptr<OrganizationMemory> memory = std::move(pass.memory);
  const OrganizationPlan& plan = pass.new_plan;
  for (std::size_t i = 0; i < plan.notes.size(); ++i) {
    StoredNote& stored = memory->live[i];
    if (pass.unchanged[i] == 0) {
      const NotePlan& note = plan.notes[i];
      stored.id = note.note_id;
      stored.title = note.title;
      stored.auto_title_source = note.auto_title_source;
      stored.auto_title_confidence = note.auto_title_confidence;
      // A manual placement's id lives in the memory's manual rows, which
      // later refreshes replace: keep a copy of it.
      stored.primary_collection_id = pass.primaries[i] == note.primary_collection_id.view()
                                         ? note.primary_collection_id
                                         : PlanText(pass.primaries[i]);
      // Its rows are its plan's now: release the read ones with their
      // buffers (assigning {} would keep the capacity).
      std::vector<StoredRow>().swap(stored.links);
      std::vector<StoredRow>().swap(stored.tags);
    }
    stored.plan_index = static_cast<std::uint32_t>(i);
  }
  for (const auto& [id, name] : pass.tag_upserts)
    memory->tag_names.insert_or_assign(std::string(id), std::string(name));
  for (const auto& [id, name] : pass.tag_renames) memory->tag_names.insert_or_assign(id, name);
  memory->stale.assign(pass.stale_collections.begin(), pass.stale_collections.end());
  memory->plan = std::move(pass.new_plan);
  memory->changed_notes.clear();
  memory->deleted_collections.clear();
  return memory;
}

// Works out one pass: from `memory` (what this process remembers, when it
// is current) brought up to date, or from everything read again.
Result<PreparedPass> prepare_pass(Connection& conn, std::unique_ptr<OrganizationMemory> memory, TextSet changed,
                                  const TextSet& deleted_collections, const std::optional<NoteOverride>& override_note,
                                  PassTimings* timings) {
  auto start = Clock::now();
  PreparedPass pass;
  if (memory) {
    ++g_remembered_passes;
    if (timings != nullptr) timings->remembered = true;
    for (const std::string& id : memory->changed_notes) changed.insert(id);
    TextSet collections = memory->deleted_collections;
    collections.insert(deleted_collections.begin(), deleted_collections.end());
    // Notes filed in, linked to or placed in a deleted collection lost rows.
    if (!collections.empty()) {
      std::vector<StoredRow> links;
      std::vector<StoredRow> tags;
      for (const StoredNote& note : memory->live) {
        bool touched = note.primary_collection_id && collections.count(note.primary_collection_id->view()) != 0;
        if (!touched) {
          stored_rows(*memory, note, links, tags);
          touched = std::any_of(links.begin(), links.end(),
                                [&](const StoredRow& row) { return collections.count(row.other_id.view()) != 0; });
        }
        if (touched) changed.insert(note.id.str());
      }
      for (const auto& [note_id, manual] : memory->manual) {
        for (const ManualRow& row : manual.rows) {
          if (collections.count(row.collection_id) != 0) changed.insert(note_id);
        }
      }
    }
    if (override_note) changed.insert(override_note->note_id);
    pass.memory = std::move(memory);
    if (Status s = refresh_changed(conn, changed, override_note, pass); !s) return s.take_error();
  } else {
    ++g_full_passes;
    if (Status s = load_everything(conn, override_note, pass); !s) return s.take_error();
  }
  if (Status s = read_smart_ids(conn, pass.smart_ids); !s) return s.take_error();
  if (timings != nullptr) timings->load_ms = elapsed_ms(start);
  start = Clock::now();
  plan_writes(pass);
  if (timings != nullptr) timings->plan_ms = elapsed_ms(start);
  return pass;
}

// Whether the prepared pass would change any collection row but for the time
// of its upserts.
Result<bool> changes_collections(Connection& conn, const PreparedPass& pass) {
  TextMap<std::string> rows;  // id -> name, type and rule JSON
  auto query = Statement::prepare(conn, "SELECT id, name, type, rule_json FROM collections",
                                  "Failed to upsert discovered collection: ");
  if (!query) return query.take_error();
  Status s = read_rows(*query, "Failed to upsert discovered collection: ", "Failed to upsert discovered collection: ",
                       [&](Statement& row) {
                         std::string value = row.text(1);
                         value.push_back('\x01');
                         value += row.text(2);
                         value.push_back('\x01');
                         value += row.is_null(3) ? std::string("\x02") : row.text(3);
                         rows.emplace(row.text(0), std::move(value));
                       });
  if (!s) return s.take_error();
  const auto differs = [&](std::string_view id, std::string_view name, std::string_view type, std::string_view rule) {
    auto it = rows.find(id);
    std::string wanted(name);
    wanted.push_back('\x01');
    wanted += type;
    wanted.push_back('\x01');
    wanted += rule;
    return it == rows.end() || it->second != wanted;
  };
  if (differs(organization::kInboxId, "Inbox", "system", organization::kInboxRuleJson)) return true;
  for (const DiscoveredCollection& collection : pass.new_plan.collections) {
    // One that the pass adds and removes again changes nothing.
    const bool transient = rows.find(collection.id) == rows.end() &&
                           std::find(pass.stale_collections.begin(), pass.stale_collections.end(), collection.id) !=
                               pass.stale_collections.end();
    if (!transient && differs(collection.id, collection.name, "smart", collection.rule_json)) return true;
  }
  return false;
}

// The change token's triggers make every write statement of a pass one that
// may need undoing part-way, so each keeps a statement journal: in memory,
// not in a temporary file written page by page.
Status journal_in_memory(Connection& conn, std::string_view prefix) {
  return conn.exec("PRAGMA temp_store = MEMORY;", prefix);
}

}  // namespace

struct OrganizingTransaction::State {
  std::string database;
  std::optional<int64_t> token;  // read at the begin
  std::unique_ptr<OrganizationMemory> memory;
  TextSet changed_notes;
  TextSet deleted_collections;
  bool organized = false;  // a pass ran in this transaction
};

OrganizingTransaction::OrganizingTransaction(Connection& conn, Transaction transaction)
    : conn_(&conn), transaction_(std::move(transaction)), state_(std::make_unique<State>()) {}

OrganizingTransaction::OrganizingTransaction(OrganizingTransaction&&) noexcept = default;
OrganizingTransaction::~OrganizingTransaction() = default;

Result<OrganizingTransaction> OrganizingTransaction::begin(Connection& conn, std::string_view prefix) {
  if (Status s = journal_in_memory(conn, prefix); !s) return s.take_error();
  auto transaction = Transaction::begin(conn, prefix);
  if (!transaction) return transaction.take_error();
  OrganizingTransaction result(conn, std::move(*transaction));
  State& state = *result.state_;
  state.database = database_key(conn);
  // Read first, under the write lock just taken: no other connection can
  // change the token until the commit.
  if (auto organization = read_organization_state(conn)) state.token = organization->change_token;
  state.memory = take_memory(state.database, state.token);
  return result;
}

void OrganizingTransaction::note_changed(std::string_view note_id) { state_->changed_notes.emplace(note_id); }

void OrganizingTransaction::collection_deleted(std::string_view collection_id) {
  state_->deleted_collections.emplace(collection_id);
}

Status OrganizingTransaction::run_organization_pass(const std::optional<NoteOverride>& override_note,
                                                    const std::string& now, PassTimings* timings) {
  State& state = *state_;
  auto prepared = prepare_pass(*conn_, std::move(state.memory), std::move(state.changed_notes),
                               state.deleted_collections, override_note, timings);
  state.changed_notes.clear();
  state.deleted_collections.clear();
  if (!prepared) return prepared.take_error();
  const auto start = Clock::now();
  if (Status s = apply_writes(*conn_, *prepared, now); !s) return s;
  state.memory = settle(std::move(*prepared));
  state.organized = true;
  if (timings != nullptr) timings->write_ms = elapsed_ms(start);
  return {};
}

Status OrganizingTransaction::commit(std::string_view prefix) {
  State& state = *state_;
  std::optional<int64_t> token;
  if (auto organization = read_organization_state(*conn_)) token = organization->change_token;
  if (state.organized) {
    if (!token) return fail(std::string(prefix), "cannot read the organization state");
    auto record = Statement::prepare(
        *conn_, "UPDATE organization_state SET organized_token = ?1, organized_by = ?2 WHERE id = 1", prefix);
    if (!record) return record.take_error();
    record->bind(1, *token).bind(2, organization_revision());
    if (Status s = record->run(prefix); !s) return s;
  }
  if (Status s = transaction_->commit(prefix); !s) return s;
  if (state.memory && token) {
    // A write that did not organize leaves its changes for the next pass.
    for (const std::string& id : state.changed_notes) state.memory->changed_notes.insert(id);
    for (const std::string& id : state.deleted_collections) state.memory->deleted_collections.insert(id);
    keep_memory(state.database, *token, std::move(state.memory));
  }
  return {};
}

Status backfill_organization(Connection& conn) {
  const std::string now = store_timestamp_now();
  const std::string database = database_key(conn);
  std::optional<PreparedPass> prepared;
  int64_t token = 0;
  {
    // First a read transaction: most starts find nothing to do, and then
    // they must not wait for the write lock of another process.
    if (Status s = conn.exec("BEGIN", "Failed to start organization backfill transaction: "); !s) return s;
    auto organization = read_organization_state(conn);
    if (!organization) {
      rollback_if_open(conn);
      return fail("Failed to start organization backfill transaction: ", "cannot read the organization state");
    }
    if (organization->organized()) {
      rollback_if_open(conn);
      return {};
    }
    token = organization->change_token;
    auto pass = prepare_pass(conn, take_memory(database, token), {}, {}, std::nullopt, nullptr);
    if (!pass) {
      rollback_if_open(conn);
      return pass.take_error();
    }
    bool changes = pass->changes_rows();
    if (!changes) {
      auto collections = changes_collections(conn, *pass);
      if (!collections) {
        rollback_if_open(conn);
        return collections.take_error();
      }
      changes = *collections;
    }
    rollback_if_open(conn);
    if (!changes) {
      // Organized already: remember it, and record it for the next start if
      // the write lock is to be had (it only saves work).
      keep_memory(database, token, settle(std::move(*pass)));
      auto transaction = Transaction::begin(conn, "");
      if (!transaction) return {};
      auto record = Statement::prepare(conn,
                                       "UPDATE organization_state SET organized_token = ?1, organized_by = ?2 WHERE "
                                       "id = 1 AND change_token = ?1",
                                       "");
      if (!record) return {};
      record->bind(1, token).bind(2, organization_revision());
      if (record->run("") && transaction->commit("")) return {};
      return {};
    }
    prepared = std::move(*pass);
  }
  // Something to change: write it as every pass does, from what was worked
  // out when nothing was written in between.
  auto transaction = OrganizingTransaction::begin(conn, "Failed to start organization backfill transaction: ");
  if (!transaction) return transaction.take_error();
  OrganizingTransaction::State& state = *transaction->state_;
  if (state.token == token) {
    if (Status s = apply_writes(conn, *prepared, now); !s) return s;
    state.memory = settle(std::move(*prepared));
    state.organized = true;
  } else {
    prepared.reset();
    if (Status s = transaction->run_organization_pass(std::nullopt, now); !s) return s;
  }
  return transaction->commit("Failed to commit organization backfill: ");
}

void remember_organization(const std::filesystem::path& database) {
  sqlite3* handle = nullptr;
  if (sqlite3_open_v2(database.c_str(), &handle, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    sqlite3_close(handle);
    return;
  }
  Connection conn(handle);
  conn.wait_when_busy();
  if (!conn.exec("BEGIN", "")) return;
  auto organization = read_organization_state(conn);
  if (!organization || !organization->organized()) return;
  const std::string key = database_key(conn);
  {
    Remembered& r = remembered();
    std::lock_guard lock(r.mutex);
    if (r.memory && r.database == key && r.token == organization->change_token) return;
  }
  auto pass = prepare_pass(conn, nullptr, {}, {}, std::nullopt, nullptr);
  if (!pass || pass->changes_rows()) return;
  rollback_if_open(conn);
  keep_memory(key, organization->change_token, settle(std::move(*pass)), true);
}

void forget_remembered_organization() { take_memory("", std::nullopt); }

PassCounts pass_counts() { return {g_remembered_passes.load(), g_full_passes.load()}; }

}  // namespace penwick::db
