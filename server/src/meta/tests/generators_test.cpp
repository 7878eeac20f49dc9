// The generators' own forms turned into infotext: ComfyUI graphs of several shapes, SwarmUI,
// InvokeAI's Dream line; each case gives the whole text expected.
#include "generators.h"

#include <gtest/gtest.h>

#include "meta/geninfo.h"
#include "testkit/picture_bytes.h"

namespace tlv::server::meta {
namespace {

using namespace testing;

// One row of the table below: a graph and the text it must turn into. The members point at string
// literals, so a case can be copied freely into the parameter list without owning anything.
struct GraphCase {
  // Becomes the last part of the test's name through the lambda at the end of the table, so it
  // must be unique there and made of letters, digits or underscores, as GoogleTest demands.
  const char* name;
  // JSON that maps a node id to its class and inputs. An input given as a pair such as ["3", 0] is
  // a link to output 0 of node "3"; another value is the setting itself. The last cases break this
  // form on purpose.
  const char* graph;
  // The whole text, not a part of it. An empty string means that the input gives no infotext, as
  // for a graph without a sampler, JSON that is no graph, and JSON that does not parse.
  const char* infotext;
};

// Holds no state of its own. It ties the parameter type to the suite name that TEST_P and the
// instantiation below share.
class ComfyGraphTest : public ::testing::TestWithParam<GraphCase> {};

// Compares for exact equality, so the order of the keys, the separators and the line breaks count
// as much as the values. The graph goes straight to the converter without a picture around it, so
// there is no header to supply a missing size: LinkCycle expects "Steps: 5" alone, while the WebP
// test further down gets a Size from its header.
TEST_P(ComfyGraphTest, Walk) { EXPECT_EQ(comfyui_infotext(GetParam().graph), GetParam().infotext); }

// A setting that the graph lacks is left out of the expected text, and so is a denoise of 1. LoRAs
// are listed from the checkpoint outwards: the sampler links to "eyes" first, yet "ink" comes
// first in the text. The latent hires factor is worked out from the sizes, 2048 / 1024 = 2, while
// the tiled upscaler states its own. In LinkCycle the seed links to its own node and so yields no
// Seed. Cases whose JSON holds a parenthesis followed by a quote, such as "KSampler (Efficient)",
// need the R"graph( delimiter, because a plain raw string would end there.
INSTANTIATE_TEST_SUITE_P(
    Graphs, ComfyGraphTest,
    ::testing::Values(
        // LoRA loaders between sampler and checkpoint, the seed from a seed node, the prompt
        // text from a string node.
        GraphCase{"LorasSeedNodeAndTextNode", R"({
          "1": {"class_type": "CheckpointLoaderSimple", "inputs": {"ckpt_name": "sd15/dream.safetensors"}},
          "2": {"class_type": "LoraLoader", "inputs": {"model": ["1", 0], "clip": ["1", 1], "lora_name": "style/ink.safetensors", "strength_model": 0.8, "strength_clip": 1}},
          "3": {"class_type": "LoraLoader", "inputs": {"model": ["2", 0], "clip": ["2", 1], "lora_name": "eyes.pt", "strength_model": 1.0}},
          "4": {"class_type": "Text Multiline", "inputs": {"text": "a red fox\n"}},
          "5": {"class_type": "CLIPTextEncode", "inputs": {"text": ["4", 0], "clip": ["3", 1]}},
          "6": {"class_type": "CLIPTextEncode", "inputs": {"text": "blurry", "clip": ["3", 1]}},
          "7": {"class_type": "EmptyLatentImage", "inputs": {"width": 512, "height": 768, "batch_size": 1}},
          "8": {"class_type": "Seed", "inputs": {"seed": 42}},
          "9": {"class_type": "KSampler", "inputs": {"model": ["3", 0], "seed": ["8", 0], "steps": 25, "cfg": 7.5, "sampler_name": "euler_ancestral", "scheduler": "karras", "denoise": 1.0, "positive": ["5", 0], "negative": ["6", 0], "latent_image": ["7", 0]}},
          "10": {"class_type": "VAEDecode", "inputs": {"samples": ["9", 0], "vae": ["1", 2]}},
          "11": {"class_type": "SaveImage", "inputs": {"images": ["10", 0]}}})",
                  "a red fox, <lora:ink:0.8>, <lora:eyes:1>\n"
                  "Negative prompt: blurry\n"
                  "Steps: 25, Sampler: euler_ancestral, Schedule type: karras, CFG scale: 7.5, "
                  "Seed: 42, Size: 512x768, Model: dream"},
        // A hires pass samples the upscaled latent of a first pass: the first pass is described,
        // the second as the hires fix. The prompt is two encoders combined; SDXL's text_g and
        // text_l count once when equal.
        GraphCase{"HiresFixAndCombinedConditioning", R"({
          "1": {"class_type": "CheckpointLoaderSimple", "inputs": {"ckpt_name": "xl.safetensors"}},
          "2": {"class_type": "CLIPTextEncodeSDXL", "inputs": {"text_g": "a castle", "text_l": "a castle", "clip": ["1", 1]}},
          "3": {"class_type": "CLIPTextEncode", "inputs": {"text": "at dusk", "clip": ["1", 1]}},
          "4": {"class_type": "ConditioningCombine", "inputs": {"conditioning_1": ["2", 0], "conditioning_2": ["3", 0]}},
          "5": {"class_type": "CLIPTextEncode", "inputs": {"text": "", "clip": ["1", 1]}},
          "6": {"class_type": "EmptyLatentImage", "inputs": {"width": 1024, "height": 1024}},
          "7": {"class_type": "KSampler", "inputs": {"model": ["1", 0], "seed": 7, "steps": 30, "cfg": 6, "sampler_name": "dpmpp_2m", "scheduler": "normal", "denoise": 1, "positive": ["4", 0], "negative": ["5", 0], "latent_image": ["6", 0]}},
          "8": {"class_type": "LatentUpscale", "inputs": {"samples": ["7", 0], "width": 2048, "height": 2048}},
          "9": {"class_type": "KSampler", "inputs": {"model": ["1", 0], "seed": 8, "steps": 12, "cfg": 6, "sampler_name": "dpmpp_2m", "scheduler": "normal", "denoise": 0.5, "positive": ["4", 0], "negative": ["5", 0], "latent_image": ["8", 0]}},
          "10": {"class_type": "VAEDecode", "inputs": {"samples": ["9", 0]}},
          "11": {"class_type": "PreviewImage", "inputs": {"images": ["10", 0]}}})",
                  "a castle, at dusk\n"
                  "Steps: 30, Sampler: dpmpp_2m, Schedule type: normal, CFG scale: 6, Seed: 7, "
                  "Size: 1024x1024, Model: xl, Hires upscale: 2, Hires steps: 12, "
                  "Hires upscaler: Latent, Denoising strength: 0.5"},
        // The custom sampler keeps its settings in helper nodes (noise, guider, sampler, sigmas).
        GraphCase{"CustomSamplerWithHelpers", R"({
          "1": {"class_type": "UNETLoader", "inputs": {"unet_name": "flux1-dev.sft"}},
          "2": {"class_type": "CLIPTextEncode", "inputs": {"text": "a lighthouse", "clip": ["9", 0]}},
          "3": {"class_type": "FluxGuidance", "inputs": {"conditioning": ["2", 0], "guidance": 3.5}},
          "4": {"class_type": "BasicGuider", "inputs": {"model": ["1", 0], "conditioning": ["3", 0]}},
          "5": {"class_type": "RandomNoise", "inputs": {"noise_seed": 123456789012}},
          "6": {"class_type": "KSamplerSelect", "inputs": {"sampler_name": "euler"}},
          "7": {"class_type": "BasicScheduler", "inputs": {"model": ["1", 0], "scheduler": "simple", "steps": 20, "denoise": 1}},
          "8": {"class_type": "EmptySD3LatentImage", "inputs": {"width": 896, "height": 1152}},
          "10": {"class_type": "SamplerCustomAdvanced", "inputs": {"noise": ["5", 0], "guider": ["4", 0], "sampler": ["6", 0], "sigmas": ["7", 0], "latent_image": ["8", 0]}},
          "11": {"class_type": "SaveImage", "inputs": {"images": ["10", 0]}}})",
                  "a lighthouse\n"
                  "Steps: 20, Sampler: euler, Schedule type: simple, Seed: 123456789012, "
                  "Size: 896x1152, Model: flux1-dev"},
        // A loader that encodes the prompts itself, with its LoRA slot left empty.
        GraphCase{"LoaderHoldsPromptText", R"graph({
          "1": {"class_type": "Efficient Loader", "inputs": {"ckpt_name": "anything.ckpt", "lora_name": "None", "positive": "a tram", "negative": "rain"}},
          "2": {"class_type": "KSampler (Efficient)", "inputs": {"model": ["1", 0], "seed": 3, "steps": 9, "positive": ["1", 1], "negative": ["1", 2], "latent_image": ["1", 3]}}})graph",
                  "a tram\nNegative prompt: rain\nSteps: 9, Seed: 3, Model: anything"},
        // The saved picture is described, not the preview branch beside it (listed first).
        // The save branch takes its seed from a primitive node and its prompt through a
        // switch whose selector is fed by another primitive; the text node names its widget
        // "Text".
        GraphCase{"SaveOverPreviewSwitchAndPrimitives", R"({
          "1": {"class_type": "CheckpointLoaderSimple", "inputs": {"ckpt_name": "base.safetensors"}},
          "2": {"class_type": "EmptyLatentImage", "inputs": {"width": 640, "height": 960}},
          "3": {"class_type": "CLIPTextEncode", "inputs": {"text": "a draft", "clip": ["1", 1]}},
          "4": {"class_type": "KSampler", "inputs": {"model": ["1", 0], "seed": 1, "steps": 4, "cfg": 2, "positive": ["3", 0], "negative": ["3", 0], "latent_image": ["2", 0]}},
          "5": {"class_type": "VAEDecode", "inputs": {"samples": ["4", 0], "vae": ["1", 2]}},
          "6": {"class_type": "PreviewImage", "inputs": {"images": ["5", 0]}},
          "10": {"class_type": "PrimitiveInt", "inputs": {"value": 987654321}},
          "11": {"class_type": "Primitive integer [Crystools]", "inputs": {"int": 2}},
          "12": {"class_type": "Text box", "inputs": {"Text": "a crane"}},
          "13": {"class_type": "Text box", "inputs": {"Text": "a heron at dawn"}},
          "14": {"class_type": "ImpactSwitch", "inputs": {"select": ["11", 0], "input1": ["12", 0], "input2": ["13", 0]}},
          "15": {"class_type": "CLIPTextEncode", "inputs": {"text": ["14", 0], "clip": ["1", 1]}},
          "16": {"class_type": "KSampler", "inputs": {"model": ["1", 0], "seed": ["10", 0], "steps": 28, "cfg": 6, "sampler_name": "euler", "positive": ["15", 0], "negative": ["3", 0], "latent_image": ["2", 0]}},
          "17": {"class_type": "VAEDecode", "inputs": {"samples": ["16", 0], "vae": ["1", 2]}},
          "18": {"class_type": "SaveImage", "inputs": {"images": ["17", 0]}}})",
                  "a heron at dawn\n"
                  "Negative prompt: a draft\n"
                  "Steps: 28, Sampler: euler, CFG scale: 6, Seed: 987654321, Size: 640x960, "
                  "Model: base"},
        // Text joined by a concatenating node behind a boolean switch; the size as a preset
        // text ("1216 x 832 (landscape)"); clip skip behind a LoRA loader.
        GraphCase{"JoinedTextPresetSizeClipSkip", R"graph({
          "1": {"class_type": "CheckpointLoaderSimple", "inputs": {"ckpt_name": "xl.safetensors"}},
          "2": {"class_type": "CLIPSetLastLayer", "inputs": {"clip": ["1", 1], "stop_at_clip_layer": -2}},
          "3": {"class_type": "LoraLoader", "inputs": {"model": ["1", 0], "clip": ["2", 0], "lora_name": "ink.safetensors", "strength_model": 0.7}},
          "4": {"class_type": "StringConcatenate", "inputs": {"string_a": "masterpiece", "string_b": ["5", 0], "delimiter": ", "}},
          "5": {"class_type": "Switch any [Crystools]", "inputs": {"boolean": false, "on_true": "a dog", "on_false": "a cat"}},
          "6": {"class_type": "CLIPTextEncode", "inputs": {"text": ["4", 0], "clip": ["3", 1]}},
          "7": {"class_type": "SDXL Empty Latent Image (rgthree)", "inputs": {"dimensions": "1216 x 832  (landscape)", "batch_size": 1}},
          "8": {"class_type": "KSampler", "inputs": {"model": ["3", 0], "seed": 3, "steps": 20, "positive": ["6", 0], "negative": ["6", 0], "latent_image": ["7", 0]}},
          "9": {"class_type": "VAEDecode", "inputs": {"samples": ["8", 0]}},
          "10": {"class_type": "SaveImage", "inputs": {"images": ["9", 0]}}})graph",
                  "masterpiece, a cat, <lora:ink:0.7>\n"
                  "Negative prompt: masterpiece, a cat\n"
                  "Steps: 20, Seed: 3, Size: 1216x832, Model: xl, Clip skip: 2"},
        // The size from a linked resolution node; the hires pass done by a tiled upscaler
        // that samples the upscaled picture itself.
        GraphCase{"LinkedResolutionAndTiledUpscaler", R"({
          "1": {"class_type": "CheckpointLoaderSimple", "inputs": {"ckpt_name": "sd15.ckpt"}},
          "2": {"class_type": "CLIPTextEncode", "inputs": {"text": "a lantern", "clip": ["1", 1]}},
          "3": {"class_type": "Resolution Picker", "inputs": {"resolution": "832x1216"}},
          "4": {"class_type": "EmptyLatentImage", "inputs": {"width": ["3", 0], "height": ["3", 1]}},
          "5": {"class_type": "KSampler", "inputs": {"model": ["1", 0], "seed": 11, "steps": 30, "positive": ["2", 0], "negative": ["2", 0], "latent_image": ["4", 0]}},
          "6": {"class_type": "VAEDecode", "inputs": {"samples": ["5", 0], "vae": ["1", 2]}},
          "7": {"class_type": "UpscaleModelLoader", "inputs": {"model_name": "4x-UltraSharp.pth"}},
          "8": {"class_type": "UltimateSDUpscale", "inputs": {"image": ["6", 0], "model": ["1", 0], "positive": ["2", 0], "negative": ["2", 0], "vae": ["1", 2], "upscale_by": 2, "seed": 12, "steps": 16, "denoise": 0.25, "upscale_model": ["7", 0]}},
          "9": {"class_type": "SaveImage", "inputs": {"images": ["8", 0]}}})",
                  "a lantern\nNegative prompt: a lantern\n"
                  "Steps: 30, Seed: 11, Size: 832x1216, Model: sd15, Hires upscale: 2, "
                  "Hires steps: 16, Hires upscaler: 4x-UltraSharp.pth, Denoising strength: 0.25"},
        // Links that loop back must end the walk, not hang it.
        GraphCase{"LinkCycle", R"({
          "1": {"class_type": "Loop", "inputs": {"model": ["2", 0], "conditioning": ["2", 0]}},
          "2": {"class_type": "Loop", "inputs": {"model": ["1", 0], "conditioning": ["1", 0], "samples": ["3", 0]}},
          "3": {"class_type": "KSampler", "inputs": {"model": ["1", 0], "seed": ["3", 0], "steps": 5, "positive": ["1", 0], "latent_image": ["2", 0]}}})",
                  "Steps: 5"},
        GraphCase{"NoSampler",
                  R"({"1": {"class_type": "LoadImage", "inputs": {"image": "x.png"}}})", ""},
        GraphCase{"NotAGraph", "[1, 2, 3]", ""}, GraphCase{"BrokenJson", "{\"1\": {", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ComfyUI's animated WebP keeps the graph in EXIF's Model field after "prompt:".
TEST(ComfyWebp, GraphInExifModel) {
  // The latent_image link names node "3", which the graph does not have. That leaves the size
  // unknown to the walk and also shows that a dangling link does not spoil the prompt, steps and
  // seed. The line breaks inside the raw string are plain JSON whitespace.
  std::string graph = R"({"1": {"class_type": "KSampler", "inputs": {"seed": 1, "steps": 4,
      "positive": ["2", 0], "latent_image": ["3", 0]}},
      "2": {"class_type": "CLIPTextEncode", "inputs": {"text": "waves"}}})";
  // The first argument of make_exif, the comment, stays empty, so the graph can only be found
  // through the Model field. The label is lower case with no blank after the colon; the JPEG cases
  // of the next test use "Prompt: " with a capital and a blank, so both spellings are covered.
  std::string webp =
      make_webp({vp8x_chunk(64, 64), riff_chunk("EXIF", make_exif("", "prompt:" + graph))});
  // The graph gives no size: the header's stands in.
  EXPECT_EQ(geninfo_from_bytes(webp), "waves\nSteps: 4, Seed: 1, Size: 64x64");
}

