#include "organization/tags.h"

#include <algorithm>
#include <cassert>

namespace penwick::organization {
namespace {

double tag_confidence(double score) {
  return TAG_BASE_CONFIDENCE + std::min(score / TAG_SCORE_DIVISOR, MAX_TAG_SCORE_SHARE);
}

PlannedTag owned_tag(std::string_view tag_id, std::string_view tag_name, double score) {
  return PlannedTag{PlanText(tag_id), PlanText(tag_name), PlanText::borrow(kHeuristicOrigin),
                    PlanText(tag_reason_text(tag_name)), tag_confidence(score)};
}

}  // namespace

std::string tag_reason_text(std::string_view tag_name) {
  static constexpr std::string_view kBefore = "Derived from repeated note language around \"";
  std::string reason;
  reason.reserve(kBefore.size() + tag_name.size() + kTagReasonEnd.size());
  reason.append(kBefore).append(tag_name).append(kTagReasonEnd);
  return reason;
}

std::vector<PlannedTag> plan_tags(std::span<const Theme> themes, std::optional<std::string_view> primary_theme_key) {
  std::vector<PlannedTag> tags;
  tags.reserve(std::min(themes.size(), MAX_NOTE_TAGS));
  for (const Theme& theme : themes) {
    if (tags.size() == MAX_NOTE_TAGS) break;
    if (primary_theme_key && theme.key == *primary_theme_key) continue;
    tags.push_back(
        owned_tag(slugify(theme.key), label_case(theme.label.empty() ? theme.key : theme.label), theme.score));
  }
  return tags;
}

std::vector<PlannedTag> plan_tags(std::span<const KeyedTheme> keyed, const ThemeKeyTable& keys,
                                  std::span<const std::uint32_t> key_labels,
                                  std::optional<std::uint32_t> primary_key_id) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < keyed.size() && count < MAX_NOTE_TAGS; ++i) {
    if (!primary_key_id || keyed[i].key_id != *primary_key_id) ++count;
  }
  std::vector<PlannedTag> tags;
  tags.reserve(count);
  for (std::size_t i = 0; i < keyed.size() && tags.size() < MAX_NOTE_TAGS; ++i) {
    const KeyedTheme& theme = keyed[i];
    if (primary_key_id && theme.key_id == *primary_key_id) continue;
    assert(theme.key_id < key_labels.size());
    const std::uint32_t label = key_labels[theme.key_id];
    tags.push_back(PlannedTag{PlanText::borrow(keys.slug(theme.key_id)), PlanText::borrow(keys.label(label)),
                              PlanText::borrow(kHeuristicOrigin), PlanText::borrow(keys.tag_reason(label)),
                              tag_confidence(theme.score)});
  }
  return tags;
}

}  // namespace penwick::organization
