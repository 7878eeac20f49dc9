// file_fingerprint (see fingerprint.h): two preads and a word-at-a-time multiply-mix hash,
// stable across builds and machines because the index stores it.
#include "index/fingerprint.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace tlv::server::index {
namespace {

constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ull;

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
  for (std::size_t k = 0; i < n; ++i, ++k) tail |= std::uint64_t{p[i]} << (8 * k);
  return mix(h, tail ^ (std::uint64_t{n} << 56));
}

std::int64_t finish(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  return h == 0 ? 1 : static_cast<std::int64_t>(h);
}

// Whole reads of `n` bytes at `offset`; false on a short file or an error.
bool read_at(int fd, unsigned char* buf, std::size_t n, off_t offset) {
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::pread(fd, buf + got, n - got, offset + static_cast<off_t>(got));
    if (r <= 0) return false;
    got += static_cast<std::size_t>(r);
  }
  return true;
}

}  // namespace

std::int64_t content_fingerprint(std::string_view content) {
  const auto* p = reinterpret_cast<const unsigned char*>(content.data());
  std::size_t n = content.size();
  std::uint64_t h = mix(0, n);
  if (n <= 2 * kFingerprintEdgeBytes) return finish(hash_bytes(h, p, n));
  h = hash_bytes(h, p, kFingerprintEdgeBytes);
  return finish(hash_bytes(h, p + n - kFingerprintEdgeBytes, kFingerprintEdgeBytes));
}

std::int64_t file_fingerprint(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat st {};
  std::int64_t out = 0;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    auto size = static_cast<std::size_t>(st.st_size);
    std::string buf;
    if (size <= 2 * kFingerprintEdgeBytes) {
      buf.resize(size);
      if (read_at(fd, reinterpret_cast<unsigned char*>(buf.data()), size, 0)) {
        out = content_fingerprint(buf);
      }
    } else {
      // The two ends side by side, hashed as content_fingerprint hashes a whole file.
      buf.resize(2 * kFingerprintEdgeBytes);
      auto* b = reinterpret_cast<unsigned char*>(buf.data());
      if (read_at(fd, b, kFingerprintEdgeBytes, 0) &&
          read_at(fd, b + kFingerprintEdgeBytes, kFingerprintEdgeBytes,
                  static_cast<off_t>(size - kFingerprintEdgeBytes))) {
        std::uint64_t h = mix(0, size);
        h = hash_bytes(h, b, kFingerprintEdgeBytes);
        out = finish(hash_bytes(h, b + kFingerprintEdgeBytes, kFingerprintEdgeBytes));
      }
    }
  }
  ::close(fd);
  return out;
}

}  // namespace tlv::server::index
