#include "organization/tags.h"

#include <algorithm>
#include <cassert>

namespace penwick::organization {
namespace {

// Fills `tag` from a theme's display forms and score.
void fill_tag(PlannedTag& tag, std::string_view tag_id, std::string_view tag_name, double score) {
  static constexpr std::string_view kBefore = "Derived from repeated note language around \"";
  static constexpr std::string_view kAfter = "\".";
  tag.tag_id = tag_id;
  tag.tag_name = tag_name;
  tag.origin = kHeuristicOrigin;
  tag.reason_text.reserve(kBefore.size() + tag_name.size() + kAfter.size());
  tag.reason_text.append(kBefore).append(tag_name).append(kAfter);
  tag.confidence = TAG_BASE_CONFIDENCE + std::min(score / TAG_SCORE_DIVISOR, MAX_TAG_SCORE_SHARE);
}

}  // namespace

std::vector<PlannedTag> plan_tags(std::span<const Theme> themes, std::optional<std::string_view> primary_theme_key) {
  std::vector<PlannedTag> tags;
  tags.reserve(std::min(themes.size(), MAX_NOTE_TAGS));
  for (const Theme& theme : themes) {
    if (tags.size() == MAX_NOTE_TAGS) break;
    if (primary_theme_key && theme.key == *primary_theme_key) continue;
    fill_tag(tags.emplace_back(), slugify(theme.key), title_case(theme.label), theme.score);
  }
  return tags;
}

std::vector<PlannedTag> plan_tags(std::span<const Theme> themes, std::span<const KeyedTheme> keyed,
                                  const ThemeKeyTable& keys, std::optional<std::uint32_t> primary_key_id) {
  assert(keyed.size() == themes.size());
  std::vector<PlannedTag> tags;
  tags.reserve(std::min(keyed.size(), MAX_NOTE_TAGS));
  for (std::size_t i = 0; i < keyed.size() && tags.size() < MAX_NOTE_TAGS; ++i) {
    const KeyedTheme& theme = keyed[i];
    if (primary_key_id && theme.key_id == *primary_key_id) continue;
    if (theme.label_is_key) {
      fill_tag(tags.emplace_back(), keys.slug(theme.key_id), keys.name(theme.key_id), theme.score);
    } else {
      fill_tag(tags.emplace_back(), keys.slug(theme.key_id), title_case(themes[i].label), theme.score);
    }
  }
  return tags;
}

}  // namespace penwick::organization
