#include "graphics_mode.h"

#include <stdlib.h>

#include <system_error>

namespace tlv::host {

bool software_only_graphics(const std::filesystem::path& dri) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dri, ec)) {
    if (entry.path().filename().string().starts_with("renderD")) return false;
  }
  return true;
}

void choose_drawing_for_this_machine() {
  // The engine's own switch, inherited by the web process it starts.
  constexpr const char* kCpuDrawing = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
  if (getenv(kCpuDrawing) == nullptr && software_only_graphics()) setenv(kCpuDrawing, "1", 0);
}

}  // namespace tlv::host
