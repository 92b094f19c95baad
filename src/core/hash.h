// A fast, non-cryptographic 64-bit hash for short texts (words, phrases,
// ids) used by the planner's hash tables. Deterministic across runs.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace penwick {

inline std::uint64_t hash_text(std::string_view text) {
  const char* p = text.data();
  std::size_t n = text.size();
  std::uint64_t h = 0x9E3779B97F4A7C15ull ^ (n * 0xC2B2AE3D27D4EB4Full);
  while (n >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    h = (h ^ word) * 0xBF58476D1CE4E5B9ull;
    h ^= h >> 31;
    p += 8;
    n -= 8;
  }
  std::uint64_t tail = 0;
  if (n > 0) std::memcpy(&tail, p, n);
  h = (h ^ tail) * 0x94D049BB133111EBull;
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 32;
  return h;
}

// A 32-bit FNV-1a hash of a note's text, as the page computes it over the
// same UTF-8 bytes: it names the stored text an edit started from, so a save
// can tell whether someone else changed the note in between.
inline std::uint32_t content_fingerprint(std::string_view text) {
  std::uint32_t h = 0x811C9DC5u;
  for (const char c : text) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x01000193u;
  }
  return h;
}

}  // namespace penwick
