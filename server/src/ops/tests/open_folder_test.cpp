// The opener is started from an argument list: a path full of shell syntax reaches the program
// as one untouched argument.
#include "ops/open_folder.h"

#include <chrono>
#include <thread>

#include "common/errors.h"
#include "ops/tests/temp_tree.h"

namespace tlv::server::ops {
namespace {
namespace fs = std::filesystem;

TEST(OpenFolder, PathIsOneArgumentNeverShellText) {
  testing::TempTree tree;
  fs::path odd = tree / "a b; touch injected $(touch injected2) `x` 'q\"";
  spawn_detached({"touch", odd.string()});
  for (int i = 0; i < 200 && !fs::exists(odd); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(fs::exists(odd));
  EXPECT_FALSE(fs::exists(tree / "injected"));
  EXPECT_FALSE(fs::exists(tree / "injected2"));
  EXPECT_FALSE(fs::exists("injected2"));
}

TEST(OpenFolder, RefusesWhatCannotBeStartedOrOpened) {
  testing::TempTree tree;
  try {
    spawn_detached({"tlv-no-such-program"});
    FAIL() << "started";
  } catch (const ApiError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::kInternal);
  }
  try {
    open_in_file_manager(tree / "missing");
    FAIL() << "opened";
  } catch (const ApiError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::kBadRequest);
  }
}

}  // namespace
}  // namespace tlv::server::ops
