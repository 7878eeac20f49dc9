// Fooocus's JSON `parameters` (metadata scheme "fooocus") to infotext.
#include <cstdio>

#include "generators.h"
#include "infotext.h"

namespace tlv::server::meta {

std::string fooocus_infotext(const nlohmann::json& p) {
  if (!p.is_object()) return {};
  Infotext info;
  info.positive = scalar_text(member(p, "prompt"));
  info.negative = scalar_text(member(p, "negative_prompt"));
  // LoRAs are [name, weight] or [name, weight, hash] pairs.
  if (const nlohmann::json& loras = member(p, "loras"); loras.is_array()) {
    for (const nlohmann::json& lora : loras) {
      if (!lora.is_array() || lora.empty() || !lora[0].is_string()) continue;
      nlohmann::json weight;
      for (const nlohmann::json& field : lora) {
        if (field.is_number()) {
          weight = field;
          break;
        }
      }
      info.add_lora(lora[0].get<std::string>(), weight);
    }
  }
  info.add("Steps", member(p, "steps"));
  info.add("Sampler", member(p, "sampler"));
  info.add("Schedule type", member(p, "scheduler"));
  info.add("CFG scale", member(p, "guidance_scale"));
  info.add("Seed", member(p, "seed"));
  // Written by Python as "(width, height)".
  int width = 0, height = 0;
  std::string resolution = scalar_text(member(p, "resolution"));
  if (std::sscanf(resolution.c_str(), " (%d , %d )", &width, &height) == 2 && width > 0 &&
      height > 0) {
    info.add("Size", std::to_string(width) + "x" + std::to_string(height));
  }
  info.add("Model hash", member(p, "base_model_hash"));
  info.add("Model", member(p, "base_model"));
  info.add("Performance", member(p, "performance"));
  info.add("Styles", member(p, "styles"));
  info.add("Version", member(p, "version"));
  return info.str();
}

}  // namespace tlv::server::meta
