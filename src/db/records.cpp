/*
 * Turns the store's records into the JSON objects the page reads, and settles the language a note
 * is stored with. Each to_json builds an ordered object, so keys come out in the order they are
 * set here on every call. Optional text and reals pass through two local helpers that write null
 * for an absent value. List fields reuse the header's vector template, which calls these overloads
 * item by item.
 */
#include "db/records.h"

#include <cmath>

#include "core/unicode.h"

namespace penwick::db {
namespace {

Json optional_text(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

// NaN and infinities also become null, since JSON has no form for them; a confidence of 0.5 stays
// 0.5, a NaN confidence is written as null.
Json optional_real(const std::optional<double>& value) {
  if (!value || !std::isfinite(*value)) return nullptr;
  return *value;
}

}  // namespace

Json to_json(const CollectionLink& link) {
  Json j = Json::object();
  j["collectionId"] = link.collection_id;
  j["collectionName"] = link.collection_name;
  j["confidence"] = optional_real(link.confidence);
  j["assignedBy"] = link.assigned_by;
  j["reasonText"] = optional_text(link.reason_text);
  j["isPrimary"] = link.is_primary;
  return j;
}

Json to_json(const NoteTag& tag) {
  Json j = Json::object();
  j["id"] = tag.id;
  j["name"] = tag.name;
  j["confidence"] = optional_real(tag.confidence);
  j["assignedBy"] = tag.assigned_by;
  j["reasonText"] = optional_text(tag.reason_text);
  return j;
}

Json to_json(const NoteRecord& note) {
  Json j = Json::object();
  j["id"] = note.id;
  j["title"] = note.title;
  j["content"] = note.content;
  j["contentPlain"] = note.content_plain;
  j["createdAt"] = note.created_at;
  j["updatedAt"] = note.updated_at;
  j["lastOpenedAt"] = optional_text(note.last_opened_at);
  j["status"] = note.status;
  j["language"] = note.language;
  j["primaryCollectionId"] = optional_text(note.primary_collection_id);
  j["primaryCollectionName"] = optional_text(note.primary_collection_name);
  j["primaryCollectionConfidence"] = optional_real(note.primary_collection_confidence);
  j["aiSummary"] = optional_text(note.ai_summary);
  j["autoTitleSource"] = optional_text(note.auto_title_source);
  j["autoTitleConfidence"] = optional_real(note.auto_title_confidence);
  // An empty list gives an empty array, not null, so the page can always iterate these keys.
  j["collectionLinks"] = to_json(note.collection_links);
  j["tags"] = to_json(note.tags);
  // The key is left out entirely for a note that is not a conflict copy, unlike the optional
  // fields above, which are always present and may be null.
  if (note.conflict_of) {
    j["conflictOf"] = {
        {"id", note.conflict_of->id}, {"title", note.conflict_of->title}, {"live", note.conflict_of->live}};
  }
  return j;
}

Json to_json(const NoteSummary& summary) {
  Json j = Json::object();
  j["id"] = summary.id;
  j["title"] = summary.title;
  j["excerpt"] = summary.excerpt;
  j["updatedAt"] = summary.updated_at;
  j["lastOpenedAt"] = optional_text(summary.last_opened_at);
  j["status"] = summary.status;
  j["primaryCollectionId"] = optional_text(summary.primary_collection_id);
  j["primaryCollectionName"] = optional_text(summary.primary_collection_name);
  j["primaryCollectionConfidence"] = optional_real(summary.primary_collection_confidence);
  return j;
}

Json to_json(const CollectionSummary& collection) {
  Json j = Json::object();
  j["id"] = collection.id;
  j["name"] = collection.name;
  j["collectionType"] = collection.collection_type;
  // The rule is passed on as a JSON string, not parsed into nested JSON.
  j["ruleJson"] = optional_text(collection.rule_json);
  j["noteCount"] = collection.note_count;
  return j;
}

Json to_json(const SearchResult& result) {
  Json j = Json::object();
  j["id"] = result.id;
  j["titleHighlighted"] = result.title_highlighted;
  j["snippetHighlighted"] = result.snippet_highlighted;
  j["updatedAt"] = result.updated_at;
  j["primaryCollectionName"] = optional_text(result.primary_collection_name);
  return j;
}

// Absent, empty or white-space-only input gives "Plain Text"; "  Python\n" becomes "Python".
std::string normalize_language(const std::optional<std::string>& language) {
  if (!language) return "Plain Text";
  std::string_view trimmed = trim(*language);
  if (trimmed.empty()) return "Plain Text";
  return std::string(trimmed);
}

}  // namespace penwick::db
