// The window icon, a 32 by 32 RGBA PNG compiled into the executable (host/assets/icon-32.png,
// embedded by host/CMakeLists.txt).
#pragma once

#include <span>

namespace tlv::host {

std::span<const unsigned char> app_icon_png();

}  // namespace tlv::host
