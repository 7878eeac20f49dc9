// The sampler and schedule name tables (see sampler_names.h). A name is reduced to a key
// (lower case, "_" for blanks and dashes, "pp" for "++", without a "k_" or "sample_" prefix),
// a schedule word at its end is split off, and the key is looked up.
#include "sampler_names.h"

#include <cctype>
#include <utility>

namespace tlv::server::meta {
namespace {

constexpr std::pair<std::string_view, std::string_view> kSamplers[] = {
    {"euler", "Euler"},
    {"euler_a", "Euler a"},
    {"euler_ancestral", "Euler a"},
    {"heun", "Heun"},
    {"dpm2", "DPM2"},
    {"dpm_2", "DPM2"},
    {"kdpm_2", "DPM2"},
    {"dpm2_a", "DPM2 a"},
    {"dpm_2_a", "DPM2 a"},
    {"dpm_2_ancestral", "DPM2 a"},
    {"kdpm_2_a", "DPM2 a"},
    {"lms", "LMS"},
    {"dpm_fast", "DPM fast"},
    {"dpm_adaptive", "DPM adaptive"},
    {"dpmpp_2s_a", "DPM++ 2S a"},
    {"dpmpp_2s_ancestral", "DPM++ 2S a"},
    {"dpmpp_sde", "DPM++ SDE"},
    {"dpmpp_sde_gpu", "DPM++ SDE"},
    {"dpmpp_2m", "DPM++ 2M"},
    {"dpmpp_2m_sde", "DPM++ 2M SDE"},
    {"dpmpp_2m_sde_gpu", "DPM++ 2M SDE"},
    {"dpmpp_2m_sde_heun", "DPM++ 2M SDE Heun"},
    {"dpmpp_2m_sde_heun_gpu", "DPM++ 2M SDE Heun"},
    {"dpmpp_3m_sde", "DPM++ 3M SDE"},
    {"dpmpp_3m_sde_gpu", "DPM++ 3M SDE"},
    {"ddim", "DDIM"},
    {"ddpm", "DDPM"},
    {"plms", "PLMS"},
    {"pndm", "PLMS"},
    {"uni_pc", "UniPC"},
    {"unipc", "UniPC"},
    {"uni_pc_bh2", "UniPC"},
    {"lcm", "LCM"},
    {"restart", "Restart"},
    {"deis", "DEIS"},
};

// Schedule words as a name's suffix or as a scheduler of its own; "_k" is InvokeAI's Karras.
constexpr std::pair<std::string_view, std::string_view> kSchedules[] = {
    {"karras", "Karras"},
    {"k", "Karras"},
    {"exponential", "Exponential"},
    {"polyexponential", "Polyexponential"},
    {"sgm_uniform", "SGM Uniform"},
    {"simple", "Simple"},
    {"normal", "Normal"},
    {"ddim_uniform", "DDIM Uniform"},
    {"beta", "Beta"},
    {"align_your_steps", "Align Your Steps"},
    {"automatic", "Automatic"},
};

std::string key_of(std::string_view name) {
  std::string key;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c == '+' && i + 1 < name.size() && name[i + 1] == '+') {
      key += "pp";
      ++i;
    } else if (c == ' ' || c == '-') {
      if (!key.empty() && key.back() != '_') key += '_';
    } else {
      key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  while (!key.empty() && key.back() == '_') key.pop_back();
  std::string_view view = key;
  for (std::string_view prefix : {"k_", "sample_"}) {
    if (view.starts_with(prefix)) view.remove_prefix(prefix.size());
  }
  return std::string(view);
}

std::string_view lookup(std::string_view key, const auto& table) {
  for (const auto& [k, name] : table) {
    if (k == key) return name;
  }
  return {};
}

}  // namespace

SamplerName webui_sampler_name(std::string_view sampler, std::string_view schedule) {
  SamplerName out;
  std::string key = key_of(sampler);
  std::string_view found = lookup(key, kSamplers);
  if (found.empty()) {
    // A schedule word at the end: "dpm++ 2m karras", "euler ancestral karras", "dpmpp_2m_k".
    for (const auto& [word, name] : kSchedules) {
      std::size_t cut = key.size() - word.size();
      if (key.size() <= word.size() + 1 || !key.ends_with(word) || key[cut - 1] != '_') continue;
      std::string_view base = lookup(std::string_view(key).substr(0, cut - 1), kSamplers);
      if (base.empty()) continue;
      found = base;
      out.schedule = name;
      break;
    }
  }
  out.sampler = found.empty() ? std::string(sampler) : std::string(found);
  if (!schedule.empty()) {
    std::string_view name = lookup(key_of(schedule), kSchedules);
    out.schedule = name.empty() ? std::string(schedule) : std::string(name);
  }
  return out;
}

}  // namespace tlv::server::meta
