// Fuzzes the readers of the generators' forms on text: the first byte picks the reader, the
// rest is its input (JSON for most, the Dream command line for one).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "generators.h"
#include "infotext.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tlv::server::meta;
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 7) {
    case 0: comfyui_infotext(text); break;
    case 1: novelai_infotext(text.substr(0, text.size() / 2), text.substr(text.size() / 2), "m"); break;
    case 2: invokeai_infotext(text); break;
    case 3: invokeai_v2_infotext(text); break;
    case 4: dream_infotext(text); break;
    case 5:
    case 6: {
      nlohmann::json json;
      if (parse_json(text, json)) data[0] % 7 == 5 ? fooocus_infotext(json) : swarmui_infotext(json);
      break;
    }
  }
  return 0;
}
