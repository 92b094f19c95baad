// Note ids: UUID version 7 text, strictly increasing within one process.
#pragma once

#include <cstdint>
#include <string>

namespace penwick::db {

// A new lowercase 8-4-4-4-12 UUIDv7. The first 48 bits are the Unix time in
// milliseconds; the 74 bits after the version and variant act as a counter
// that starts from a random value each millisecond and rises within it, so
// every id is greater than the one before (also when the clock steps back).
// Thread-safe.
std::string new_note_id();

// The same, from a given millisecond time and random source; for tests.
class UuidV7Generator {
 public:
  std::string next(uint64_t unix_millis, uint64_t random_high, uint64_t random_low);

 private:
  uint64_t last_millis_ = 0;
  uint64_t counter_high_ = 0;  // 12 bits (rand_a)
  uint64_t counter_low_ = 0;   // 62 bits (rand_b)
};

}  // namespace penwick::db
