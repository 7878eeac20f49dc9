// The ZIP download's entries and stream: names as a user unpacks them, the archive read back
// with libarchive's own reader, and a stream that must break off rather than end cleanly.
#include "ops/zip_stream.h"

#include <map>
#include <vector>

#include "common/errors.h"
#include "ops/tests/temp_tree.h"
#include "ops/tests/zip_reader.h"
#include "ops/zip_entries.h"

namespace tlv::server::ops {
namespace {
namespace fs = std::filesystem;
using testing::TempTree;
using testing::unpack;

// Runs the stream to its end (or its first failure), collecting what it hands out.
bool run(ZipStream& zip, std::string& out, size_t* pieces = nullptr) {
  while (!zip.finished()) {
    if (!zip.write_next([&](const char* d, size_t n) {
          out.append(d, n);
          return true;
        })) {
      return false;
    }
    if (pieces != nullptr) ++*pieces;
  }
  return true;
}

TEST(ZipEntries, RepeatedNamesAreNumbered) {
  EntryNamer namer;
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"a.png", "a.png"},       {"a.png", "a (2).png"},
      {"A.PNG", "A (3).PNG"},   {"a (2).png", "a (2) (2).png"},
      {"README", "README"},     {"README", "README (2)"},
      {"x.tar.gz", "x.tar.gz"}, {"x.tar.gz", "x.tar (2).gz"},
  };
  for (const auto& [in, expected] : rows) EXPECT_EQ(namer.take(in), expected) << in;
}

TEST(ZipEntries, MissingPathsAreNamedBeforeAnything) {
  TempTree tree;
  tree.write("a.png");
  try {
    collect_zip_entries({tree / "gone1.png", tree / "a.png", tree / "gone2.png"});
    FAIL() << "no error";
  } catch (const ApiError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::kNotFound);
    std::string detail = e.detail().get<std::string>();
    EXPECT_NE(detail.find("gone1.png"), std::string::npos) << detail;
    EXPECT_NE(detail.find("gone2.png"), std::string::npos) << detail;
  }
}

TEST(ZipStream, ReadsBackWithNamesAndBytes) {
  TempTree tree;
  std::string big(700 * 1024 + 3, '\0');  // several blocks, not a multiple of one
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 251);
  tree.write("one/pic.png", big);
  tree.write("two/pic.png", "second");
  tree.write("two/empty.txt", "");
  tree.write("two/ünïcode 图.png", "u");
  tree.write("set/b.png", "b");
  tree.write("set/deep/c.png", "c");
  fs::create_symlink("/etc/passwd", tree / "set/link");

  auto entries =
      collect_zip_entries({tree / "one/pic.png", tree / "two/pic.png", tree / "two/empty.txt",
                           tree / "two/ünïcode 图.png", tree / "set"});
  ZipStream zip(std::move(entries));
  std::string archive;
  size_t pieces = 0;
  ASSERT_TRUE(run(zip, archive, &pieces));
  EXPECT_GT(pieces, 4u);

  using Files = std::vector<std::pair<std::string, std::string>>;
  Files files = unpack(archive);
  ASSERT_EQ(files.size(), 6u);
  EXPECT_EQ(files[0].first, "pic.png");
  EXPECT_TRUE(files[0].second == big) << "the large entry's bytes differ";
  EXPECT_EQ(Files(files.begin() + 1, files.end()), (Files{{"pic (2).png", "second"},
                                                          {"empty.txt", ""},
                                                          {"ünïcode 图.png", "u"},
                                                          {"set/b.png", "b"},
                                                          {"set/deep/c.png", "c"}}));
  // Stored, not deflated: the archive is the files plus a little framing.
  EXPECT_LT(archive.size(), big.size() + 2048);
}

TEST(ZipStream, EmptyListIsAnEmptyArchive) {
  ZipStream zip({});
  std::string archive;
  ASSERT_TRUE(run(zip, archive));
  EXPECT_TRUE(unpack(archive).empty());
}

TEST(ZipStream, BreaksOffWhenTheClientOrAFileFails) {
  TempTree tree;
  tree.write("a.png", std::string(600 * 1024, 'a'));

  ZipStream refused(collect_zip_entries({tree / "a.png"}));
  EXPECT_FALSE(refused.write_next([](const char*, size_t) { return false; }));
  EXPECT_FALSE(refused.write_next([](const char*, size_t) { return true; }));

  // The file shrinks after its header went out: the entry cannot be completed honestly.
  ZipStream shrunk(collect_zip_entries({tree / "a.png"}));
  std::string out;
  auto keep = [&](const char* d, size_t n) {
    out.append(d, n);
    return true;
  };
  ASSERT_TRUE(shrunk.write_next(keep));
  fs::resize_file(tree / "a.png", 1000);
  bool ok = true;
  for (int i = 0; i < 10 && ok && !shrunk.finished(); ++i) ok = shrunk.write_next(keep);
  EXPECT_FALSE(ok);
  EXPECT_FALSE(shrunk.finished());
}

}  // namespace
}  // namespace tlv::server::ops
