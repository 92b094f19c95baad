// Tags: a note's strongest themes other than the one its primary collection
// already stands for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "organization/plan.h"
#include "organization/theme_keys.h"
#include "organization/topics.h"

namespace penwick::organization {

inline constexpr double TAG_SCORE_DIVISOR = 5.8;
inline constexpr double MAX_TAG_SCORE_SHARE = 0.68;
inline constexpr double TAG_BASE_CONFIDENCE = 0.24;
inline constexpr std::size_t MAX_NOTE_TAGS = 5;

// The tags of a note, at most 5, in theme order. `themes` are the note's
// themes best first; `primary_theme_key` is the theme key of its planned
// primary collection (nothing for the Inbox), whose theme is skipped.
std::vector<PlannedTag> plan_tags(std::span<const Theme> themes, std::optional<std::string_view> primary_theme_key);

// The same, for themes whose keys are interned in `keys` (`keyed[i]` is
// `themes[i]` keyed), with the primary collection's key id; the display forms
// come from the table instead of being derived again.
std::vector<PlannedTag> plan_tags(std::span<const Theme> themes, std::span<const KeyedTheme> keyed,
                                  const ThemeKeyTable& keys, std::optional<std::uint32_t> primary_key_id);

}  // namespace penwick::organization
