// UTC time in the store's text forms. Independent of the local time zone.
#pragma once

#include <chrono>
#include <string>

namespace penwick::db {

// A store timestamp: "%Y-%m-%dT%H:%M:%SZ", whole seconds, UTC.
std::string store_timestamp(std::chrono::system_clock::time_point when);
std::string store_timestamp_now();

// A backup file timestamp: "%Y%m%dT%H%M%S" then milliseconds (3 digits) and "Z".
std::string backup_timestamp(std::chrono::system_clock::time_point when);

}  // namespace penwick::db
