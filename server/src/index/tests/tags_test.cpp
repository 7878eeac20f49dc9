// Tag derivation from infotexts: each row is one generation text and the exact tags expected.
#include "index/tags.h"

#include <gtest/gtest.h>

namespace tlv::server::index {
namespace {

struct Case {
  // Becomes the last part of the test's name, so GoogleTest needs it unique among the rows and
  // made of letters, digits and underscores only.
  const char* label;
  const char* infotext;
  std::vector<DerivedTag> expected;  // sorted like derive_tags' result
};

// Lets a row list its tags in reading order, while the comparison uses DerivedTag's own ordering.
// It takes a copy because the test parameter is const, and it keeps duplicates.
std::vector<DerivedTag> sorted(std::vector<DerivedTag> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Holds no state of its own; it only ties TEST_P to Case, so that GetParam() hands each test one
// row of kCases.
class DeriveTags : public testing::TestWithParam<Case> {};

TEST_P(DeriveTags, GivesExactlyTheExpectedTags) {
  // Both sides are whole vectors, so a missing, additional or repeated tag fails, and so does a
  // result that derive_tags leaves unsorted.
  EXPECT_EQ(derive_tags(GetParam().infotext), sorted(GetParam().expected));
}

// In the first row the prompt gives "a cat" and "a dog", the negative prompt gives nothing, and of
// the parameters only three become tags: the sampler without its "Karras" ending, the size under a
// lower-case type, and the model. Steps, CFG scale, Seed and Model hash leave no tag. The later
// rows each vary one aspect of this, and the last three hold input without the usual structure.
const Case kCases[] = {
    {"parameters_line",
     "a cat, a dog\nNegative prompt: ugly, blurry\nSteps: 20, Sampler: DPM++ 2M Karras, CFG "
     "scale: 7, Seed: 1, Size: 512x768, Model hash: abc, Model: dreamshaper_8",
     {{"pos", "a cat"},
      {"pos", "a dog"},
      {"Sampler", "DPM++ 2M"},
      {"size", "512x768"},
      {"Model", "dreamshaper_8"}}},
    // One model and one sampler give one tag each, whichever generator named them.
    {"model_file_and_generator_sampler_names",
     "x\nSteps: 20, Sampler: k_euler_ancestral, Model: "
     "\"sdxl/waiIllustriousSDXL_v160.safetensors\"",
     {{"pos", "x"}, {"Sampler", "Euler a"}, {"Model", "waiIllustriousSDXL_v160"}}},
    {"unknown_sampler_kept_as_written",
     "x\nSteps: 20, Sampler: my_custom_sampler, Schedule type: karras",
     {{"pos", "x"}, {"Sampler", "my_custom_sampler"}}},
    {"weights_and_nested_brackets",
     "(masterpiece:1.2), ((best quality)), [blurry], {soft}, (red hair:0.8) girl, "
     "((nested (deep:1.1):1.3))\nSteps: 20",
     {{"pos", "masterpiece"},
      {"pos", "best quality"},
      {"pos", "blurry"},
      {"pos", "soft"},
      {"pos", "red hair girl"},
      {"pos", "nested deep"}}},
    {"escaped_brackets_stay_text",
     "gawr gura \\(hololive\\), artist \\[x\\]\nSteps: 20",
     {{"pos", "gawr gura (hololive)"}, {"pos", "artist [x]"}}},
    {"break_splits_entries",
     "a castle BREAK a dragon, sky BREAK\nBREAK night, BREAKFAST\nSteps: 20",
     {{"pos", "a castle"},
      {"pos", "a dragon"},
      {"pos", "sky"},
      {"pos", "night"},
      {"pos", "BREAKFAST"}}},
    {"lora_and_lyco_entries_leave_the_prompt",
     "<lora:add_detail:0.8>, a fox <lyco:loha_watercolor:1:0.5>, <hypernet:x:1>, <lora:bare>\n"
     "Negative prompt: <lora:neg_only:1>\nSteps: 20",
     {{"lora", "add_detail"}, {"lora", "bare"}, {"lyco", "loha_watercolor"}, {"pos", "a fox"}}},
    {"quoted_values_keep_their_commas",
     "x\nSteps: 20, Lora hashes: \"add_detail: 7c6, more: 11\", Postprocess upscaler: "
     "\"R-ESRGAN 4x+\", Postprocess upscale by: 2, Model: m, Version: v1",
     {{"pos", "x"},
      {"Postprocess upscaler", "R-ESRGAN 4x+"},
      {"Postprocess upscale by", "2"},
      {"Model", "m"}}},
    {"prompt_of_several_lines",
     "first line, second\nthird line\n\nfourth,\nNegative prompt: bad\nmore bad\n"
     "Steps: 20, Size: 64x64",
     {{"pos", "first line"},
      {"pos", "second"},
      {"pos", "third line"},
      {"pos", "fourth"},
      {"size", "64x64"}}},
    {"duplicates_and_blanks_count_once", "cat,  cat , ,(cat:1.1),,\nSteps: 20", {{"pos", "cat"}}},
    // invalid or unusual input - must not fail
    {"empty", "", {}},
    {"no_parameters_line", "just a caption", {{"pos", "just a caption"}}},
    {"unclosed_network_and_brackets",
     "<lora:broken, (open, close)) x:\nSteps: 20",
     {{"pos", "<lora:broken"}, {"pos", "open"}, {"pos", "close x:"}}},
};

// The lambda names each instance after its label instead of its index, so a failure points
// straight at the row.
INSTANTIATE_TEST_SUITE_P(Infotexts, DeriveTags, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(ParseParameters, QuotedValuesAndEscapes) {
  auto p = parse_parameters(
      "Steps: 30, Sampler: Euler a, Lora hashes: \"a: 1, b: 2\", Note: \"say \\\"hi\\\"\", Seed: "
      "9");
  EXPECT_EQ(p["Steps"], "30");
  EXPECT_EQ(p["Sampler"], "Euler a");
  // The comma inside the quotes must not end the value: splitting there would cut it to "a: 1" and
  // make "b" a parameter of its own.
  EXPECT_EQ(p["Lora hashes"], "a: 1, b: 2");
  // In the text each inner quote follows a backslash, so it does not close the value; the
  // backslashes and the outer quotes are gone from the result.
  EXPECT_EQ(p["Note"], "say \"hi\"");
  // Reading this after two quoted values shows that parsing resumes at the right comma.
  EXPECT_EQ(p["Seed"], "9");
}

}  // namespace
}  // namespace tlv::server::index