// JSON in a picture goes to the reader that knows it; JSON no reader knows is no infotext.
TEST(GeneratorJson, RoutedByItsForm) {
  // This graph has its own latent size of 512x512, while the JPEGs that carry it are 8x8. The
  // expected text therefore also shows that a size stated by the graph wins over the one in the
  // picture's header.
  const std::string graph = R"({"1": {"class_type": "KSampler", "inputs": {"seed": 5, "steps": 8,
      "positive": ["2", 0], "latent_image": ["3", 0]}},
      "2": {"class_type": "CLIPTextEncode", "inputs": {"text": "a boat"}},
      "3": {"class_type": "EmptyLatentImage", "inputs": {"width": 512, "height": 512}}})";
  // Shared by the two cases that wrap the same graph differently, once as the "prompt" member of
  // an outer object and once behind a text label: the wrapping must leave no trace in the result.
  const std::string boat = "a boat\nSteps: 8, Seed: 5, Size: 512x512";
  // The picture is a std::string rather than a const char* because its bytes include zeros, at
  // which a C string would end.
  struct Case {
    const char* label;
    std::string picture;
    std::string infotext;
  };
  // An empty expectation means that the JSON was recognised as JSON but by no reader, so it must
  // not leak out as a prompt. The "{red|blue} cat" case guards the opposite mistake: text that
  // merely opens with a brace has to come back unchanged. The last case maps foreign names to the
  // infotext's keys: guidance_scale becomes CFG scale, num_inference_steps becomes Steps, and the
  // resolution "896 x 1152" loses its blanks to become Size 896x1152.
  const Case cases[] = {
      {"graph wrapped in the EXIF comment",
       make_jpeg(8, 8, make_exif(R"({"prompt": )" + graph + R"(, "workflow": {}})")), boat},
      {"graph after a Title Case label", make_jpeg(8, 8, make_exif("", "Prompt: " + graph)), boat},
      {"UI graph only", make_jpeg(8, 8, make_exif("", R"(Workflow: {"nodes": []})")), ""},
      {"unknown JSON in parameters",
       make_png({text_chunk("parameters", R"({"_meta": {"title": "Save Image"}, "x": 0})")}), ""},
      {"unknown JSON in the EXIF comment", make_jpeg(8, 8, make_exif(R"([{"id": 1}])")), ""},
      {"prompt opening with a bracket",
       make_png({text_chunk("parameters", "{red|blue} cat\nSteps: 20")}),
       "{red|blue} cat\nSteps: 20"},
      {"Hugging Face Space JSON",
       make_png({text_chunk("parameters", R"({"prompt": "a kite", "negative_prompt": "rain",
           "resolution": "896 x 1152", "guidance_scale": 7, "num_inference_steps": 30, "seed": 9,
           "sampler": "Euler a", "Model": "anime v3"})")}),
       "a kite\nNegative prompt: rain\nSteps: 30, Sampler: Euler a, CFG scale: 7, Seed: 9, "
       "Size: 896x1152, Model: anime v3"},
  };
  // Goes through the whole path from picture bytes to text, so the choice of reader is tested
  // along with the reader. EXPECT_EQ lets the remaining cases run after a mismatch, and the label
  // tells which one failed.
  for (const Case& c : cases) EXPECT_EQ(geninfo_from_bytes(c.picture), c.infotext) << c.label;
}

