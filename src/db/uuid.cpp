#include "db/uuid.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <random>

namespace penwick::db {

std::string UuidV7Generator::next(uint64_t unix_millis, uint64_t random_high, uint64_t random_low) {
  constexpr uint64_t kLowMask = (uint64_t{1} << 62) - 1;
  constexpr uint64_t kHighMask = (uint64_t{1} << 12) - 1;
  if (unix_millis > last_millis_) {
    last_millis_ = unix_millis;
    // Leave the top bit of the counter clear so it has room to rise.
    counter_high_ = random_high & (kHighMask >> 1);
    counter_low_ = random_low & kLowMask;
  } else {
    // Same millisecond, or the clock stepped back: keep the last time and
    // step the counter by a random amount of at least one.
    uint64_t step = (random_low & 0xFFFFFF) + 1;
    counter_low_ += step;
    if (counter_low_ > kLowMask) {
      counter_low_ &= kLowMask;
      if (++counter_high_ > kHighMask) {
        counter_high_ = 0;
        ++last_millis_;  // counter exhausted: borrow the next millisecond
      }
    }
  }
  uint64_t high = (last_millis_ << 16) | (uint64_t{0x7} << 12) | counter_high_;
  uint64_t low = (uint64_t{0b10} << 62) | counter_low_;
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%08x-%04x-%04x-%04x-%012llx", static_cast<unsigned>(high >> 32),
                static_cast<unsigned>((high >> 16) & 0xFFFF), static_cast<unsigned>(high & 0xFFFF),
                static_cast<unsigned>(low >> 48), static_cast<unsigned long long>(low & 0xFFFFFFFFFFFFULL));
  return buffer;
}

std::string new_note_id() {
  static std::mutex mutex;
  static UuidV7Generator generator;
  static std::mt19937_64 random{std::random_device{}()};
  std::lock_guard lock(mutex);
  auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  return generator.next(static_cast<uint64_t>(millis), random(), random());
}

}  // namespace penwick::db
