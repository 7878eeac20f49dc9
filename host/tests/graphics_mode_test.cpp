// Which machines get CPU drawing: only those whose DRM folder offers no render node.
#include "graphics_mode.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

namespace tlv::host {
namespace {

namespace fs = std::filesystem;

TEST(GraphicsMode, CpuDrawingOnlyWithoutARenderNode) {
  char dir_template[] = "/tmp/tlv-dri-XXXXXX";
  const fs::path dri = mkdtemp(dir_template);
  EXPECT_TRUE(software_only_graphics(dri / "missing"));  // no DRM at all (a container, a VM)
  EXPECT_TRUE(software_only_graphics(dri));
  std::ofstream(dri / "card0");  // a display controller alone renders nothing
  EXPECT_TRUE(software_only_graphics(dri));
  std::ofstream(dri / "renderD128");
  EXPECT_FALSE(software_only_graphics(dri));
  fs::remove_all(dri);
}

}  // namespace
}  // namespace tlv::host