// A picture holding both an app's own text and its graph: the source holding more of the truth.
TEST(TwoSources, TextStandsUnlessPlaceholderAndGraphAddsWhatItLacks) {
  // Two passes: node 4 samples at 512x512, the decoded picture is scaled by 2 and encoded again,
  // and node 8 samples it with denoise 0.4, which makes the final size 1024x1024. The values are
  // chosen to show where a result came from. Seed 43 belongs to the second pass and must not
  // appear in the text. Both prompts link to node 2, so "Negative prompt: a fox" marks a negative
  // taken from the graph. The graph names no sampler, so a Sampler in the result can only come
  // from the app's text.
  const std::string graph = R"({
      "1": {"class_type": "CheckpointLoaderSimple", "inputs": {"ckpt_name": "EMS-77-EMS.safetensors"}},
      "2": {"class_type": "CLIPTextEncode", "inputs": {"text": "a fox", "clip": ["1", 1]}},
      "3": {"class_type": "EmptyLatentImage", "inputs": {"width": 512, "height": 512}},
      "4": {"class_type": "KSampler", "inputs": {"model": ["1", 0], "seed": 42, "steps": 20, "cfg": 7, "positive": ["2", 0], "negative": ["2", 0], "latent_image": ["3", 0]}},
      "5": {"class_type": "VAEDecode", "inputs": {"samples": ["4", 0]}},
      "6": {"class_type": "ImageScaleBy", "inputs": {"image": ["5", 0], "upscale_method": "lanczos", "scale_by": 2}},
      "7": {"class_type": "VAEEncode", "inputs": {"pixels": ["6", 0], "vae": ["1", 2]}},
      "8": {"class_type": "KSampler", "inputs": {"model": ["1", 0], "seed": 43, "steps": 10, "cfg": 7, "denoise": 0.4, "positive": ["2", 0], "negative": ["2", 0], "latent_image": ["7", 0]}},
      "9": {"class_type": "VAEDecode", "inputs": {"samples": ["8", 0]}},
      "10": {"class_type": "SaveImage", "inputs": {"images": ["9", 0]}}})";
  // Builds a PNG with the app's text under the given keyword and the graph under "prompt", then
  // reads it back. The three calls differ only in that text, so the differences between the
  // results come from the merge. The order of keys shows how it works: a corrected value stays in
  // its place, as when Size 1024x1024 becomes 512x512, while a value the text lacks is added
  // behind the existing ones, as CFG scale is in the second call and Seed, after the "-1" is
  // dropped, in the third.
  auto with_text = [&](std::string_view keyword, std::string_view text) {
    return geninfo_from_bytes(make_png({text_chunk(keyword, text), text_chunk("prompt", graph)}));
  };
  // A save node's placeholder gives way to the graph.
  EXPECT_EQ(with_text("parameters",
                      "unknown\nNegative prompt: unknown\nSteps: 20, Seed: 0, "
                      "Size: 512x512"),
            "a fox\nNegative prompt: a fox\nSteps: 20, CFG scale: 7, Seed: 42, Size: 512x512, "
            "Model: EMS-77-EMS, Hires upscale: 2, Hires steps: 10, Hires upscaler: lanczos, "
            "Denoising strength: 0.4");
  // The app's text stating only the final size: its prompt and model stand, the graph gives
  // the first-pass size and the hires pass.
  EXPECT_EQ(with_text("parameters",
                      "a fox, #tag\nSteps: 20, Sampler: Euler a, Seed: 42, "
                      "Size: 1024x1024, Model: fox_v2"),
            "a fox, #tag\nNegative prompt: a fox\nSteps: 20, Sampler: Euler a, Seed: 42, "
            "Size: 512x512, Model: fox_v2, Hires upscale: 2, Hires steps: 10, "
            "Hires upscaler: lanczos, Denoising strength: 0.4, CFG scale: 7");
  // An online generator's JSON with a random seed ("-1"): the graph's seed.
  EXPECT_EQ(with_text("generation_data", R"({"prompt": "a fox", "negativePrompt": "a fox",
      "steps": 20, "cfgScale": 7, "seed": "-1", "width": 512, "height": 512,
      "baseModel": {"modelFileName": "Fox XL"}, "ksamplerName": "euler"})"),
            "a fox\nNegative prompt: a fox\nSteps: 20, Sampler: euler, CFG scale: 7, "
            "Size: 512x512, Model: Fox XL, Seed: 42, Hires upscale: 2, Hires steps: 10, "
            "Hires upscaler: lanczos, Denoising strength: 0.4");
}

