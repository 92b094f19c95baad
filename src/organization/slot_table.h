// Growth of the open-addressing slot tables the planner keeps its words and
// keys in: each slot holds an item index plus one, 0 for an empty slot; the
// table size is a power of two.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace penwick::organization {

// The slot of the item that `matches` (given an item index), or the empty
// slot where an item with this hash belongs.
template <typename Matches>
std::size_t probe(const std::vector<std::uint32_t>& slots, std::uint64_t hash, Matches&& matches) {
  const std::size_t mask = slots.size() - 1;
  std::size_t slot = hash & mask;
  while (slots[slot] != 0 && !matches(slots[slot] - 1)) slot = (slot + 1) & mask;
  return slot;
}

// Doubles `slots` when one more of `count` items would fill more than half of
// them, re-placing every item by hash_of(index) with linear probing.
template <typename HashOf>
void reserve_one_more(std::vector<std::uint32_t>& slots, std::size_t count, HashOf&& hash_of) {
  if ((count + 1) * 2 <= slots.size()) return;
  std::vector<std::uint32_t> grown(slots.size() * 2, 0);
  const std::size_t mask = grown.size() - 1;
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t slot = hash_of(i) & mask;
    while (grown[slot] != 0) slot = (slot + 1) & mask;
    grown[slot] = static_cast<std::uint32_t>(i + 1);
  }
  slots.swap(grown);
}

}  // namespace penwick::organization
