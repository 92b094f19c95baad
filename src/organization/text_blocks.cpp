/*
 * Copies texts into blocks it owns and returns views into them: small texts are packed into shared
 * blocks, large ones get their own, and share lets other holders keep the blocks alive.
 */
#include "organization/text_blocks.h"

#include <cstring>

namespace penwick::organization {

std::string_view TextBlocks::store(std::string_view text) {
  if (text.empty()) return {};
  char* target;
  // A large text gets a block of exactly its size, so the current block's remaining space stays
  // usable.
  if (text.size() > kOwnBlockSize) {
    blocks_.emplace_back(new char[text.size()]);
    capacity_ += text.size();
    target = blocks_.back().get();
  } else {
    // The unused tail of the previous block is left behind.
    if (text.size() > left_) {
      blocks_.emplace_back(new char[kBlockSize]);
      capacity_ += kBlockSize;
      next_ = blocks_.back().get();
      left_ = kBlockSize;
    }
    target = next_;
    next_ += text.size();
    left_ -= text.size();
  }
  std::memcpy(target, text.data(), text.size());
  return std::string_view(target, text.size());
}

// Views stay valid while any owner copy lives.
void TextBlocks::share(std::vector<std::shared_ptr<const char[]>>& owners) const {
  owners.insert(owners.end(), blocks_.begin(), blocks_.end());
}

}  // namespace penwick::organization
