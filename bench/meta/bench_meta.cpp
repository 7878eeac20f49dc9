// Benchmark of the generation-information readers on the files pillow_ref.py makes: the time
// read_geninfo takes per PNG (tEXt) and per WebP (EXIF UserComment). run.sh compares the
// figures with Pillow's Image.open(p).info on the same files.
// And the ComfyUI graph reader on a graph of 300 nodes, against parsing the same JSON alone.
//   tlv_bench_meta DIR   prints "png <us per file>", "webp <us per file>" and
//                        "comfyui <us per graph> <us per JSON parse of it>"
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "meta/generators.h"
#include "meta/geninfo.h"

namespace {

namespace fs = std::filesystem;

// Repetitions of the whole set; the best one counts, as in the Python reference.
constexpr int kRounds = 5;

double microseconds_per_file(const std::vector<fs::path>& paths) {
  double best = 1e300;
  for (int round = 0; round < kRounds; ++round) {
    auto start = std::chrono::steady_clock::now();
    for (const fs::path& path : paths) {
      if (tlv::server::meta::read_geninfo(path).empty()) {
        std::fprintf(stderr, "no generation information read from %s\n", path.c_str());
        std::exit(1);
      }
    }
    std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best / static_cast<double>(paths.size());
}

// A graph of `nodes` nodes as a large real workflow has them: a chain of LoRA loaders, text
// nodes joined and switched, a first pass, a pixel-space hires pass and a model upscale before
// the save, and preview branches, each with its own sampler, making up the rest.
std::string comfy_graph(int nodes) {
  nlohmann::json g;
  int id = 0;
  auto add = [&](std::string type, nlohmann::json inputs) {
    std::string key = std::to_string(++id);
    g[key] = {{"class_type", type}, {"inputs", std::move(inputs)}, {"_meta", {{"title", type}}}};
    return nlohmann::json::array({key, 0});
  };
  nlohmann::json model = add("CheckpointLoaderSimple", {{"ckpt_name", "sdxl/base_v1.safetensors"}});
  nlohmann::json clip = add("CLIPSetLastLayer", {{"clip", model}, {"stop_at_clip_layer", -2}});
  for (int i = 0; i < 30; ++i) {
    nlohmann::json lora =
        add("LoraLoader", {{"model", model},
                           {"clip", clip},
                           {"lora_name", "style_" + std::to_string(i) + ".safetensors"},
                           {"strength_model", 0.5},
                           {"strength_clip", 1.0}});
    model = lora;
    clip = nlohmann::json::array({lora[0], 1});
  }
  nlohmann::json text =
      add("Text Multiline", {{"text", "masterpiece, best quality, a lighthouse"}});
  for (int i = 0; i < 10; ++i) {
    nlohmann::json part = add("Text Multiline", {{"text", "detail " + std::to_string(i)}});
    text = add("StringConcatenate", {{"string_a", text}, {"string_b", part}, {"delimiter", ", "}});
  }
  nlohmann::json seed = add("PrimitiveInt", {{"value", 123456789}});
  nlohmann::json pos = add("CLIPTextEncode", {{"text", text}, {"clip", clip}});
  nlohmann::json neg = add("CLIPTextEncode", {{"text", "blurry, lowres"}, {"clip", clip}});
  nlohmann::json latent =
      add("EmptyLatentImage", {{"width", 1024}, {"height", 1024}, {"batch_size", 1}});
  auto sampler = [&](nlohmann::json from, double denoise) {
    return add("KSampler", {{"model", model},
                            {"seed", seed},
                            {"steps", 28},
                            {"cfg", 6.5},
                            {"sampler_name", "dpmpp_2m"},
                            {"scheduler", "karras"},
                            {"denoise", denoise},
                            {"positive", pos},
                            {"negative", neg},
                            {"latent_image", from}});
  };
  nlohmann::json first = sampler(latent, 1.0);
  nlohmann::json pixels = add("VAEDecode", {{"samples", first}, {"vae", model}});
  nlohmann::json upscaler = add("UpscaleModelLoader", {{"model_name", "4x-UltraSharp.pth"}});
  pixels = add("ImageUpscaleWithModel", {{"upscale_model", upscaler}, {"image", pixels}});
  pixels = add("ImageScale", {{"image", pixels},
                              {"width", 1536},
                              {"height", 1536},
                              {"upscale_method", "lanczos"},
                              {"crop", "disabled"}});
  nlohmann::json hires = sampler(add("VAEEncode", {{"pixels", pixels}, {"vae", model}}), 0.35);
  pixels = add("VAEDecode", {{"samples", hires}, {"vae", model}});
  pixels = add("ImageUpscaleWithModel", {{"upscale_model", upscaler}, {"image", pixels}});
  add("SaveImage", {{"filename_prefix", "ComfyUI"}, {"images", pixels}});
  while (id + 3 <= nodes) {
    nlohmann::json branch = sampler(latent, 1.0);
    add("PreviewImage", {{"images", add("VAEDecode", {{"samples", branch}, {"vae", model}})}});
  }
  while (id < nodes) add("Note", {{"text", "a note"}});
  return g.dump();
}

// Reads of one graph per timed round: enough that a round takes well over the timer's resolution.
constexpr int kGraphReads = 2000;

template <typename F>
double microseconds_per_call(F&& call) {
  double best = 1e300;
  for (int round = 0; round < kRounds; ++round) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kGraphReads; ++i) call();
    std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best / kGraphReads;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tlv_bench_meta DIR\n");
    return 2;
  }
  std::vector<fs::path> png, webp;
  for (const auto& entry : fs::directory_iterator(argv[1])) {
    if (entry.path().extension() == ".png") png.push_back(entry.path());
    if (entry.path().extension() == ".webp") webp.push_back(entry.path());
  }
  if (png.empty() || webp.empty()) {
    std::fprintf(stderr, "no .png and .webp files in %s\n", argv[1]);
    return 1;
  }
  std::sort(png.begin(), png.end());
  std::sort(webp.begin(), webp.end());
  std::printf("png %.2f\n", microseconds_per_file(png));
  std::printf("webp %.2f\n", microseconds_per_file(webp));

  const std::string graph = comfy_graph(300);
  if (tlv::server::meta::comfyui_infotext(graph, 1536, 1536).find("Hires upscale: 1.5") ==
      std::string::npos) {
    std::fprintf(stderr, "the 300-node graph was not read as expected\n");
    return 1;
  }
  double read = microseconds_per_call([&] {
    volatile std::size_t n = tlv::server::meta::comfyui_infotext(graph, 1536, 1536).size();
    (void)n;
  });
  double parse = microseconds_per_call([&] {
    volatile bool ok = nlohmann::json::parse(graph).is_object();
    (void)ok;
  });
  std::printf("comfyui %.2f %.2f\n", read, parse);
  return 0;
}
