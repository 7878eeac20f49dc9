// Fuzzes the readers of the generators' forms on text: the first byte picks the reader, the
// rest is its input (JSON for most, the Dream command line, an infotext or a sampler name for
// others). The ComfyUI graph walk and the JSON router get a picture size from the second byte.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "generator_json.h"
#include "generators.h"
#include "infotext.h"
#include "sampler_names.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tlv::server::meta;
  if (size < 2) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 2, size - 2);
  int side = data[1] * 8;
  switch (data[0] % 12) {
    case 0:
      comfyui_infotext(text, side, side);
      break;
    case 1:
      novelai_infotext(text.substr(0, text.size() / 2), text.substr(text.size() / 2), "m");
      break;
    case 2:
      invokeai_infotext(text);
      break;
    case 3:
      invokeai_v2_infotext(text);
      break;
    case 4:
      dream_infotext(text);
      break;
    case 5:
    case 6: {
      nlohmann::json json;
      if (parse_json(text, json))
        data[0] % 12 == 5 ? fooocus_infotext(json) : swarmui_infotext(json);
      break;
    }
    case 7:
      infotext_from_text(text, PictureHints{data[1] % 2 == 1, side, side});
      break;
    case 8:
      combine_sources(std::string(text.substr(0, text.size() / 2)),
                      std::string(text.substr(text.size() / 2)));
      break;
    case 9:
      parse_infotext(text).str();
      break;
    case 10:
      webui_sampler_name(text.substr(0, text.size() / 2), text.substr(text.size() / 2));
      break;
    case 11: {
      nlohmann::json json;
      if (parse_json(text, json)) {
        data[1] % 2 ? hf_space_infotext(json) : online_generator_infotext(json);
      }
      break;
    }
  }
  return 0;
}
