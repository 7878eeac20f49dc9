// The text forms of a file's time and size, as /files and the search results show them. Header
// only, so that the index (which the folder listing links) shows the same forms.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

namespace tlv::server::files {

//! Local time as "YYYY-MM-DD HH:MM:SS".
inline std::string format_local_time(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

//! Size for people: "512 B", "1.2 KB", "3.4 MB", ... (powers of 1024).
inline std::string human_size(std::uint64_t bytes) {
  static constexpr const char* kUnits[] = {"B", "KB", "MB", "GB", "TB", "PB"};
  if (bytes < 1024) return std::to_string(bytes) + " B";
  double value = static_cast<double>(bytes);
  int unit = 0;
  while (value >= 1024 && unit < 5) {
    value /= 1024;
    ++unit;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f %s", value, kUnits[unit]);
  return buf;
}

}  // namespace tlv::server::files
