// Fooocus's JSON `parameters` (metadata scheme "fooocus") to infotext, and that of its forks
// (RuinedFooocus writes "Prompt", "Negative", "cfg", "sampler_name", "base_model_name").
#include <cstdio>

#include "generators.h"
#include "infotext.h"

namespace tlv::server::meta {

namespace {

//! The first of the names a fork gives the same setting.
const nlohmann::json& either(const nlohmann::json& p,
                             std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    const nlohmann::json& value = member(p, key);
    if (!value.is_null()) return value;
  }
  return member(p, "");
}

}  // namespace

bool is_fooocus_json(const nlohmann::json& p) {
  // One sign is enough. Comparing a missing member with the string gives false, and contains() is
  // false on anything but an object, so any JSON value may be passed. The second test recognises
  // data without a scheme name by two keys found together. infotext_from_json also skips this
  // check when its fooocus hint is set.
  return member(p, "metadata_scheme") == "fooocus" ||
         (p.contains("base_model") && p.contains("guidance_scale")) ||
         scalar_text(member(p, "software")).find("Fooocus") != std::string::npos;
}

std::string fooocus_infotext(const nlohmann::json& p) {
  if (!p.is_object()) return {};
  Infotext info;
  info.positive = scalar_text(either(p, {"prompt", "Prompt"}));
  info.negative = scalar_text(either(p, {"negative_prompt", "Negative"}));
  // LoRAs are [name, weight] or [name, weight, hash] pairs.
  if (const nlohmann::json& loras = member(p, "loras"); loras.is_array()) {
    for (const nlohmann::json& lora : loras) {
      // A malformed entry is dropped alone; the LoRAs after it are still read.
      if (!lora.is_array() || lora.empty() || !lora[0].is_string()) continue;
      nlohmann::json weight;
      // The first number in the entry is the weight, so ["a.safetensors", 0.5, "hash"] gives
      // <lora:a:0.5>. With no number the weight stays null, which add_lora writes as 1.
      for (const nlohmann::json& field : lora) {
        if (field.is_number()) {
          weight = field;
          break;
        }
      }
      info.add_lora(lora[0].get<std::string>(), weight);
    }
  }
  // The order of these calls is the order in the output line. Steps comes first because
  // parse_infotext finds that line by its "Steps: " start.
  info.add("Steps", member(p, "steps"));
  info.add("Sampler", either(p, {"sampler", "sampler_name"}));
  info.add("Schedule type", member(p, "scheduler"));
  info.add("CFG scale", either(p, {"guidance_scale", "cfg"}));
  info.add("Seed", member(p, "seed"));
  // Written by Python as "(width, height)".
  int width = 0, height = 0;
  std::string resolution = scalar_text(member(p, "resolution"));
  // "(1152, 896)" converts both numbers and gives Size 1152x896. Any other form, or a side of zero
  // or less, falls back to separate width and height members.
  if (std::sscanf(resolution.c_str(), " (%d , %d )", &width, &height) == 2 && width > 0 &&
      height > 0) {
    info.add("Size", std::to_string(width) + "x" + std::to_string(height));
  } else {
    info.add_size(scalar_text(member(p, "width")), scalar_text(member(p, "height")));
  }
  info.add("Model hash", member(p, "base_model_hash"));
  info.add("Model", either(p, {"base_model", "base_model_name"}));
  // A clip skip of 1 or less, or one that is not a number, writes no entry.
  if (const nlohmann::json& skip = member(p, "clip_skip");
      skip.is_number() && skip.get<double>() > 1) {
    info.add("Clip skip", skip);
  }
  info.add("Performance", member(p, "performance"));
  info.add("Styles", member(p, "styles"));
  info.add("Version", member(p, "version"));
  return info.str();
}

}  // namespace tlv::server::meta
