// Records of one organization pass: what the planner takes and what it gives.
// The planner never sees a database; the writer turns a plan into SQL.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace penwick::organization {

inline constexpr const char* kInboxId = "inbox";
inline constexpr const char* kHeuristicOrigin = "heuristic";
inline constexpr const char* kManualOrigin = "user:sidebar-menu";
inline constexpr const char* kInboxRuleJson = R"({"kind":"fallback","reason":"low confidence notes stay here"})";

// One live note as the pass sees it.
struct OrganizationInput {
  std::string note_id;
  std::string current_title;    // the stored title
  std::string requested_title;  // the title asked for (override) or the stored title
  std::string content;
  std::optional<std::string> auto_title_source;
};

// The values a create or save is about to give one note.
struct NoteOverride {
  std::string note_id;
  std::string title;
  std::string content;
};

struct DiscoveredCollection {
  std::string id;
  std::string name;
  std::string theme_key;
  std::string rule_json;
  std::size_t note_count = 0;
};

struct PlannedLink {
  std::string collection_id;
  std::string origin;
  std::string reason_text;
  double confidence = 0.0;
  bool primary = false;
};

struct PlannedTag {
  std::string tag_id;
  std::string tag_name;
  std::string origin;
  std::string reason_text;
  double confidence = 0.0;
};

struct NotePlan {
  std::string note_id;
  std::string title;
  std::optional<std::string> auto_title_source;
  std::optional<double> auto_title_confidence;
  std::string primary_collection_id;
  std::vector<PlannedLink> links;
  std::vector<PlannedTag> tags;
};

struct OrganizationPlan {
  std::vector<DiscoveredCollection> collections;  // at most 8, selection order
  std::vector<NotePlan> notes;                    // one per input, input order
};

}  // namespace penwick::organization
