// InvokeAI's three metadata forms to infotext: `invokeai_metadata` (version 3 and later),
// `sd-metadata` (version 2) and the legacy `Dream` command line.
#include <sstream>

#include "generators.h"
#include "infotext.h"

namespace tlv::server::meta {
namespace {

using nlohmann::json;

//! A model given as an object ({"model_name": ...} in 3.x, {"name": ...} later) or a text.
std::string model_name(const json& model) {
  if (model.is_string()) return model.get<std::string>();
  // A missing or non-scalar "model_name" reads as "", which makes "name" the fallback. With
  // neither present the result is "", and Infotext::add then leaves the parameter out.
  std::string name = scalar_text(member(model, "model_name"));
  return name.empty() ? scalar_text(member(model, "name")) : name;
}

}  // namespace

// Moves the text of each outermost [...] group into the second string and keeps the rest, tidied,
// as the first: "a [x [y]], b" gives "a, b" and "x [y]". A ']' with no open bracket stays in the
// prompt as ordinary text.
std::pair<std::string, std::string> split_bracketed_negative(std::string_view prompt) {
  std::string positive, negative, group;
  int depth = 0;
  for (char c : prompt) {
    if (c == '[') {
      // Only the outermost '[' is dropped; deeper ones fall through and are kept in the group, as
      // are their closing brackets.
      if (depth++ == 0) continue;
    } else if (c == ']' && depth > 0) {
      if (--depth == 0) {
        // The separator needs text on both sides, so an empty "[]" adds no stray comma to the
        // negative prompt.
        negative += (negative.empty() || group.empty() ? "" : ", ") + group;
        group.clear();
        continue;
      }
    }
    (depth > 0 ? group : positive) += c;
  }
  // An unclosed bracket was no negative prompt.
  if (depth > 0) positive += "[" + group;
  // Close the gaps the groups left: "a [x], b" -> "a, b".
  std::string tidy;
  for (char c : positive) {
    if (c == ' ' && (tidy.empty() || tidy.back() == ' ')) continue;
    if (c == ',' && !tidy.empty() && tidy.back() == ' ') tidy.pop_back();
    tidy += c;
  }
  // A group at the end leaves its separator behind: "a, [x]" has become "a, " here and is cut to
  // "a". If only spaces and commas remain, the prompt becomes empty.
  std::size_t end = tidy.find_last_not_of(" ,");
  tidy.resize(end == std::string::npos ? 0 : end + 1);
  return {tidy, negative};
}

std::string invokeai_infotext(std::string_view metadata) {
  json m;
  if (!parse_json(metadata, m) || !m.is_object()) return {};
  Infotext info;
  // This form has a field of its own for the negative prompt, so brackets in the positive one are
  // kept as they are.
  info.positive = scalar_text(member(m, "positive_prompt"));
  info.negative = scalar_text(member(m, "negative_prompt"));
  if (const json& loras = member(m, "loras"); loras.is_array()) {
    // An entry holds its model under "lora" or, failing that, under "model".
    for (const json& lora : loras) {
      const json& model =
          member(lora, "lora").is_null() ? member(lora, "model") : member(lora, "lora");
      info.add_lora(model_name(model), member(lora, "weight"));
    }
  }
  info.add("Steps", member(m, "steps"));
  info.add("Sampler", member(m, "scheduler"));
  info.add("CFG scale", member(m, "cfg_scale"));
  info.add("Seed", member(m, "seed"));
  info.add_size(scalar_text(member(m, "width")), scalar_text(member(m, "height")));
  info.add("Model hash", member(member(m, "model"), "hash"));
  info.add("Model", model_name(member(m, "model")));
  info.add("VAE", model_name(member(m, "vae")));
  info.add("Denoising strength", member(m, "strength"));
  return info.str();
}

std::string invokeai_v2_infotext(std::string_view sd_metadata) {
  json m;
  if (!parse_json(sd_metadata, m) || !m.is_object()) return {};
  const json& image = member(m, "image");
  if (!image.is_object()) return {};
  std::string prompt;
  // The prompt is either one string or an array of objects, whose non-empty "prompt" texts are
  // joined: "a" and "b" give "a, b".
  if (const json& p = member(image, "prompt"); p.is_string()) {
    prompt = p.get<std::string>();
  } else if (p.is_array()) {
    for (const json& part : p) {
      std::string text = scalar_text(member(part, "prompt"));
      if (!text.empty()) prompt += (prompt.empty() ? "" : ", ") + text;
    }
  }
  Infotext info;
  // Splitting comes after joining, so a bracket group may span several parts of the array.
  std::tie(info.positive, info.negative) = split_bracketed_negative(prompt);
  info.add("Steps", member(image, "steps"));
  info.add("Sampler", member(image, "sampler"));
  info.add("CFG scale", member(image, "cfg_scale"));
  info.add("Seed", member(image, "seed"));
  info.add_size(scalar_text(member(image, "width")), scalar_text(member(image, "height")));
  // The model is named at the top level, beside "image" and not inside it.
  info.add("Model", member(m, "model_weights"));
  return info.str();
}

// Reads a quoted prompt followed by flags: "a [b]" -s 50 -W 512 -H 512 gives prompt "a", negative
// prompt "b", 50 steps and size 512x512. Text that doesn't open with a quote gives "".
std::string dream_infotext(std::string_view dream) {
  std::size_t begin = dream.find_first_not_of(" \t");
  if (begin == std::string_view::npos || dream[begin] != '"') return {};
  // The prompt may hold quotes itself: it ends at the last quote before the options.
  std::size_t options = dream.find("\" -", begin + 1);
  std::size_t close = options != std::string_view::npos ? options : dream.rfind('"');
  // With a lone opening quote, rfind finds that same quote. Returning here also keeps the length
  // below from wrapping around.
  if (close <= begin) return {};
  Infotext info;
  std::tie(info.positive, info.negative) =
      split_bracketed_negative(dream.substr(begin + 1, close - begin - 1));

  std::istringstream words{std::string(dream.substr(close + 1))};
  std::string flag, steps, seed, width, height, cfg, sampler, strength;
  while (words >> flag) {
    std::string* target = flag == "-s"   ? &steps
                          : flag == "-S" ? &seed
                          : flag == "-W" ? &width
                          : flag == "-H" ? &height
                          : flag == "-C" ? &cfg
                          : flag == "-A" ? &sampler
                          : flag == "-f" ? &strength
                                         : nullptr;
    // A known flag takes the next word as its value, and a repeated flag overwrites the earlier
    // one. Unknown words are passed over one at a time.
    if (target != nullptr && words >> *target) continue;
  }
  info.add("Steps", steps);
  info.add("Sampler", sampler);
  info.add("CFG scale", cfg);
  info.add("Seed", seed);
  info.add_size(width, height);
  info.add("Denoising strength", strength);
  return info.str();
}

}  // namespace tlv::server::meta
