// The API server's argument list.
#include "server_args.h"

#include <gtest/gtest.h>

namespace tlv::host {
namespace {

using Args = std::vector<std::string>;

TEST(BuildServerArgs, FourEntriesWithoutAFolder) {
  EXPECT_EQ(build_server_args(51234, {}),
            (Args{"--port", "51234", "--allow_cors", "--enable_shutdown"}));
}

TEST(BuildServerArgs, SixEntriesWithAFolderKeptAsOneArgument) {
  // The folders hold spaces, non-ASCII letters and outer blanks, and each must come out as one
  // unchanged last entry: trimming or splitting " x ", for example, would make the lists differ.
  for (std::string dir : {"D:/sd", "/home/ann/my sd webui/Stäbel ディフュージョン", " x "}) {
    EXPECT_EQ(build_server_args(8, Config{dir}),
              (Args{"--port", "8", "--allow_cors", "--enable_shutdown", "--sd_webui_dir", dir}));
  }
}

}  // namespace
}  // namespace tlv::host
