/*
 * Formats a system_clock time as UTC text in two layouts, both built from one broken-down time
 * with the sub-second part dropped; the backup layout adds milliseconds back from the remainder.
 */
#include "db/clock.h"

#include <cstdio>
#include <ctime>

namespace penwick::db {
namespace {

std::tm utc_parts(std::chrono::system_clock::time_point when) {
  // Flooring, rather than truncating toward zero, keeps a time before the epoch in the second it
  // falls in.
  std::time_t seconds = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(when));
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  return parts;
}

}  // namespace

std::string store_timestamp(std::chrono::system_clock::time_point when) {
  std::tm t = utc_parts(when);
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02dZ", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                t.tm_hour, t.tm_min, t.tm_sec);
  return buffer;
}

std::string store_timestamp_now() { return store_timestamp(std::chrono::system_clock::now()); }

std::string backup_timestamp(std::chrono::system_clock::time_point when) {
  std::tm t = utc_parts(when);
  // After flooring, the remainder is always 0 to 999 ms, so %03d prints exactly three digits: a
  // time 234.5 ms into its second gives millis 234, printed as 234.
  auto since_second = when - std::chrono::floor<std::chrono::seconds>(when);
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_second).count();
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, "%04d%02d%02dT%02d%02d%02d%03dZ", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                t.tm_hour, t.tm_min, t.tm_sec, static_cast<int>(millis));
  return buffer;
}

}  // namespace penwick::db
