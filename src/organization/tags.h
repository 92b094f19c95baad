// Tags: a note's strongest themes other than the one its primary collection
// already stands for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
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

// The reason text of a tag: "Derived from repeated note language around "
// followed by the tag name in double quotes and a full stop. It ends with
// kTagReasonEnd.
std::string tag_reason_text(std::string_view tag_name);
inline constexpr std::string_view kTagReasonEnd = "\".";

// The tags of a note, at most 5, in theme order. `themes` are the note's
// themes best first; `primary_theme_key` is the theme key of its planned
// primary collection (nothing for the Inbox), whose theme is skipped. A
// tag is named by label_case of its theme's label.
std::vector<PlannedTag> plan_tags(std::span<const Theme> themes, std::optional<std::string_view> primary_theme_key);

// The same, for themes whose keys are interned in `keys`, with the primary
// collection's key id. Each tag is named by the notebook's label of its key,
// `key_labels[key id]`, a label id of `keys`, so that a tag id has one name
// across the notebook. A theme whose label in the note (its `label_id`)
// differs from the notebook's label other than in the case of letters gives
// no tag: the note does not write the tag's name, and the next theme is
// taken instead. The texts are borrowed from the table, so they are valid
// while the table or a holder of its text blocks lives.
std::vector<PlannedTag> plan_tags(std::span<const KeyedTheme> keyed, const ThemeKeyTable& keys,
                                  std::span<const std::uint32_t> key_labels,
                                  std::optional<std::uint32_t> primary_key_id);

}  // namespace penwick::organization
