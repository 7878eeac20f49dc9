// Every real generator picture of the samples' `generators` folder against the values its
// `expected.json` states: prompts, size, model, seed, steps, CFG, sampler and schedule, clip
// skip, denoise, hires pass and postprocess upscale, compared key by key in the infotext. And no
// picture there or in `metadata` may give JSON as its infotext.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "infotext.h"
#include "meta/geninfo.h"
#include "sampler_names.h"
#include "testkit/samples.h"

namespace tlv::server::meta {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Beside the metadata samples of testkit/samples.h.
const fs::path kGenerators = test_samples::folder().parent_path() / "generators";

//! The infotext form cannot keep a prompt's trailing blanks, and it writes LF line ends.
std::string comparable(std::string text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  std::size_t begin = out.find_first_not_of(" \t\n");
  if (begin == std::string::npos) return {};
  return out.substr(begin, out.find_last_not_of(" \t\n") - begin + 1);
}

std::string value_of(const Infotext& info, std::string_view key) {
  const std::string* value = info.find(key);
  return value == nullptr ? std::string() : *value;
}

//! A number key against an expected number (null: the key must be absent).
void expect_number(const Infotext& info, std::string_view key, const json& expected) {
  std::string got = value_of(info, key);
  if (expected.is_null()) {
    EXPECT_EQ(got, "") << key << " should be absent";
    return;
  }
  ASSERT_FALSE(got.empty()) << key << " is missing, expected " << expected;
  double want = expected.get<double>();
  EXPECT_NEAR(std::stod(got), want, std::fabs(want) * 1e-5) << key;
}

void expect_text(const Infotext& info, std::string_view key, const json& expected) {
  EXPECT_EQ(value_of(info, key), expected.is_null() ? "" : expected.get<std::string>()) << key;
}

json load_expected() {
  fs::path file = kGenerators / "expected.json";
  std::ifstream in(file);
  if (!in) return json();
  return json::parse(in, nullptr, false);
}

TEST(GeneratorSamples, EachPictureGivesItsExpectedValues) {
  json expected = load_expected();
  ASSERT_TRUE(expected.is_object())
      << "The generator sample pictures are missing: " << (kGenerators / "expected.json").string()
      << " is not there or no JSON (give another samples folder with cmake "
         "-DTLV_SAMPLES_DIR=<folder>).";
  // A picture added to the folder without its expected values would pass unnoticed.
  for (const auto& entry : fs::directory_iterator(kGenerators)) {
    std::string ext = entry.path().extension().string();
    if (ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".webp") {
      EXPECT_TRUE(expected.contains(entry.path().filename().string())) << entry.path();
    }
  }
  for (const auto& [file, want] : expected.items()) {
    SCOPED_TRACE(file);
    std::string text = read_geninfo(kGenerators / file);
    SCOPED_TRACE(text);
    Infotext info = parse_infotext(text);

    EXPECT_EQ(comparable(info.positive), comparable(want["prompt"].get<std::string>()));
    EXPECT_EQ(comparable(info.negative), comparable(want["negative_prompt"].get<std::string>()));
    EXPECT_EQ(value_of(info, "Size"), std::to_string(want["width"].get<int>()) + "x" +
                                          std::to_string(want["height"].get<int>()));
    // Model tags drop folders and extensions; the reference keeps what the generator wrote.
    if (!want["model"].is_null()) {
      EXPECT_EQ(model_stem(value_of(info, "Model")), model_stem(want["model"].get<std::string>()));
    }
    EXPECT_EQ(value_of(info, "Seed"), std::to_string(want["seed"].get<long long>()));
    expect_number(info, "Steps", want["steps"]);
    expect_number(info, "CFG scale", want["cfg"]);
    // Sampler names differ by generator; the web UI's name and schedule type must agree.
    SamplerName want_sampler =
        webui_sampler_name(want["sampler"].get<std::string>(),
                           want["scheduler"].is_null() ? "" : want["scheduler"].get<std::string>());
    SamplerName got_sampler =
        webui_sampler_name(value_of(info, "Sampler"), value_of(info, "Schedule type"));
    EXPECT_EQ(got_sampler.sampler, want_sampler.sampler);
    EXPECT_EQ(got_sampler.schedule, want_sampler.schedule);
    expect_number(info, "Clip skip", want["clip_skip"]);

    const json& hires = want["hires"];
    expect_number(info, "Denoising strength", hires.is_null() ? want["denoise"] : hires["denoise"]);
    expect_number(info, "Hires upscale", hires.is_null() ? json() : hires["scale"]);
    expect_text(info, "Hires upscaler", hires.is_null() ? json() : hires["upscaler"]);
    expect_number(info, "Hires steps", hires.is_null() ? json() : hires["steps"]);
    const json& upscale = want["upscale"];
    expect_text(info, "Postprocess upscaler", upscale.is_null() ? json() : upscale["upscaler"]);
    expect_number(info, "Postprocess upscale by", upscale.is_null() ? json() : upscale["scale"]);
  }
}

TEST(GeneratorSamples, NoPictureGivesJsonAsItsInfotext) {
  ASSERT_SAMPLES_PRESENT();
  for (const fs::path& folder : {kGenerators, test_samples::folder()}) {
    ASSERT_TRUE(fs::is_directory(folder)) << folder << " is missing";
    for (const auto& entry : fs::directory_iterator(folder)) {
      std::string ext = entry.path().extension().string();
      if (ext != ".png" && ext != ".jpg" && ext != ".jpeg" && ext != ".webp") continue;
      std::string text = read_geninfo(entry.path());
      std::size_t first = text.find_first_not_of(" \t\r\n");
      if (first == std::string::npos) continue;
      EXPECT_NE(text[first], '{') << entry.path() << "\n" << text;
      EXPECT_NE(text[first], '[') << entry.path() << "\n" << text;
      EXPECT_EQ(text.find("\"class_type\""), std::string::npos) << entry.path();
    }
  }
}

}  // namespace
}  // namespace tlv::server::meta
