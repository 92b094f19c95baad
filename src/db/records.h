// The records the store gives the page, and their JSON form: camelCase keys
// in a fixed order, absent optional values as null, reals in shortest
// round-trip form (non-finite reals as null).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace penwick::db {

using Json = nlohmann::ordered_json;

struct CollectionLink {
  std::string collection_id;
  std::string collection_name;
  std::optional<double> confidence;
  std::string assigned_by;
  std::optional<std::string> reason_text;
  bool is_primary = false;
};

struct NoteTag {
  std::string id;
  std::string name;
  std::optional<double> confidence;
  std::string assigned_by;
  std::optional<std::string> reason_text;
};

// The note a conflict copy was split from; `live` is false once that note is
// in Recently deleted.
struct ConflictOrigin {
  std::string id;
  std::string title;
  bool live = true;
};

struct NoteRecord {
  std::string id;
  std::string title;
  std::string content;
  std::string content_plain;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> last_opened_at;
  std::string status;
  std::string language;
  std::optional<std::string> primary_collection_id;
  std::optional<std::string> primary_collection_name;
  std::optional<double> primary_collection_confidence;
  std::optional<std::string> ai_summary;
  std::optional<std::string> auto_title_source;
  std::optional<double> auto_title_confidence;
  std::vector<CollectionLink> collection_links;
  std::vector<NoteTag> tags;
  std::optional<ConflictOrigin> conflict_of;  // only for a conflict copy
};

struct NoteSummary {
  std::string id;
  std::string title;
  std::string excerpt;
  std::string updated_at;
  std::optional<std::string> last_opened_at;
  std::string status;
  std::optional<std::string> primary_collection_id;
  std::optional<std::string> primary_collection_name;
  std::optional<double> primary_collection_confidence;
};

struct CollectionSummary {
  std::string id;
  std::string name;
  std::string collection_type;
  std::optional<std::string> rule_json;
  int64_t note_count = 0;
};

struct SearchResult {
  std::string id;
  std::string title_highlighted;
  std::string snippet_highlighted;
  std::string updated_at;
  std::optional<std::string> primary_collection_name;
};

struct CreateNoteInput {
  std::string title;
  std::string content;
  std::string language;
};

struct SaveNoteInput {
  std::string id;
  std::string title;
  std::string content;
  std::string language;
};

Json to_json(const CollectionLink& link);
Json to_json(const NoteTag& tag);
Json to_json(const NoteRecord& note);
Json to_json(const NoteSummary& summary);
Json to_json(const CollectionSummary& collection);
Json to_json(const SearchResult& result);

template <typename T>
Json to_json(const std::vector<T>& items) {
  Json array = Json::array();
  for (const T& item : items) array.push_back(to_json(item));
  return array;
}

// The language a note is stored and shown with: the text trimmed of Unicode
// white space, or "Plain Text" when nothing is left (or there was nothing).
std::string normalize_language(const std::optional<std::string>& language);

}  // namespace penwick::db
