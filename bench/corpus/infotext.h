// Realistic generation parameters in the web UI's infotext form, drawn from fixed vocabularies
// with a seeded generator so that a corpus is the same on every machine.
#pragma once

#include <cstdint>
#include <random>
#include <string>

namespace tlv::bench {

struct Infotext {
  std::string text;  // prompt lines, "Negative prompt: ..." and the parameters line
  int width;
  int height;
};

//! One picture's parameters; `width`/`height` go into the "Size:" entry.
Infotext make_infotext(std::mt19937_64& rng, int width, int height);

}  // namespace tlv::bench
