// The content fingerprint (see fingerprint.h): the file's ends read through the picture's source
// and a word-at-a-time multiply-mix hash, stable across builds and machines because the index
// stores it.
#include "index/fingerprint.h"

#include <cstring>
#include <string>

#include "meta/source.h"

namespace tlv::server::index {
namespace {

constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ull;

// Chains one word into the running hash. A multiplication only carries bits upward, so the
// rotation by 31 brings the high bits down before the next one, and the result depends on word
// order.
std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
  h ^= v * kMul;
  h = (h << 31) | (h >> 33);
  return h * 0xC2B2AE3D27D4EB4Full;
}

std::uint64_t hash_bytes(std::uint64_t h, const unsigned char* p, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    h = mix(h, w);
  }
  std::uint64_t tail = 0;
  // The 0 to 7 leftover bytes fill at most bits 0 to 55, leaving the top byte for the low 8 bits
  // of n: with n = 11, one full word is mixed, then three bytes with 11 above them.
  for (std::size_t k = 0; i < n; ++i, ++k) tail |= std::uint64_t{p[i]} << (8 * k);
  return mix(h, tail ^ (std::uint64_t{n} << 56));
}

std::int64_t finish(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  // Empty content leaves h at 0 throughout and so gets 1. The cast can yield negative values, so
  // test for 0, not for sign.
  return h == 0 ? 1 : static_cast<std::int64_t>(h);
}

}  // namespace

std::int64_t content_fingerprint(std::string_view content) {
  const auto* p = reinterpret_cast<const unsigned char*>(content.data());
  std::size_t n = content.size();
  std::uint64_t h = mix(0, n);
  // Exactly 131,072 bytes are still hashed in one run; at 131,073 the two ends leave out one
  // middle byte.
  if (n <= 2 * kFingerprintEdgeBytes) return finish(hash_bytes(h, p, n));
  h = hash_bytes(h, p, kFingerprintEdgeBytes);
  return finish(hash_bytes(h, p + n - kFingerprintEdgeBytes, kFingerprintEdgeBytes));
}

// Must mix size, head and tail in the same order as content_fingerprint, or equal content would
// get different fingerprints. A short read gives 0 rather than a hash of partial data.
std::int64_t source_fingerprint(meta::Source& source) {
  const std::uint64_t size = source.size();
  if (size <= 2 * kFingerprintEdgeBytes) {
    std::string_view all = source.read(0, static_cast<std::size_t>(size));
    return all.size() == size ? content_fingerprint(all) : 0;
  }
  // Each end hashed before the next read, which may reuse the source's buffer.
  std::uint64_t h = mix(0, size);
  std::string_view head = source.read(0, kFingerprintEdgeBytes);
  if (head.size() != kFingerprintEdgeBytes) return 0;
  h = hash_bytes(h, reinterpret_cast<const unsigned char*>(head.data()), head.size());
  std::string_view tail = source.read(size - kFingerprintEdgeBytes, kFingerprintEdgeBytes);
  if (tail.size() != kFingerprintEdgeBytes) return 0;
  return finish(hash_bytes(h, reinterpret_cast<const unsigned char*>(tail.data()), tail.size()));
}

std::int64_t file_fingerprint(const std::filesystem::path& path) {
  meta::FileSource source(path);
  return source.is_open() ? source_fingerprint(source) : 0;
}

}  // namespace tlv::server::index
