// How the web view draws. Where the machine has no GPU render node (a virtual machine, a remote
// or virtual display), its OpenGL is a software rasteriser, and the engine drawing through it is
// slower than its own CPU drawing (under a virtual display, a big folder's first screen took about
// twice as long). A machine with a render node keeps the engine's GPU drawing.
#pragma once

#include <filesystem>

namespace tlv::host {

//! True when `dri` (the DRM device folder) holds no render node (renderD*), so no GPU can draw.
bool software_only_graphics(const std::filesystem::path& dri = "/dev/dri");

//! Asks the engine for CPU drawing when software_only_graphics(), unless the user's environment
//! already says how it should draw. Called before the first web view exists.
void choose_drawing_for_this_machine();

}  // namespace tlv::host
