// Entry naming and the pre-flight of /zip: after collect_zip_entries returns, the stream can only
// fail on a file that changes while it is sent.
#include "ops/zip_entries.h"

#include <sys/stat.h>
#include <tlv/text.h>

#include <algorithm>
#include <cctype>
#include <system_error>

#include "common/errors.h"
#include "ops/file_plan.h"

namespace tlv::server::ops {
namespace fs = std::filesystem;
namespace {

// `name` arrives already made unique by the caller, so two requested folders with the same base
// name stay apart: the second "set" puts its b.png in as "set (2)/b.png". A folder without regular
// files adds no entry at all.
void add_folder(const fs::path& folder, const std::string& name, std::vector<ZipEntry>& out) {
  std::error_code ec;
  std::vector<ZipEntry> found;
  // Failures land in `ec` instead of being thrown. A failed step ends the loop, and the check
  // after it keeps a half-read folder from passing as a complete one.
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat st {};
    // lstat looks at the link itself, so a link to a regular file is skipped here; the iterator
    // does not descend into linked folders by default.
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    std::string relative = it->path().lexically_relative(folder).generic_string();
    found.push_back({it->path(), name + "/" + relative});
  }
  if (ec)
    throw ApiError(ErrorKind::kInternal, "Could not read the folder " + folder.generic_string() +
                                             ": " + ec.message() + ".");
  // Directory order is the file system's; a sorted archive reads the same every time.
  std::sort(found.begin(), found.end(),
            [](const ZipEntry& a, const ZipEntry& b) { return a.name < b.name; });
  out.insert(out.end(), found.begin(), found.end());
}

}  // namespace

std::string EntryNamer::take(const std::string& name) {
  std::string chosen = name;
  if (folded_.count(tlv::ascii_lower(chosen)) != 0) {
    fs::path p(name);
    std::string stem = p.stem().string();
    std::string ext = p.extension().string();
    // Counting restarts at 2 from the original stem: with "a.png" and "a (2).png" taken, "A.PNG"
    // tries "A (2).PNG", then gets "A (3).PNG".
    for (int n = 2; folded_.count(tlv::ascii_lower(chosen)) != 0; ++n) {
      chosen = stem + " (" + std::to_string(n) + ")" + ext;
    }
  }
  // The chosen name is recorded, not the requested one, so a later file really called "a (2).png"
  // cannot repeat a generated name.
  folded_.insert(tlv::ascii_lower(chosen));
  return chosen;
}

std::vector<ZipEntry> collect_zip_entries(const std::vector<fs::path>& requested) {
  std::vector<fs::path> paths;
  for (const fs::path& p : requested) paths.push_back(entry_path(p));
  std::vector<fs::path> missing;
  for (const fs::path& p : paths) {
    std::error_code ec;
    if (!fs::exists(fs::status(p, ec))) missing.push_back(p);
  }
  throw_if_missing(missing);

  std::vector<ZipEntry> entries;
  EntryNamer namer;
  for (const fs::path& p : paths) {
    struct stat st {};
    // stat follows links, so a requested link is packed as its target but under the link's own
    // name.
    if (::stat(p.c_str(), &st) != 0) {
      throw ApiError(ErrorKind::kInternal, "Could not read " + p.generic_string() + ".");
    }
    std::string name = namer.take(p.filename().string());
    if (S_ISREG(st.st_mode)) {
      entries.push_back({p, name});
    } else if (S_ISDIR(st.st_mode)) {
      add_folder(p, name, entries);
    } else {
      throw bad_request(p.generic_string() + " is neither a file nor a folder.");
    }
  }
  return entries;
}

}  // namespace tlv::server::ops
