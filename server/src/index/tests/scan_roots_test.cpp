// The covered-folder rule: which folders the index walks and which paths count as inside.
#include "index/scan_roots.h"

#include <gtest/gtest.h>

namespace tlv::server::index {
namespace {

// Equality of the whole vector pins the order too: the roots come back sorted, not in the order of
// the settings or of the extra folders.
TEST(ScanRoots, ResolvesDedupesAndDropsNested) {
  nlohmann::json settings = {{"outdir_txt2img_samples", "outputs/txt2img"},
                             {"outdir_img2img_samples", "/abs/img2img"},
                             {"outdir_save", ""},
                             {"outdir_grids", "outputs/txt2img/grids"},
                             {"unrelated", "/elsewhere"}};
  // The relative outdir resolves against "/sd"; "/extra/" and "/extra" count as one folder, the
  // two nested paths vanish under their parents, and the empty value and the unrelated key add
  // nothing.
  auto roots = scan_roots(settings, "/sd", {"/extra/", "/abs/img2img/sub", "/extra"});
  EXPECT_EQ(roots, (std::vector<std::string>{"/abs/img2img", "/extra", "/sd/outputs/txt2img"}));
}

TEST(IsInside, NeedsASeparatorAfterTheFolder) {
  EXPECT_TRUE(is_inside("/data/out/a.png", "/data/out"));
  EXPECT_TRUE(is_inside("/data/out/x/y.png", "/data/out"));
  // A bare prefix comparison would accept this path, since "/data/outX" begins with "/data/out".
  EXPECT_FALSE(is_inside("/data/outX/a.png", "/data/out"));
  EXPECT_FALSE(is_inside("/data/out", "/data/out"));
  // The root already ends in its separator, so demanding another one after it would reject every
  // path.
  EXPECT_TRUE(is_inside("/a.png", "/"));
  EXPECT_EQ(normal_path("/data/./out/../out/"), "/data/out");
}

}  // namespace
}  // namespace tlv::server::index
