// Compact text forms of plan records, so a test compares a whole result once.
// Reals are written to six significant digits, which absorbs floating-point
// noise in sums.
#pragma once

#include <charconv>
#include <string>
#include <vector>

#include "organization/plan.h"

namespace penwick::organization::testing {

inline std::string number(double value) {
  char buffer[32];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6).ptr;
  return std::string(buffer, end);
}

// "smart:budget-plann* 0.96" (the star marks the primary link).
inline std::string format_link(const PlannedLink& link) {
  return link.collection_id + (link.primary ? "* " : " ") + number(link.confidence);
}

inline std::string format_links(const std::vector<PlannedLink>& links) {
  std::string out = "[";
  for (std::size_t i = 0; i < links.size(); ++i) out += (i > 0 ? ", " : "") + format_link(links[i]);
  return out + "]";
}

// "n1→smart:budget-plann [links] #tag 0.92 #other 0.5"
inline std::string format_note(const NotePlan& note) {
  std::string out = note.note_id + "→" + note.primary_collection_id + " " + format_links(note.links);
  for (const PlannedTag& tag : note.tags) out += " #" + tag.tag_id + " " + number(tag.confidence);
  return out;
}

// "smart:budget-plann 'Budget Plann' budget plann 3"
inline std::string format_collection(const DiscoveredCollection& c) {
  return c.id + " '" + c.name + "' " + c.theme_key + " " + std::to_string(c.note_count);
}

inline std::string format_collections(const std::vector<DiscoveredCollection>& collections) {
  std::string out;
  for (const DiscoveredCollection& c : collections) out += format_collection(c) + "\n";
  return out;
}

}  // namespace penwick::organization::testing
