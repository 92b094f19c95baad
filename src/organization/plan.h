// Records of one organization pass: what the planner takes and what it gives.
// The planner never sees a database; the writer turns a plan into SQL.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace penwick::organization {

inline constexpr const char* kInboxId = "inbox";
inline constexpr const char* kHeuristicOrigin = "heuristic";
inline constexpr const char* kManualOrigin = "user:sidebar-menu";
inline constexpr const char* kInboxRuleJson = R"({"kind":"fallback","reason":"low confidence notes stay here"})";

// The text of a plan record. It either owns its characters or borrows them.
// A borrowed text refers to a constant or to storage that the
// OrganizationPlan holding the record keeps alive (its `text_storage`), so a
// whole-notebook plan copies no text per record; many records share one
// text. Copies of a borrowed text borrow the same characters: read the texts
// of a plan's records only while that plan, or a copy of it, is alive.
// Texts made from strings or C strings own a copy.
class PlanText {
 public:
  PlanText() noexcept = default;
  PlanText(const char* text) : PlanText(std::string_view(text)) {}
  PlanText(const std::string& text) : PlanText(std::string_view(text)) {}
  explicit PlanText(std::string_view text) {
    if (text.empty()) return;
    char* copy = new char[text.size()];
    std::memcpy(copy, text.data(), text.size());
    data_ = copy;
    size_ = text.size() | kOwned;
  }

  // A text that refers to `text`; its characters must outlive every copy.
  static PlanText borrow(std::string_view text) noexcept {
    PlanText borrowed;
    borrowed.data_ = text.data();
    borrowed.size_ = text.size();
    return borrowed;
  }

  PlanText(const PlanText& other) : data_(other.data_), size_(other.size_) {
    if (other.owned()) {
      data_ = nullptr;
      size_ = 0;
      *this = PlanText(other.view());
    }
  }
  PlanText(PlanText&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  PlanText& operator=(PlanText other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    return *this;
  }
  ~PlanText() {
    if (owned()) delete[] data_;
  }

  std::string_view view() const noexcept { return std::string_view(data_ != nullptr ? data_ : "", size()); }
  operator std::string_view() const noexcept { return view(); }
  std::size_t size() const noexcept { return size_ & ~kOwned; }
  bool empty() const noexcept { return size() == 0; }
  std::string str() const { return std::string(view()); }

  friend bool operator==(const PlanText& a, std::string_view b) noexcept { return a.view() == b; }
  friend std::string operator+(const PlanText& a, const char* b) { return std::string(a.view()).append(b); }
  friend std::string operator+(const char* a, const PlanText& b) { return std::string(a).append(b.view()); }
  friend std::string operator+(const PlanText& a, const std::string& b) { return std::string(a.view()).append(b); }
  friend std::string operator+(const std::string& a, const PlanText& b) { return std::string(a).append(b.view()); }
  friend std::string operator+(std::string&& a, const PlanText& b) { return std::move(a.append(b.view())); }
  friend std::string operator+(const PlanText& a, const PlanText& b) { return std::string(a.view()).append(b.view()); }
  friend std::ostream& operator<<(std::ostream& out, const PlanText& text) { return out << text.view(); }

 private:
  static constexpr std::size_t kOwned = std::size_t{1} << (sizeof(std::size_t) * 8 - 1);
  bool owned() const noexcept { return (size_ & kOwned) != 0; }

  const char* data_ = nullptr;
  std::size_t size_ = 0;  // the top bit marks owned characters
};

// One live note as the pass sees it.
struct OrganizationInput {
  std::string note_id;
  std::string current_title;    // the stored title
  std::string requested_title;  // the title asked for (override) or the stored title
  std::string content;
  std::optional<std::string> auto_title_source;
  std::string language;  // the note's syntax mode, as the editor names it
};

// The values a create or save is about to give one note.
struct NoteOverride {
  std::string note_id;
  std::string title;
  std::string content;
  std::string language;  // the note's syntax mode
};

struct DiscoveredCollection {
  std::string id;
  std::string name;
  std::string theme_key;
  std::string rule_json;
  std::size_t note_count = 0;
};

struct PlannedLink {
  PlanText collection_id;
  PlanText origin;
  PlanText reason_text;
  double confidence = 0.0;
  bool primary = false;
};

struct PlannedTag {
  PlanText tag_id;
  PlanText tag_name;
  PlanText origin;
  PlanText reason_text;
  double confidence = 0.0;
};

struct NotePlan {
  PlanText note_id;
  PlanText title;
  std::optional<PlanText> auto_title_source;
  std::optional<double> auto_title_confidence;
  PlanText primary_collection_id;
  std::vector<PlannedLink> links;
  std::vector<PlannedTag> tags;
};

struct OrganizationPlan {
  std::vector<DiscoveredCollection> collections;  // at most 8, selection order
  std::vector<NotePlan> notes;                    // one per input, input order
  // Keeps alive the characters that the borrowed texts of `notes` refer to;
  // copies of the plan share them.
  std::vector<std::shared_ptr<const char[]>> text_storage;
};

}  // namespace penwick::organization
