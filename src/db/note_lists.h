// Bounded reads of the note list for the window: the sidebar's short lists,
// one window of a long list, and the summaries of a few notes by id. Each
// orders notes as list_notes does (most recently updated first; notes saved
// in the same instant by status, then id) and reads no bodies.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "db/records.h"

namespace penwick::db {

// The longest list one read gives.
inline constexpr std::int64_t kMaxListWindow = 1000;

// One collection's newest notes and how many live notes it holds.
struct CollectionNotes {
  std::string collection_id;
  std::int64_t note_count = 0;
  std::vector<NoteSummary> notes;
};

// What the sidebar shows: the newest notes of all, the number of live notes,
// and the newest notes of the default collection and of every collection
// that is the primary one of a live note (in no particular order).
struct SidebarLists {
  std::int64_t live_count = 0;
  std::vector<NoteSummary> all_notes;
  std::vector<CollectionNotes> collections;
};

// One window of a list: `total` rows in all, `notes` from `offset` on.
struct NoteWindow {
  std::int64_t total = 0;
  std::int64_t offset = 0;
  std::vector<NoteSummary> notes;
};

// Each list holds at most `limit` notes (1 to kMaxListWindow).
Result<SidebarLists> list_sidebar(const std::filesystem::path& database, std::int64_t limit);

// The live notes of one collection (or of the notebook when none is given)
// from `offset` on, at most `limit` (1 to kMaxListWindow). An unknown
// collection is an empty one.
Result<NoteWindow> list_notes_window(const std::filesystem::path& database,
                                     const std::optional<std::string>& collection_id, std::int64_t offset,
                                     std::int64_t limit);

// The summaries of the live notes among `ids`, in the order given, each once;
// ids of deleted or unknown notes are left out. Records no opening.
Result<std::vector<NoteSummary>> note_summaries(const std::filesystem::path& database,
                                                const std::vector<std::string>& ids);

Json to_json(const CollectionNotes& list);
Json to_json(const SidebarLists& lists);
Json to_json(const NoteWindow& window);

}  // namespace penwick::db
