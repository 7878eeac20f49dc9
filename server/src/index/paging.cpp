// Cursor texts and FileEntry records of search pages (see paging.h).
#include "index/paging.h"

#include <charconv>
#include <cstdio>
#include <ctime>

#include "common/errors.h"
#include "fs/entry_text.h"

namespace tlv::server::index {
namespace {

// Turns a page key into URL-safe text and back, and builds the JSON record of a picture.
// encode_cursor() joins time and id with a colon and encodes them without padding; decode_cursor()
// undoes each step and throws as soon as one fails.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
// A cursor holds two 64-bit numbers in decimal: anything longer is not one of ours.
constexpr std::size_t kMaxCursorBytes = 64;

std::string base64url(std::string_view in) {
  std::string out;
  unsigned val = 0;
  int bits = 0;
  for (unsigned char c : in) {
    // At most 4 unwritten bits precede a new byte, so bits that wrap off the top of val were
    // already written.
    val = (val << 8) | c;
    bits += 8;
    while (bits >= 6) {
      out += kAlphabet[(val >> (bits - 6)) & 63];
      bits -= 6;
    }
  }
  // "15:7" has 32 bits: five characters take 30, and the last 2 are filled up with four zeros for
  // a sixth.
  if (bits > 0) out += kAlphabet[(val << (6 - bits)) & 63];
  return out;
}

std::optional<std::string> unbase64url(std::string_view in) {
  std::string out;
  unsigned val = 0;
  int bits = 0;
  for (char c : in) {
    // The length 64 leaves out the terminating NUL, so a zero byte is refused like any foreign
    // character.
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
  // from_chars stops quietly at the first non-digit; comparing p with the end refuses "12x". A
  // number beyond 64 bits sets ec.
  return ec == std::errc() && p == s.data() + s.size() && !s.empty();
}

}  // namespace

std::string encode_cursor(const PageKey& key) {
  return base64url(std::to_string(key.mtime_ns) + ":" + std::to_string(key.id));
}

std::optional<PageKey> decode_cursor(std::string_view text) {
  if (text.empty()) return std::nullopt;
  auto fail = [] { return bad_request("The cursor is not one this server gave out."); };
  // Two 20-character numbers and the colon make 41 bytes, or 55 encoded characters, so the longest
  // real cursor still passes.
  if (text.size() > kMaxCursorBytes) throw fail();
  auto raw = unbase64url(text);
  if (!raw) throw fail();
  auto colon = raw->find(':');
  PageKey key{};
  // The first colon splits the text; a second one would fall into the id and fail to parse.
  if (colon == std::string::npos ||
      !parse_int(std::string_view(*raw).substr(0, colon), key.mtime_ns) ||
      !parse_int(std::string_view(*raw).substr(colon + 1), key.id)) {
    throw fail();
  }
  return key;
}

nlohmann::json file_entry(std::string_view path, std::string_view name, std::int64_t bytes,
                          std::int64_t mtime_ns, std::int64_t btime_ns, bool under_scanned) {
  return {{"name", name},
          {"fullpath", path},
          {"type", "file"},
          {"date", files::format_local_time(mtime_ns / 1'000'000'000)},
          {"created_time", files::format_local_time(btime_ns / 1'000'000'000)},
          {"bytes", bytes},
          {"size", files::human_size(static_cast<std::uint64_t>(bytes))},
          {"is_under_scanned_path", under_scanned}};
}

}  // namespace tlv::server::index