TEST(SwarmUi, ParametersJson) {
  // The weight is a string here and pairs with the LoRA at the same index, giving
  // <lora:detail:0.6>. The model name loses its folder but must keep the ".0" at its end, which is
  // part of the name and not a file extension. The input has no clip skip, image creativity or
  // refiner upscale, so those keys stay out of the text, and the date under sui_extra_data is not
  // carried over.
  std::string json = R"({"sui_image_params": {"prompt": "a bridge, fog", "negativeprompt": "people",
      "model": "OfficialStableDiffusion/sd_xl_base_1.0", "seed": 99, "steps": 28, "cfgscale": 6.5,
      "width": 1344, "height": 768, "sampler": "dpmpp_2m", "scheduler": "karras",
      "loras": ["detail"], "loraweights": ["0.6"], "swarm_version": "0.9.4"},
      "sui_extra_data": {"date": "2024-06-01"}})";
  // Reads a whole PNG instead of calling swarmui_infotext, so it also checks that JSON under
  // "parameters" reaches that reader by its sui_image_params member; the unknown JSON in the
  // routing test uses the same keyword and yields nothing. The sampler and scheduler are expected
  // as SwarmUI wrote them, not as the web UI's names.
  EXPECT_EQ(geninfo_from_bytes(make_png({text_chunk("parameters", json)})),
            "a bridge, fog, <lora:detail:0.6>\n"
            "Negative prompt: people\n"
            "Steps: 28, Sampler: dpmpp_2m, Schedule type: karras, CFG scale: 6.5, Seed: 99, "
            "Size: 1344x768, Model: sd_xl_base_1.0, Version: 0.9.4");
}

