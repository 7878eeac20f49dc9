// A throw-away folder tree for the file-operation tests (unit and HTTP): files written from text,
// read back, and a snapshot of a whole tree to show that a refused operation changed nothing.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace tlv::server::ops::testing {

class TempTree {
 public:
  explicit TempTree(const std::filesystem::path& base = std::filesystem::temp_directory_path()) {
    std::string pattern = (base / "tlv-ops-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp in " << base;
    root_ = pattern;
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;
  ~TempTree() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path operator/(const std::string& rel) const { return root_ / rel; }

  std::filesystem::path write(const std::string& rel, const std::string& bytes = "x") const {
    std::filesystem::path p = root_ / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  std::filesystem::path folder(const std::string& rel) const {
    std::filesystem::create_directories(root_ / rel);
    return root_ / rel;
  }

  std::map<std::string, std::string> snapshot() const;

  static std::string read_file(const std::filesystem::path& p);

 private:
  std::filesystem::path root_;
};

inline std::string TempTree::read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Relative path -> content ("<dir>" for folders, "-> target" for links, "<special>" for pipes
// and the like) of everything below `root`.
inline std::map<std::string, std::string> snapshot(const std::filesystem::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = std::filesystem::recursive_directory_iterator(root);
       it != std::filesystem::recursive_directory_iterator(); ++it) {
    std::string rel = it->path().lexically_relative(root).generic_string();
    if (it->is_symlink()) {
      out[rel] = "-> " + std::filesystem::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      out[rel] = "<dir>";
    } else if (it->is_regular_file()) {
      out[rel] = TempTree::read_file(it->path());
    } else {
      out[rel] = "<special>";
    }
  }
  return out;
}

inline std::map<std::string, std::string> TempTree::snapshot() const {
  return testing::snapshot(root_);
}

// A folder on another file system than `here` (the tmpfs at /dev/shm), or empty when there is
// none: where a move must copy and then remove.
inline std::filesystem::path other_file_system(const std::filesystem::path& here) {
  struct stat shm {};
  struct stat mine {};
  if (::stat("/dev/shm", &shm) != 0 || !S_ISDIR(shm.st_mode) || ::access("/dev/shm", W_OK) != 0) {
    return {};
  }
  if (::stat(here.c_str(), &mine) != 0 || shm.st_dev == mine.st_dev) return {};
  return "/dev/shm";
}

}  // namespace tlv::server::ops::testing
