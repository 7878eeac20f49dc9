// The probe on the sample pictures of real generators, on each picture format's header, and
// the `.txt` beside a picture.
#include "meta/geninfo.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testkit/picture_bytes.h"
#include "testkit/samples.h"

namespace tlv::server::meta {
namespace {

namespace fs = std::filesystem;
using namespace testing;

// Initialised before main runs, because a path cannot be a constant expression, so folder() must
// work without any test set-up. Tests that read from it first go through ASSERT_SAMPLES_PRESENT.
const fs::path kSamples = tlv::test_samples::folder();

// Compared as a whole, so every space counts. The adjacent literals join into three lines, and
// there is no newline after the last one.
constexpr std::string_view kDuck =
    "photo of a duck\n"
    "Negative prompt: monochrome\n"
    "Steps: 15, Sampler: UniPC, CFG scale: 5, Seed: 235284042, Size: 512x400, Model hash: "
    "c0d1994c73, Model: realistic_realisticVisionV20_v20";

// Splits at '\n' and keeps empty lines. The result is never empty: "" gives one empty string and
// "a\n" gives "a" and "", so front() and back() are valid on whatever it returns.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // The "<=" gives one more round when start equals the size. That round yields the line after a
  // trailing newline, or the single line of an empty text; substr at exactly the size is allowed
  // and returns "".
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Cases are filled by position, so the field order must match the initialisers below. Width and
// height are those of the picture file itself, not of the "Size:" parameter: the fooocus1 case
// expects a 1x1 picture whose text says 768x1280.
struct SampleCase {
  const char* file;
  const char* prompt;               // the first line
  const char* negative;             // the "Negative prompt:" line without its label; "" when absent
  // Matched as substrings, so their order does not matter and "Model: juggernautXL" also accepts a
  // longer model name.
  std::vector<const char*> params;  // each must appear in the last line
  int width, height;
};

class SampleTest : public ::testing::TestWithParam<SampleCase> {};

// Checks the layout by position: prompt first, the negative prompt second if there is one,
// parameters last. A sample whose prompt ran over several lines would not fit this check.
TEST_P(SampleTest, GivesInfotext) {
  ASSERT_SAMPLES_PRESENT();
  const SampleCase& c = GetParam();
  ImageProbe probe = probe_image(kSamples / c.file);
  EXPECT_EQ(probe.width, c.width);
  EXPECT_EQ(probe.height, c.height);
  std::vector<std::string> got = lines(probe.geninfo);
  // An assertion rather than an expectation: with a single line, front() and back() would be the
  // same line and the checks below would mean nothing.
  ASSERT_GE(got.size(), 2u) << probe.geninfo;
  EXPECT_EQ(got.front(), c.prompt);
  std::string negative_line = std::string("Negative prompt: ") + c.negative;
  if (*c.negative != '\0') {
    // With a negative prompt there must be a third line, otherwise got[1] would also be the
    // parameter line. It also ends the test before an index that might not exist.
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ(got[1], negative_line);
  } else {
    // Searches the whole text, so an empty "Negative prompt:" label left anywhere fails too.
    EXPECT_EQ(probe.geninfo.find("Negative prompt:"), std::string::npos);
  }
  for (const char* param : c.params) EXPECT_NE(got.back().find(param), std::string::npos) << param;
  // The two entry points must agree on the same file.
  EXPECT_EQ(read_geninfo(kSamples / c.file), probe.geninfo);
}

INSTANTIATE_TEST_SUITE_P(
    Samples, SampleTest,
    ::testing::Values(
        SampleCase{"a1111_stealth.png",
                   "a circle",
                   "a square",
                   {"Steps: 20", "Sampler: Euler", "CFG scale: 7", "Seed: 2015833630",
                    "Size: 64x64", "Model: realisticVisionV51_v51VAE"},
                   64,
                   64},
        SampleCase{
            "comfyui_img2img_cropped.png",
            "photograph of victorian woman with wings, sky clouds, meadow grass",
            "watermark, text",
            {"Steps: 20", "Sampler: sample_dpmpp_2m", "CFG scale: 8", "Seed: 280823642470253",
             "Model: v1-5-pruned-emaonly", "Denoising strength: 0.87"},
            1,
            1},
        SampleCase{
            "fooocus1_cropped.png",
            "a smiling goldfish",
            "",
            {"Steps: 30", "Sampler: dpmpp_2m_sde_gpu", "CFG scale: 4", "Seed: 6952411511246973023",
             "Size: 768x1280", "Model: juggernautXL_v8Rundiffusion"},
            1,
            1},
        SampleCase{"invokeai_imeta1.png",
                   "digital artwork, oil painting. painterly brushstrokes, holidays,",
                   "grainy+, photo, oversaturated, overexposed, blurry, compressed jpg+, noisy++, "
                   "unfocused , black and white",
                   {"Steps: 35", "Sampler: euler", "CFG scale: 8", "Seed: 3293022630",
                    "Size: 1024x1024", "Model: juggernautXL"},
                   1,
                   1},
        SampleCase{"invokeai_sdmeta1.png",
                   "professional full body photo of young woman, hyper long brunette hair, "
                   "elegant hair, wearing a bikini top and asymmetric short skirt, curvy body, "
                   "long legs, (imperfect skin), detailed skin, intense freckles, super long eye "
                   "lashes, at night, outside, city background, 8k ultra detailed, realistic, "
                   "high quality, film grain, low contrast",
                   "rendering, glowing eyes, skinny",
                   {"Steps: 50", "Sampler: k_lms", "CFG scale: 5", "Seed: 2980747362",
                    "Size: 512x768", "Model: deliberateForInvoke_v08"},
                   1,
                   1},
        SampleCase{"novelai1_cropped.png",
                   "masterpiece, best quality,  cat, space, icon",
                   "lowres, bad anatomy, bad hands, text, error, missing fingers, extra digit, "
                   "fewer digits, cropped, worst quality, low quality, normal quality, jpeg "
                   "artifacts, signature, watermark, username, blurry, lowres, bad anatomy, bad "
                   "hands, text, error, missing fingers, extra digit, fewer digits, cropped, "
                   "worst quality, low quality, normal quality, jpeg artifacts, signature, "
                   "watermark, username, blurry",
                   {"Steps: 50", "Sampler: k_euler_ancestral", "CFG scale: 10", "Seed: 2253955223",
                    "Model: Stable Diffusion 1D44365E"},
                   1,
                   1}),
    [](const auto& info) {
      std::string name = info.param.file;
      // Test names must be unique within the suite. Cutting at the first dot means two samples
      // that differ only in extension, such as x.png and x.jpg, would clash here.
      return name.substr(0, name.find('.'));
    });

// The web UI's own text is used byte for byte, wherever and however it is stored.
TEST(WebUiSamples, GiveTheTextAsWritten) {
  ASSERT_SAMPLES_PRESENT();
  // One expected string serves PNG and JPEG alike. The checks do not stop the loop, so each
  // message carries the file name to tell which sample failed.
  for (const char* file : {"a1111_cropped.png", "a1111_cropped.jpg", "text_after_idat.png"}) {
    ImageProbe probe = probe_image(kSamples / file);
    EXPECT_EQ(probe.geninfo, kDuck) << file;
    EXPECT_EQ(probe.width, 1) << file;
    EXPECT_EQ(probe.height, 1) << file;
  }
}

// The bytes are a std::string because pictures contain zero bytes, which a plain C string would
// end at.
struct FormatCase {
  const char* name;
  std::string bytes;
  int width, height;
  std::string geninfo;
};

class FormatTest : public ::testing::TestWithParam<FormatCase> {};

// Works on bytes in memory, so these cases run without the sample folder. The text must match
// exactly, unlike the substring checks on the samples.
TEST_P(FormatTest, SizeAndText) {
  const FormatCase& c = GetParam();
  ImageProbe probe = probe_bytes(c.bytes);
  EXPECT_EQ(probe.width, c.width);
  EXPECT_EQ(probe.height, c.height);
  EXPECT_EQ(probe.geninfo, c.geninfo);
}

// The explicit length 8 keeps the zero byte that completes the prefix; without it the string would
// stop after seven letters. big_endian affects only the text after the prefix.
std::string unicode_comment(std::string_view text, bool big_endian) {
  return std::string("UNICODE\0", 8) + utf16(text, big_endian);
}

// Sizes are written as raw header bytes. For Gif, 20 03 is 0x0320 = 800 and 58 02 is 0x0258 = 600.
// For WebpVp8, substr keeps the low two bytes, so 0x01000200 becomes 0x0200 = 512, and 0x0180 is
// 384. BmpTopDown stores -240 as its height and must come back as 240. Strings holding zero bytes
// need their explicit lengths.
INSTANTIATE_TEST_SUITE_P(
    Formats, FormatTest,
    ::testing::Values(
        FormatCase{"PngITxtCompressed", make_png({itxt_chunk("parameters", "p\nSteps: 1", true)}),
                   1, 1, "p\nSteps: 1"},
        FormatCase{"PngITxtUtf8", make_png({itxt_chunk("parameters", "\xE7\x8C\xAB", false)}), 1, 1,
                   "\xE7\x8C\xAB"},
        // tEXt is Latin-1 by the format, but some writers put UTF-8 in it.
        FormatCase{"PngTextUtf8", make_png({text_chunk("parameters", "caf\xC3\xA9")}), 1, 1,
                   "caf\xC3\xA9"},
        FormatCase{"PngTextLatin1", make_png({text_chunk("parameters", "caf\xE9")}), 1, 1,
                   "caf\xC3\xA9"},
        FormatCase{"PngCrLf", make_png({text_chunk("parameters", "a\r\nb\r\n")}), 1, 1, "a\nb"},
        FormatCase{"PngNoText", make_png({}), 1, 1, ""},
        FormatCase{"PngExifChunk",
                   make_png({png_chunk("eXIf", make_exif(unicode_comment("a kite", true)))}), 1, 1,
                   "a kite"},
        // UserComment byte order is told by the zero bytes, not by the TIFF header (which is
        // big-endian in make_exif).
        FormatCase{"JpegUtf16Le", make_jpeg(640, 480, make_exif(unicode_comment("a cat", false))),
                   640, 480, "a cat"},
        FormatCase{"JpegUtf16Be", make_jpeg(640, 480, make_exif(unicode_comment("a cat", true))),
                   640, 480, "a cat"},
        FormatCase{"JpegNoPrefix", make_jpeg(8, 9, make_exif("plain text")), 8, 9, "plain text"},
        FormatCase{"JpegAsciiPrefix", make_jpeg(8, 9, make_exif(std::string("ASCII\0\0\0a", 9))), 8,
                   9, "a"},
        FormatCase{"JpegNoExif", make_jpeg(300, 200, ""), 300, 200, ""},
        FormatCase{"WebpVp8xExif",
                   make_webp({vp8x_chunk(1024, 768), riff_chunk("VP8 ", std::string(10, '\0')),
                              riff_chunk("EXIF", make_exif(unicode_comment("a dog", false)))}),
                   1024, 768, "a dog"},
        FormatCase{"WebpVp8",
                   make_webp({riff_chunk("VP8 ", std::string("\0\0\0\x9D\x01\x2A", 6) +
                                                     le32(0x01000200).substr(0, 2) +
                                                     le32(0x0180).substr(0, 2))}),
                   512, 384, ""},
        // VP8L: width - 1 and height - 1 in 14 bits each after the 0x2F signature.
        FormatCase{"WebpVp8l", make_webp({riff_chunk("VP8L", "\x2F" + le32((99u) | (49u << 14)))}),
                   100, 50, ""},
        FormatCase{"AvifExif", make_avif(1920, 1080, make_exif(unicode_comment("a fox", true))),
                   1920, 1080, "a fox"},
        FormatCase{"Gif", std::string("GIF89a") + std::string("\x20\x03\x58\x02", 4), 800, 600, ""},
        FormatCase{"BmpTopDown",
                   "BM" + std::string(12, '\0') + le32(40) + le32(320) + le32(std::uint32_t(-240)),
                   320, 240, ""},
        FormatCase{"Unknown", "not a picture", 0, 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

class SidecarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test name in the path keeps the tests of this fixture out of each other's files.
    dir_ = fs::temp_directory_path() /
           ("tlv_meta_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  // Runs even when an assertion ended the test early, so the folder does not stay behind.
  void TearDown() override { fs::remove_all(dir_); }
  void write(const fs::path& path, std::string_view bytes) {
    // Binary mode keeps "\r\n" and picture bytes unchanged on every platform. The temporary stream
    // closes at the end of the statement, so the file is complete before a test reads it.
    std::ofstream(path, std::ios::binary) << bytes;
  }
  fs::path dir_;
};

// Both pictures have a .txt beside them, so only the embedded text decides which source is used.
TEST_F(SidecarTest, UsedOnlyWithoutEmbeddedData) {
  write(dir_ / "bare.png", make_png({}));
  // The literal is split after the byte order mark because a hex escape takes in every hex digit
  // that follows, and the "a" of "a caption" is one. The mark and the final line break must both
  // be gone from the result.
  write(dir_ / "bare.txt",
        "\xEF\xBB\xBF"
        "a caption, tags\r\n");
  write(dir_ / "own.png", make_png({text_chunk("parameters", "embedded")}));
  write(dir_ / "own.txt", "caption");
  EXPECT_EQ(read_geninfo(dir_ / "bare.png"), "a caption, tags");
  EXPECT_EQ(read_geninfo(dir_ / "own.png"), "embedded");
}

// A path that cannot be read must give empty results; an exception would fail the test.
TEST_F(SidecarTest, MissingOrUnreadableGivesEmpty) {
  EXPECT_EQ(read_geninfo(dir_ / "absent.png"), "");
  // The path exists here, but it is a directory.
  EXPECT_EQ(read_geninfo(dir_), "");
  ImageProbe probe = probe_image(dir_ / "absent.png");
  // Zero width separates an unread picture from a readable one without text, which still reports
  // its size, as PngNoText does with 1x1.
  EXPECT_EQ(probe.width, 0);
  EXPECT_EQ(probe.geninfo, "");
}

}  // namespace
}  // namespace tlv::server::meta
