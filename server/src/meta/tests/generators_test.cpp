// The generators' own forms turned into infotext: ComfyUI graphs of several shapes, SwarmUI,
// InvokeAI's Dream line; each case gives the whole text expected.
#include <gtest/gtest.h>

#include "fixtures.h"
#include "generators.h"
#include "meta/geninfo.h"

namespace tlv::server::meta {
namespace {

using namespace testing;

struct GraphCase {
  const char* name;
  const char* graph;
  const char* infotext;
};

class ComfyGraphTest : public ::testing::TestWithParam<GraphCase> {};

TEST_P(ComfyGraphTest, Walk) { EXPECT_EQ(comfyui_infotext(GetParam().graph), GetParam().infotext); }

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
        // Links that loop back must end the walk, not hang it.
        GraphCase{"LinkCycle", R"({
          "1": {"class_type": "Loop", "inputs": {"model": ["2", 0], "conditioning": ["2", 0]}},
          "2": {"class_type": "Loop", "inputs": {"model": ["1", 0], "conditioning": ["1", 0], "samples": ["3", 0]}},
          "3": {"class_type": "KSampler", "inputs": {"model": ["1", 0], "seed": ["3", 0], "steps": 5, "positive": ["1", 0], "latent_image": ["2", 0]}}})",
                  "Steps: 5"},
        GraphCase{"NoSampler", R"({"1": {"class_type": "LoadImage", "inputs": {"image": "x.png"}}})",
                  ""},
        GraphCase{"NotAGraph", "[1, 2, 3]", ""},
        GraphCase{"BrokenJson", "{\"1\": {", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ComfyUI's animated WebP keeps the graph in EXIF's Model field after "prompt:".
TEST(ComfyWebp, GraphInExifModel) {
  std::string graph = R"({"1": {"class_type": "KSampler", "inputs": {"seed": 1, "steps": 4,
      "positive": ["2", 0], "latent_image": ["3", 0]}},
      "2": {"class_type": "CLIPTextEncode", "inputs": {"text": "waves"}}})";
  std::string webp = make_webp({vp8x_chunk(64, 64), riff_chunk("EXIF", make_exif("", "prompt:" + graph))});
  // The graph gives no size: the header's stands in.
  EXPECT_EQ(geninfo_from_bytes(webp), "waves\nSteps: 4, Seed: 1, Size: 64x64");
}

TEST(SwarmUi, ParametersJson) {
  std::string json = R"({"sui_image_params": {"prompt": "a bridge, fog", "negativeprompt": "people",
      "model": "OfficialStableDiffusion/sd_xl_base_1.0", "seed": 99, "steps": 28, "cfgscale": 6.5,
      "width": 1344, "height": 768, "sampler": "dpmpp_2m", "scheduler": "karras",
      "loras": ["detail"], "loraweights": ["0.6"], "swarm_version": "0.9.4"},
      "sui_extra_data": {"date": "2024-06-01"}})";
  EXPECT_EQ(geninfo_from_bytes(make_png({text_chunk("parameters", json)})),
            "a bridge, fog, <lora:detail:0.6>\n"
            "Negative prompt: people\n"
            "Steps: 28, Sampler: dpmpp_2m, Schedule type: karras, CFG scale: 6.5, Seed: 99, "
            "Size: 1344x768, Model: sd_xl_base_1.0, Version: 0.9.4");
}

TEST(InvokeAiDream, QuotedPromptAndOptions) {
  EXPECT_EQ(dream_infotext(R"("a "quoted" word [dark] -s" -s 30 -S 5 -W 640 -H 480 -C 7.5 -A k_euler -f 0.6)"),
            "a \"quoted\" word -s\n"
            "Negative prompt: dark\n"
            "Steps: 30, Sampler: k_euler, CFG scale: 7.5, Seed: 5, Size: 640x480, "
            "Denoising strength: 0.6");
  EXPECT_EQ(dream_infotext("no quotes -s 30"), "");
}

TEST(InvokeAiBrackets, NegativeSplitOut) {
  struct Case {
    const char* prompt;
    const char* positive;
    const char* negative;
  };
  const Case cases[] = {
      {"a cat [blurry], sitting [dark, low]", "a cat, sitting", "blurry, dark, low"},
      {"nested [a [b] c]", "nested", "a [b] c"},
      {"unclosed [bracket", "unclosed [bracket", ""},
      {"plain", "plain", ""},
  };
  for (const Case& c : cases) {
    auto [positive, negative] = split_bracketed_negative(c.prompt);
    EXPECT_EQ(positive, c.positive) << c.prompt;
    EXPECT_EQ(negative, c.negative) << c.prompt;
  }
}

}  // namespace
}  // namespace tlv::server::meta
