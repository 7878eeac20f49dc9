// Cursor texts and FileEntry records of search pages (see paging.h).
#include "index/paging.h"

#include <charconv>
#include <cstdio>
#include <ctime>

#include "http/api.h"

namespace tlv::server::index {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
// A cursor holds two 64-bit numbers in decimal: anything longer is not one of ours.
constexpr std::size_t kMaxCursorBytes = 64;

std::string base64url(std::string_view in) {
  std::string out;
  unsigned val = 0;
  int bits = 0;
  for (unsigned char c : in) {
    val = (val << 8) | c;
    bits += 8;
    while (bits >= 6) {
      out += kAlphabet[(val >> (bits - 6)) & 63];
      bits -= 6;
    }
  }
  if (bits > 0) out += kAlphabet[(val << (6 - bits)) & 63];
  return out;
}

std::optional<std::string> unbase64url(std::string_view in) {
  std::string out;
  unsigned val = 0;
  int bits = 0;
  for (char c : in) {
    const char* p = std::char_traits<char>::find(kAlphabet, 64, c);
    if (!p) return {};
    val = (val << 6) | static_cast<unsigned>(p - kAlphabet);
    bits += 6;
    if (bits >= 8) {
      out += static_cast<char>((val >> (bits - 8)) & 0xFF);
      bits -= 8;
    }
  }
  return out;
}

bool parse_int(std::string_view s, std::int64_t& v) {
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && p == s.data() + s.size() && !s.empty();
}

}  // namespace

std::string encode_cursor(const PageKey& key) {
  return base64url(std::to_string(key.mtime_ns) + ":" + std::to_string(key.id));
}

std::optional<PageKey> decode_cursor(std::string_view text) {
  if (text.empty()) return std::nullopt;
  auto fail = [] { return bad_request("The cursor is not one this server gave out."); };
  if (text.size() > kMaxCursorBytes) throw fail();
  auto raw = unbase64url(text);
  if (!raw) throw fail();
  auto colon = raw->find(':');
  PageKey key{};
  if (colon == std::string::npos || !parse_int(std::string_view(*raw).substr(0, colon), key.mtime_ns) ||
      !parse_int(std::string_view(*raw).substr(colon + 1), key.id)) {
    throw fail();
  }
  return key;
}

std::string local_time_text(std::int64_t ns) {
  std::time_t t = static_cast<std::time_t>(ns / 1'000'000'000);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

std::string size_text(std::int64_t bytes) {
  static constexpr const char* kUnits[] = {"B", "KB", "MB", "GB", "TB"};
  if (bytes < 1024) return std::to_string(bytes) + " B";
  double v = static_cast<double>(bytes);
  int unit = 0;
  while (v >= 1024 && unit < 4) {
    v /= 1024;
    ++unit;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f %s", v, kUnits[unit]);
  return buf;
}

nlohmann::json file_entry(std::string_view path, std::string_view name, std::int64_t bytes,
                          std::int64_t mtime_ns, std::int64_t btime_ns, bool under_scanned) {
  return {{"name", name},
          {"fullpath", path},
          {"type", "file"},
          {"date", local_time_text(mtime_ns)},
          {"created_time", local_time_text(btime_ns)},
          {"bytes", bytes},
          {"size", size_text(bytes)},
          {"is_under_scanned_path", under_scanned}};
}

}  // namespace tlv::server::index
