// Append-only storage for the texts that plan records borrow (see PlanText).
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

namespace penwick::organization {

// Stored texts never move, and the blocks that hold them are shared, so an
// OrganizationPlan can keep alive exactly the blocks its records refer to,
// also after the store that filled them is gone. Not thread-safe.
class TextBlocks {
 public:
  // Copies `text` in and gives a view of the copy, valid while this store or
  // any holder of its blocks lives.
  std::string_view store(std::string_view text);

  // Adds every block to `owners`.
  void share(std::vector<std::shared_ptr<const char[]>>& owners) const;

  // Bytes held by the blocks.
  std::size_t capacity() const { return capacity_; }

 private:
  static constexpr std::size_t kBlockSize = 64 * 1024;
  // Texts above this size get a block of their own, so little of a block
  // stays unused.
  static constexpr std::size_t kOwnBlockSize = kBlockSize / 8;

  std::vector<std::shared_ptr<char[]>> blocks_;
  char* next_ = nullptr;  // free space in the newest shared block
  std::size_t left_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace penwick::organization
