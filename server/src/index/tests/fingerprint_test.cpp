// The fingerprint read through a picture's open source must be the hash of the file's content
// whatever its size and whatever the reader read before it (the source reuses one buffer).
#include "index/fingerprint.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <random>
#include <string>

#include "meta/source.h"

namespace tlv::server::index {
namespace {

TEST(Fingerprint, ThroughAnOpenSourceIsTheHashOfTheContent) {
  char dir_template[] = "/tmp/tlv-fingerprint-XXXXXX";
  const std::filesystem::path dir = mkdtemp(dir_template);
  std::mt19937 rng(7);
  enum class Before { kNothing, kHead, kTail };
  // Around the reader's first block (4 KiB), the two hashed ends (2 x 64 KiB) and beyond.
  const std::size_t sizes[] = {
      0, 1, 100, 4096, 5000, 2 * kFingerprintEdgeBytes, 2 * kFingerprintEdgeBytes + 1, 300'000};
  for (std::size_t size : sizes) {
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(rng());
    const std::filesystem::path file = dir / std::to_string(size);
    std::ofstream(file, std::ios::binary) << bytes;
    const std::int64_t want = content_fingerprint(bytes);
    EXPECT_NE(want, 0);
    EXPECT_EQ(file_fingerprint(file), want) << size;
    for (Before before : {Before::kNothing, Before::kHead, Before::kTail}) {
      meta::FileSource source(file);
      ASSERT_TRUE(source.is_open());
      if (before == Before::kHead) source.read(0, 16);
      if (before == Before::kTail && size > 16) source.read(size - 16, 16);
      EXPECT_EQ(source_fingerprint(source), want) << size << " after " << static_cast<int>(before);
    }
  }
  // A copy with one byte changed in the middle of a large file keeps the fingerprint (only the
  // ends are hashed); one changed at an end does not.
  std::string big(300'000, 'x');
  std::string middle = big, end = big;
  middle[150'000] = 'y';
  end[299'999] = 'y';
  EXPECT_EQ(content_fingerprint(middle), content_fingerprint(big));
  EXPECT_NE(content_fingerprint(end), content_fingerprint(big));
  EXPECT_EQ(file_fingerprint(dir / "missing"), 0);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tlv::server::index
