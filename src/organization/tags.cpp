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

// Whether two labels are the same text but for the case of their letters:
// ASCII letters and the accented ones of the folding table (two bytes
// starting 0xC3, whose capitals are 0x20 below their small letters).
bool same_but_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const auto lower = [](std::string_view text, std::size_t i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 'A' && byte <= 'Z') return static_cast<unsigned char>(byte - 'A' + 'a');
    if (i > 0 && static_cast<unsigned char>(text[i - 1]) == 0xC3 && byte >= 0x80 && byte <= 0x9E && byte != 0x97) {
      return static_cast<unsigned char>(byte + 0x20);
    }
    return byte;
  };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i] && lower(a, i) != lower(b, i)) return false;
  }
  return true;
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
  std::vector<PlannedTag> tags;
  tags.reserve(std::min(keyed.size(), MAX_NOTE_TAGS));
  for (std::size_t i = 0; i < keyed.size() && tags.size() < MAX_NOTE_TAGS; ++i) {
    const KeyedTheme& theme = keyed[i];
    if (primary_key_id && theme.key_id == *primary_key_id) continue;
    assert(theme.key_id < key_labels.size());
    const std::uint32_t label = key_labels[theme.key_id];
    // A tag is named as the notebook writes it; a note that writes the
    // theme otherwise ("type" beside the notebook's "Types") does not get it.
    if (label != theme.label_id && !same_but_case(keys.label(label), keys.label(theme.label_id))) continue;
    tags.push_back(PlannedTag{PlanText::borrow(keys.slug(theme.key_id)), PlanText::borrow(keys.label(label)),
                              PlanText::borrow(kHeuristicOrigin), PlanText::borrow(keys.tag_reason(label)),
                              tag_confidence(theme.score)});
  }
  return tags;
}

}  // namespace penwick::organization
