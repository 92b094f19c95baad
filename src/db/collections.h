// Collection operations: list, rename, delete with their notes, and placing a
// note in a collection by hand. Each opens its own connection.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/result.h"
#include "db/records.h"

namespace penwick::db {

inline constexpr const char* kManualMoveReason = "Moved from the sidebar note actions menu.";

// The Inbox first, then smart collections, then any other, each group by
// display name in byte order; only collections that hold a live note as
// primary, and the Inbox always.
Result<std::vector<CollectionSummary>> list_collections(const std::filesystem::path& database);

// Gives a collection a user name (trimmed); a name equal to the generated one
// ignoring ASCII case clears the user name instead.
Status rename_collection(const std::filesystem::path& database, const std::string& id, const std::string& name);

// Deletes a collection and marks every live note filed in it deleted, then
// organizes the notebook, in one transaction. Gives the ids of the notes it
// marked, so that they can be restored together.
Result<std::vector<std::string>> delete_collection(const std::filesystem::path& database, const std::string& id);

// Places a note in a collection by hand (replacing any earlier manual
// placement); gives the note as stored after the commit.
Result<NoteRecord> move_note_to_collection(const std::filesystem::path& database, const std::string& note_id,
                                           const std::string& collection_id);

}  // namespace penwick::db