TEST(InvokeAiDream, QuotedPromptAndOptions) {
  // The prompt runs to its closing quote, not to the next one, so the inner quotes survive and the
  // "-s" before the closing quote stays text instead of being read as an option. Cutting out
  // "[dark]" must leave one blank between "word" and "-s". Letter case matters in the options: -s
  // 30 gives the steps and -S 5 the seed. The result follows the infotext's order of keys, not the
  // order of the options.
  EXPECT_EQ(dream_infotext(
                R"("a "quoted" word [dark] -s" -s 30 -S 5 -W 640 -H 480 -C 7.5 -A k_euler -f 0.6)"),
            "a \"quoted\" word -s\n"
            "Negative prompt: dark\n"
            "Steps: 30, Sampler: k_euler, CFG scale: 7.5, Seed: 5, Size: 640x480, "
            "Denoising strength: 0.6");
  // Without quotes there is no telling where the prompt ends, so the result is empty even though
  // "-s 30" could be read on its own.
  EXPECT_EQ(dream_infotext("no quotes -s 30"), "");
}

TEST(InvokeAiBrackets, NegativeSplitOut) {
  struct Case {
    const char* prompt;
    const char* positive;
    const char* negative;
  };
  // Several brackets are joined with ", " in the order they appear, and the blank before a bracket
  // goes with it: "a cat [blurry], sitting" becomes "a cat, sitting", with no blank before the
  // comma. For nested brackets only the outer pair is removed, so "[b]" stays inside the negative.
  // A bracket that is not closed is ordinary text and remains in the positive prompt, with nothing
  // lost.
  const Case cases[] = {
      {"a cat [blurry], sitting [dark, low]", "a cat, sitting", "blurry, dark, low"},
      {"nested [a [b] c]", "nested", "a [b] c"},
      {"unclosed [bracket", "unclosed [bracket", ""},
      {"plain", "plain", ""},
  };
  for (const Case& c : cases) {
    // Both halves are compared for each prompt, since text could be dropped from one without
    // turning up in the other. The prompt is printed on a mismatch because these cases carry no
    // label.
    auto [positive, negative] = split_bracketed_negative(c.prompt);
    EXPECT_EQ(positive, c.positive) << c.prompt;
    EXPECT_EQ(negative, c.negative) << c.prompt;
  }
}

}  // namespace
}  // namespace tlv::server::meta
