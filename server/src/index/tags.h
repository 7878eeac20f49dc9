// Turns a picture's generation text (the web UI's infotext form) into the tags the index
// keeps for it. Called by the scanner for every picture it reads; pure, so tested directly.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tlv::server::index {

struct DerivedTag {
  std::string
      type;  // "Model", "Sampler", "size", "lora", "lyco", "pos", "Postprocess upscaler", ...
  std::string name;
  bool operator==(const DerivedTag&) const = default;
  auto operator<=>(const DerivedTag&) const = default;
};

//! The parameters line ("Steps: 20, Sampler: Euler a, ...") as key -> value; quoted values
//! ("Lora hashes: \"a: 1, b: 2\"") come back without their quotes.
std::map<std::string, std::string, std::less<>> parse_parameters(std::string_view line);

//! Every tag of one picture, each once, in a stable order. Text that is not infotext gives the
//! tags it can (an unknown layout gives none); never throws on malformed input.
std::vector<DerivedTag> derive_tags(std::string_view infotext);

}  // namespace tlv::server::index
