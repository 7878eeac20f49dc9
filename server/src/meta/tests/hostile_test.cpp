// Broken and hostile pictures: every reader must return quickly, without a crash, with what it
// could read safely. Runs under the sanitizers in the debug preset.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "meta/geninfo.h"
#include "testkit/picture_bytes.h"
#include "testkit/samples.h"

namespace tlv::server::meta {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using Clock = std::chrono::steady_clock;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Every prefix of every sample: cut chunks, cut segments, cut EXIF, cut alpha rows.
TEST(Hostile, EveryTruncationOfEverySample) {
  ASSERT_SAMPLES_PRESENT();
  for (const auto& entry : fs::directory_iterator(tlv::test_samples::folder())) {
    std::string bytes = read_file(entry.path());
    for (std::size_t n = 0; n < bytes.size(); ++n) {
      ImageProbe probe = probe_bytes(std::string_view(bytes).substr(0, n));
      EXPECT_LE(probe.geninfo.size(), bytes.size() * 4) << entry.path() << " at " << n;
    }
  }
}

// Length fields that point far past the end of the file, or claim gigabytes.
TEST(Hostile, LengthFieldsBeyondTheData) {
  std::string huge_text = "\x89PNG\r\n\x1a\n" + ihdr(1, 1) + be32(0x7FFFFFF0) + "tEXtparameters";
  std::string huge_ihdr =
      "\x89PNG\r\n\x1a\n" +
      png_chunk("IHDR", be32(0xFFFFFFFF) + be32(0xFFFFFFFF) + std::string{8, 6, 0, 0, 0}) +
      text_chunk("parameters", "x");
  // The UserComment claims 4 GiB; the Exif IFD pointer points outside the block.
  std::string tiff = make_exif("text");
  std::string huge_count = tiff;
  huge_count.replace(32, 4, be32(0xFFFFFFFF));
  std::string bad_pointer = tiff;
  bad_pointer.replace(18, 4, be32(0xFFFFFFF0));
  std::string jpeg_cut_app1 = "\xFF\xD8\xFF\xE1\xFF\xFF" + std::string("Exif\0\0", 6) + "MM";
  std::string webp_huge_exif = make_webp({vp8x_chunk(10, 10)}) + "EXIF" + le32(0xFFFFFFF0);
  webp_huge_exif.replace(4, 4, le32(0xFFFFFFF0));

  const std::string cases[] = {
      huge_text,     huge_ihdr,     make_jpeg(1, 1, huge_count), make_jpeg(1, 1, bad_pointer),
      jpeg_cut_app1, webp_huge_exif};
  for (const std::string& bytes : cases) {
    auto start = Clock::now();
    EXPECT_EQ(geninfo_from_bytes(bytes), "");
    EXPECT_LT(seconds_since(start), 0.5);
  }
  EXPECT_EQ(probe_bytes(huge_ihdr).width, 0);  // larger than the format allows
}

// 64 MiB of zeros compress to a few hundred KiB: inflation stops at the cap and the chunk is
// dropped, while the file's other text is still read.
TEST(Hostile, ZipBombTextChunk) {
  std::string bomb = ztxt_chunk("parameters", std::string(64u << 20, '\0'), 1);
  auto start = Clock::now();
  EXPECT_EQ(geninfo_from_bytes(make_png({bomb})), "");
  EXPECT_EQ(geninfo_from_bytes(make_png(
                {bomb}, {text_chunk("prompt", "{}"), text_chunk("Dream", "\"a cat\" -s 5")})),
            "a cat\nSteps: 5");
  EXPECT_LT(seconds_since(start), 1.0);
}

TEST(Hostile, ChunkFloodEndsQuickly) {
  std::string flood = "\x89PNG\r\n\x1a\n" + ihdr(1, 1);
  std::string empty_chunk = png_chunk("tEXt", "");
  for (int i = 0; i < 200'000; ++i) flood += empty_chunk;
  flood += text_chunk("parameters", "late");
  auto start = Clock::now();
  EXPECT_EQ(geninfo_from_bytes(flood), "");  // past the cap on text chunks
  EXPECT_LT(seconds_since(start), 0.5);
}

TEST(Hostile, ExifIfdLoop) {
  // The Exif IFD pointer points back at IFD0.
  std::string tiff = std::string("MM\0*", 4) + be32(8) + be16(1) + be16(0x8769) + be16(4) +
                     be32(1) + be32(8) + be32(8);
  EXPECT_EQ(geninfo_from_bytes(make_jpeg(4, 4, tiff)), "");
}

// AVIF item locations whose fields are all zero bytes wide: 20,000 items claiming 65,535
// extents each take no bytes to write, and must take no time to read.
TEST(Hostile, AvifEmptyExtentFlood) {
  std::string items;
  for (int i = 0; i < 20'000; ++i) items += be16(1) + be16(0) + be16(0xFFFF);
  std::string iloc = iso_full_box("iloc", 0, be16(0) + be16(20'000) + items);
  std::string iinf =
      iso_full_box("iinf", 0, be16(1) + iso_full_box("infe", 2, be16(2) + be16(0) + "Exif" + '\0'));
  std::string avif = iso_box("ftyp", "avif" + be32(0)) + iso_full_box("meta", 0, iinf + iloc);
  auto start = Clock::now();
  EXPECT_EQ(geninfo_from_bytes(avif), "");
  EXPECT_LT(seconds_since(start), 0.5);
}

TEST(Hostile, DeepJsonNesting) {
  std::string deep = "{\"sui_image_params\": " + std::string(100'000, '[');
  EXPECT_EQ(geninfo_from_bytes(make_png({text_chunk("prompt", deep)})), "");
  // Nor is JSON too deep to parse shown as if it were a prompt.
  EXPECT_EQ(geninfo_from_bytes(make_png({text_chunk("parameters", deep)})), "");
}

TEST(Stealth, PlainPayloadAndHostileLengths) {
  std::string text = "hidden prompt\nSteps: 3";
  EXPECT_EQ(geninfo_from_bytes(make_stealth_png(
                16, 24, stealth_bits("stealth_pnginfo", std::uint32_t(8 * text.size()), text))),
            text);
  // NovelAI hides its text chunks as one JSON object; gzip as in the compressed form.
  std::string chunks = R"({"Description": "a moth", "Source": "NAI Diffusion V3",
      "Comment": "{\"steps\": 28, \"scale\": 5, \"seed\": 9, \"uc\": \"blurry\"}"})";
  std::string gz = gzip_compress(chunks);
  EXPECT_EQ(geninfo_from_bytes(make_stealth_png(
                40, 40, stealth_bits("stealth_pngcomp", std::uint32_t(8 * gz.size()), gz))),
            "a moth\nNegative prompt: blurry\nSteps: 28, CFG scale: 5, Seed: 9, "
            "Model: NAI Diffusion V3");
  // Another signature, a length beyond the picture's bits, a picture too small for the header.
  EXPECT_EQ(geninfo_from_bytes(make_stealth_png(16, 24, stealth_bits("stealth_pnginfx", 8, "x"))),
            "");
  EXPECT_EQ(geninfo_from_bytes(
                make_stealth_png(16, 20, stealth_bits("stealth_pnginfo", 0xFFFFFFFF, "x"))),
            "");
  EXPECT_EQ(geninfo_from_bytes(make_stealth_png(4, 4, stealth_bits("stealth_pnginfo", 8, "x"))),
            "");
  // Embedded text wins: the alpha bits are not looked at.
  std::string both = make_stealth_png(16, 20, stealth_bits("stealth_pnginfo", 8, "x"));
  both.insert(33, text_chunk("parameters", "from the chunk"));
  EXPECT_EQ(geninfo_from_bytes(both), "from the chunk");
}

}  // namespace
}  // namespace tlv::server::meta
