// The web UI's names of samplers and schedule types, for the names other generators write
// ("euler_ancestral", "k_euler_ancestral", "Euler Ancestral Karras", "dpmpp_2m_k"). The index
// uses them for its Sampler tags (index/tags.cpp); the infotext keeps what the picture says.
#pragma once

#include <string>
#include <string_view>

namespace tlv::server::meta {

struct SamplerName {
  std::string sampler;   // "Euler a"; the name as given when the table does not know it
  std::string schedule;  // "Karras"; "" when the name states none
};

//! The web UI's sampler name and schedule type of a sampler name and an optional schedule
//! ("euler_ancestral" + "karras" -> "Euler a", "Karras"; "DPM++ 2M Karras" -> "DPM++ 2M",
//! "Karras").
SamplerName webui_sampler_name(std::string_view sampler, std::string_view schedule = {});

}  // namespace tlv::server::meta
